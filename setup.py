"""Builds the calsg4 Python package with CMake: `pip install .` configures
this tree (the module, libcalsg4, the filter and the host libraries; no tests
or benchmarks), builds the module and installs the component calsg4_python
into the wheel, so that the module finds libcalsg4, and libcalsg4 the filter,
beside it. The version is the project's (CMakeLists.txt).

    python3 -m pip install --no-build-isolation .

The build dependencies come from the system (Debian: cmake ninja-build g++
pkg-config libpng-dev libtiff-dev python3-dev pybind11-dev python3-setuptools
python3-wheel), hence no build isolation.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(calsg4\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DCALSG4_BUILD_TESTS=OFF", "-DCALSG4_BUILD_BENCH=OFF",
            "-DCALSG4_BUILD_PYTHON=ON", "-DCALSG4_PYTHON_BUNDLE=ON",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(6, os.cpu_count() or 1)))
        subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", "calsg4_python"],
                       check=True)
        package = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve().parent
        with tempfile.TemporaryDirectory() as stage:
            subprocess.run(["cmake", "--install", str(build), "--component", "calsg4_python",
                            "--prefix", stage], check=True)
            bundle(pathlib.Path(stage) / "calsg4", package)


def bundle(staged, package):
    """Copies the staged package into PACKAGE, each shared library under the
    name the loader looks for (its soname, libcalsg4.so.0): a wheel holds no
    symbolic links, so the versioned file a soname link points at is
    copied under the link's name and not kept twice."""
    package.mkdir(parents=True, exist_ok=True)
    targets = {os.path.realpath(p) for p in staged.iterdir() if p.is_symlink()}
    for p in staged.iterdir():
        if not p.is_symlink() and str(p.resolve()) in targets:
            continue
        shutil.copyfile(p, package / p.name)  # follows the link
        shutil.copymode(p, package / p.name)


setup(
    version=project_version(),
    packages=["calsg4"],
    package_dir={"": "python"},
    ext_modules=[Extension("calsg4._calsg4", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Out of the way of a CMake build in build/, and ignored by git.
    options={"build": {"build_base": "build-pip"}, "egg_info": {"egg_base": "build-pip"}},
    zip_safe=False,
)
