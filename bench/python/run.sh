#!/usr/bin/env bash
# Reading the A0 drawing into numpy: calsg4's Python module beside Pillow
# (the same pixels as a one-strip Group 4 TIFF) and GDAL's Python bindings
# (the same pixels as CALS type 1), and the calsg4 program's own decode, in
# one run; then reading many files from a thread pool. Builds a Release tree
# first (default build-bench-python).
#   bench/python/run.sh [BUILD_DIR] [read_bench.py options: --runs N --threads N]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench-python}
shift || true
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALSG4_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 6 --target calsg4 calsg4_filter calsg4_python calsg4_make_drawing >/dev/null
PYTHONPATH="$build/python" exec /usr/bin/python3 bench/python/read_bench.py --build "$build" "$@"
