#!/usr/bin/env bash
# Whole-process speed of calsg4 beside GDAL, in one run: for the A4 page at
# 300 dpi (2480 x 3508) and a 20000 x 30000 drawing, both generated here,
#   calsg4 convert PBM -> each kind -> PBM
#   gdal_translate -of CALS (from an uncompressed TIFF) and back to one
# with wall time and peak memory from /usr/bin/time -v. Every calsg4 round
# trip is checked to give back the source's bytes.
#   bench/cli/run.sh [BUILD_DIR]    (default build-bench, configured Release)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALSG4_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target calsg4 calsg4_filter calsg4_make_drawing >/dev/null
calsg4=$build/calsg4
make_drawing=$build/bench/cli/calsg4_make_drawing
for tool in /usr/bin/time gdal_translate tiffcp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/calsg4-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

wall=0
peak=0
# measure COMMAND...: runs it three times; wall is the best wall time in
# seconds, peak the largest resident size in MiB.
measure() {
  local best="" t0 t1 run
  peak=0
  for run in 1 2 3; do
    t0=$(date +%s%N)
    if ! /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
      echo "bench: failed: $*" >&2
      cat "$work/err" >&2
      exit 1
    fi
    t1=$(date +%s%N)
    best=$(awk -v b="$best" -v t=$(( t1 - t0 )) 'BEGIN { t /= 1e9; if (b == "" || t < b) b = t; printf "%.3f", b }')
    peak=$(awk -F': ' -v p="$peak" '/Maximum resident set size/ { m = $2 / 1024; if (m > p) p = m } END { printf "%.1f", p }' "$work/time")
  done
  wall=$best
}

printf '%-12s %-34s %9s %10s %10s\n' image operation "wall s" "peak MiB" "GDAL / us"
row() {  # image operation wall peak [gdal_wall]
  local ratio=""
  if [ -n "${5:-}" ]; then ratio=$(awk -v g="$5" -v o="$3" 'BEGIN { if (o > 0) printf "%.1f x", g / o; else print "-" }'); fi
  printf '%-12s %-34s %9s %10s %10s\n' "$1" "$2" "$3" "$4" "$ratio"
  echo "RESULT $1 $(echo "$2" | tr ' ' '_') $3 $4" >>"$work/results"
}

for image in a4:2480x3508 drawing:20000x30000; do
  name=${image%%:*}
  size=${image#*:}
  w=${size%x*}
  h=${size#*x}
  src=$work/$name.pbm
  "$make_drawing" "$w" "$h" "$src"
  bitmap_mib=$(awk -v w="$w" -v h="$h" 'BEGIN { printf "%.1f", int((w + 31) / 32) * 4 * h / 1048576 }')
  echo "-- $name: $w x $h, bitmap $bitmap_mib MiB"

  # GDAL reads no PBM: its source is the same pixels as an uncompressed TIFF.
  "$calsg4" convert "$src" "$work/$name-g4.tif"
  tiffcp -c none "$work/$name-g4.tif" "$work/$name.tif"
  measure gdal_translate -q -of CALS "$work/$name.tif" "$work/$name-gdal.cal"
  gdal_to=$wall
  gdal_to_peak=$peak
  measure gdal_translate -q -of GTiff "$work/$name-gdal.cal" "$work/$name-gdal-back.tif"
  gdal_from=$wall
  gdal_from_peak=$peak

  for kind in cals cals-tiled g4-tiled; do
    out=$work/$name.$kind
    measure "$calsg4" convert --to "$kind" "$src" "$out"
    ratio_to=$gdal_to
    [ "$kind" = cals ] || ratio_to=
    row "$name" "calsg4 PBM -> $kind" "$wall" "$peak" "$ratio_to"
    measure "$calsg4" convert "$out" "$work/$name-back.pbm"
    ratio_from=$gdal_from
    [ "$kind" = cals ] || ratio_from=
    row "$name" "calsg4 $kind -> PBM" "$wall" "$peak" "$ratio_from"
    cmp -s "$work/$name-back.pbm" "$src" || { echo "bench: $kind round trip differs" >&2; exit 1; }
  done
  row "$name" "gdal_translate TIFF -> CALS" "$gdal_to" "$gdal_to_peak"
  row "$name" "gdal_translate CALS -> TIFF" "$gdal_from" "$gdal_from_peak"
done
echo
cat "$work/results"
