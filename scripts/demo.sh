#!/usr/bin/env bash
# The main job: builds calsg4 and its filter, converts the sample drawing
# (samples/drawing.png) to each of the three Group 4 kinds and back to PNG,
# prints `calsg4 info` for each file, and checks that every round trip gives
# back the drawing's pixels.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${CALSG4_DEMO_BUILD:-build-demo}
out=$build/demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCALSG4_BUILD_TESTS=OFF -DCALSG4_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target calsg4 calsg4_filter >/dev/null
calsg4=$build/calsg4
mkdir -p "$out"

run() {
  echo "\$ calsg4 $*"
  "$calsg4" "$@"
}

"$calsg4" convert samples/drawing.png "$out/drawing.pbm"
for kind in cals cals-tiled g4-tiled; do
  case $kind in
    cals) file=$out/drawing.cal ;;
    cals-tiled) file=$out/drawing-tiled.cal ;;
    g4-tiled) file=$out/drawing.g4 ;;
  esac
  echo
  run convert --to "$kind" samples/drawing.png "$file"
  run convert "$file" "$file.png"
  run info "$file"
  "$calsg4" convert "$file.png" "$out/check.pbm"
  if cmp -s "$out/check.pbm" "$out/drawing.pbm"; then
    echo "round trip: $file.png has the drawing's pixels"
  else
    echo "round trip: $file.png DIFFERS from the drawing" >&2
    exit 1
  fi
done
rm -f "$out/check.pbm"
echo
run info --json "$out/drawing.cal" "$out/drawing-tiled.cal" "$out/drawing.g4"
echo
echo "Files written to $out/"
