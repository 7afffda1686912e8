"""Fixtures of the Python tests: the calsg4 program (CALSG4_CLI, else the
build tree's) and the sample drawing in each kind, as the program writes
them. Run with the module on the path:

    PYTHONPATH=build/python CALSG4_CLI=build/calsg4 /usr/bin/python3 -m pytest tests/python
"""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "samples" / "drawing.png"  # 1600 x 1200, 200 dpi


def _cli():
    path = os.environ.get("CALSG4_CLI") or str(ROOT / "build" / "calsg4")
    if not os.access(path, os.X_OK):
        pytest.skip(f"the calsg4 program is not at {path} (set CALSG4_CLI)")
    return path


@pytest.fixture(scope="session")
def cli():
    return _cli()


def run_cli(cli, *args, check=True):
    return subprocess.run([cli, *map(str, args)], capture_output=True, text=True, check=check,
                          timeout=60)


@pytest.fixture(scope="session")
def written(cli, tmp_path_factory):
    """The sample drawing as the program writes each kind: name -> path.
    "turned" is tiled CALS with perspective 8 at 300 dpi (its stored rows
    are the page's columns)."""
    folder = tmp_path_factory.mktemp("written")
    files = {
        "cals": (folder / "drawing.cal", ["--to", "cals"]),
        "cals-tiled": (folder / "tiled.cal", ["--to", "cals-tiled"]),
        "g4-tiled": (folder / "drawing.g4", []),
        "turned": (folder / "turned.cal", ["--to", "cals-tiled", "--perspective", "8",
                                           "--dpi", "300"]),
        "tiff": (folder / "drawing.tif", []),
    }
    for path, options in files.values():
        run_cli(cli, "convert", *options, SAMPLE, path)
    return {name: path for name, (path, _) in files.items()}
