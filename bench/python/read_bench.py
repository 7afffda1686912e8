"""Reading the A0 drawing (13244 x 18724, made by bench/cli's generator) into
numpy, in one run:

  calsg4          calsg4.read("a0.cal").to_numpy()      (H x W bool, black True)
  calsg4 packed   calsg4.read("a0.cal").packed          (rows of bits, no copy)
  Pillow          Image.open("a0-g4.tif").load(); numpy.asarray(im)
  GDAL            gdal.Open("a0.cal").ReadAsArray()
  calsg4 program  calsg4 convert a0.cal a0.pbm          (a whole process)
and calsg4 and the program again on the same pixels as tiled CALS.

Every reader's array is first checked to hold the same pixels. Each figure
is the best of --runs runs (wall time). Then a thread pool reads --files
files of the A4 page (CALS type 1) with 1, 2, 4 and --threads threads: the
speed-up shows the interpreter lock released while decoding.
Prints a table and one `RESULT <name> <seconds>` line per figure.
Run through bench/python/run.sh, which builds the module first.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal
from PIL import Image

import calsg4

Image.MAX_IMAGE_PIXELS = None  # the A0 sheet is over Pillow's bomb guard
gdal.UseExceptions()


def best(runs, function):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def pillow_read(path):
    with Image.open(path) as im:
        im.load()
        return np.asarray(im)  # mode "1": True is white


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=64)
    parser.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1))
    args = parser.parse_args()
    program = os.path.join(args.build, "calsg4")
    generator = os.path.join(args.build, "bench", "cli", "calsg4_make_drawing")

    with tempfile.TemporaryDirectory(prefix="calsg4-pybench.") as work:
        pbm, cal, tif = (os.path.join(work, n) for n in ("a0.pbm", "a0.cal", "a0-g4.tif"))
        subprocess.run([generator, "13244", "18724", pbm], check=True)
        subprocess.run([program, "convert", pbm, cal], check=True)
        subprocess.run([program, "convert", pbm, tif], check=True)  # one Group 4 strip
        tiled = os.path.join(work, "a0-tiled.cal")
        subprocess.run([program, "convert", "--to", "cals-tiled", pbm, tiled], check=True)

        ours = calsg4.read(cal).to_numpy()
        theirs = {"Pillow": ~pillow_read(tif), "GDAL": gdal.Open(cal).ReadAsArray() == 1}
        for name, pixels in theirs.items():
            if not np.array_equal(ours, pixels):
                sys.exit(f"bench: {name} reads other pixels than calsg4")
        del theirs
        black = np.count_nonzero(ours)
        del ours

        back = os.path.join(work, "back.pbm")
        figures = [
            ("calsg4", best(args.runs, lambda: calsg4.read(cal).to_numpy())),
            ("calsg4_packed", best(args.runs, lambda: calsg4.read(cal).packed)),
            ("pillow", best(args.runs, lambda: pillow_read(tif))),
            ("gdal", best(args.runs, lambda: gdal.Open(cal).ReadAsArray())),
            ("program", best(args.runs, lambda: subprocess.run(
                [program, "convert", cal, back], check=True))),
            ("calsg4_tiled", best(args.runs, lambda: calsg4.read(tiled).to_numpy())),
            ("program_tiled", best(args.runs, lambda: subprocess.run(
                [program, "convert", tiled, back], check=True))),
        ]
        t = dict(figures)
        print(f"A0 drawing 13244 x 18724 ({black / (13244 * 18724):.1%} black), "
              f"best of {args.runs}:")
        print(f"  {'reader':<48} {'s':>7} {'vs calsg4':>10}")
        labels = {
            "calsg4": "calsg4.read(CALS).to_numpy()",
            "calsg4_packed": "calsg4.read(CALS).packed",
            "pillow": "Pillow open + load + asarray (G4 TIFF)",
            "gdal": "GDAL Open + ReadAsArray (CALS)",
            "program": "calsg4 convert CALS -> PBM (the program)",
            "calsg4_tiled": "calsg4.read(tiled CALS).to_numpy()",
            "program_tiled": "calsg4 convert tiled CALS -> PBM (the program)",
        }
        for name, seconds in figures:
            print(f"  {labels[name]:<48} {seconds:7.3f} {seconds / t['calsg4']:9.2f}x")
        print(f"  Pillow / calsg4 {t['pillow'] / t['calsg4']:.1f} x, GDAL / calsg4 "
              f"{t['gdal'] / t['calsg4']:.1f} x, calsg4 / program "
              f"{t['calsg4'] / t['program']:.2f}, "
              f"tiled {t['calsg4_tiled'] / t['program_tiled']:.2f}")

        a4 = os.path.join(work, "a4.pbm")
        subprocess.run([generator, "2480", "3508", a4], check=True)
        page = calsg4.read(a4)
        files = []
        for i in range(args.files):
            files.append(os.path.join(work, f"a4-{i}.cal"))
            calsg4.write(files[-1], page)

        def pool(threads):
            with concurrent.futures.ThreadPoolExecutor(threads) as p:
                images = list(p.map(calsg4.read, files))
            assert all(i.same_pixels(page) for i in images)

        counts = sorted({1, 2, 4, args.threads})
        pooled = [(n, best(args.runs, lambda: pool(n))) for n in counts]
        print(f"thread pool: {args.files} files of the A4 page (2480 x 3508 CALS) read with "
              + ", ".join(f"{n} threads {s:.3f} s ({pooled[0][1] / s:.1f} x)" for n, s in pooled))
        for name, seconds in figures + [(f"pool_{n}", s) for n, s in pooled]:
            print(f"RESULT {name} {seconds:.4f}")


if __name__ == "__main__":
    main()
