#!/usr/bin/env bash
# Whole-process speed of calsg4 beside GDAL and tiffcp, in one run, on
# images generated here:
#   a4        the A4 page at 300 dpi (2480 x 3508), line art
#   halftone  the A4 page at 300 dpi as a halftoned picture
#   a0        an A0 drawing at 400 dpi (13244 x 18724)
#   drawing   a 20000 x 30000 drawing
# For each: calsg4 convert PBM -> each kind -> PBM; for a0 and halftone
# also tiffcp decoding a one-strip Group 4 TIFF of the same pixels; for a4
# and drawing gdal_translate -of CALS (from an uncompressed TIFF) and back.
# Each command runs RUNS times (default 5) under /usr/bin/time -v: wall is
# the best run and its spread the slowest, user and system CPU and minor
# page faults the median run's, peak the largest resident set size, and
# "peak / bitmap" that peak over the size of the image's bitmap, and for
# calsg4 "own / bitmap" the peak less the program's own (its resident size
# converting an 8 x 8 image: code, libraries, start-up) over it. Every
# calsg4 round trip is checked to give back the source's bytes (for the
# tiled G4 kind only when the width is a multiple of 8, as that kind
# stores whole bytes per row).
#   bench/cli/run.sh [BUILD_DIR] [IMAGE...]   (default build-bench, configured Release)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
shift || true
images=("$@")
[ ${#images[@]} -gt 0 ] || images=(a4 halftone a0 drawing)
runs=${RUNS:-5}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALSG4_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 6 --target calsg4 calsg4_filter calsg4_make_drawing >/dev/null
calsg4=$build/calsg4
make_drawing=$build/bench/cli/calsg4_make_drawing
for tool in /usr/bin/time gdal_translate tiffcp; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/calsg4-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

wall=0
line=""
# measure COMMAND...: runs it $runs times; sets wall (best wall time, s) and
# line (the figures of the table's columns).
measure() {
  local run t0 t1
  : >"$work/runs"
  for run in $(seq "$runs"); do
    t0=$(date +%s%N)
    if ! /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
      echo "bench: failed: $*" >&2
      cat "$work/err" >&2
      exit 1
    fi
    t1=$(date +%s%N)
    awk -F': ' -v t=$(( t1 - t0 )) '
      /User time/ { u = $2 } /System time/ { s = $2 }
      /Minor .*page faults/ { f = $2 } /Maximum resident set size/ { m = $2 }
      END { printf "%.4f %s %s %s %s\n", t / 1e9, u, s, f, m / 1024 }' "$work/time" >>"$work/runs"
  done
  wall=$(sort -n "$work/runs" | head -1 | cut -d' ' -f1)
  # The median run by wall time gives user, system and faults.
  local own=-1
  [ "$1" = "$calsg4" ] && own=$program_mib
  line=$(sort -n "$work/runs" | awk -v n="$runs" -v bitmap="$bitmap_mib" -v own="$own" '
    { w[NR] = $1; u[NR] = $2; s[NR] = $3; f[NR] = $4; if ($5 > peak) peak = $5 }
    END { m = int((n + 1) / 2)
          printf "%7.3f %7.3f %6.2f %6.2f %8d %8.1f %6.2f", w[1], w[n], u[m], s[m], f[m], peak, peak / bitmap
          if (own >= 0) printf " %6.2f", (peak - own) / bitmap; else printf " %6s", "-" }')
}

# The program's own resident size: a conversion of an 8 x 8 page.
printf 'P4\n8 8\n' >"$work/tiny.pbm"
head -c 8 /dev/zero >>"$work/tiny.pbm"
bitmap_mib=1 program_mib=0
measure "$calsg4" convert --to cals "$work/tiny.pbm" "$work/tiny.cals"
program_mib=$(sort -n -k5 "$work/runs" | tail -1 | cut -d' ' -f5)
echo "program's own peak: $program_mib MiB"

printf '%-9s %-30s %7s %7s %6s %6s %8s %8s %6s %6s %9s\n' image operation "wall s" "slowest" "user" "sys" faults "peak MiB" "/bitmap" "own/bm" "other/us"
row() {  # image operation [ratio]
  printf '%-9s %-30s %s %9s\n' "$1" "$2" "$line" "${3:-}"
  echo "RESULT $1 $(echo "$2" | tr ' ' '_') $line" >>"$work/results"
}
ratio() { awk -v o="$1" -v u="$2" 'BEGIN { if (u > 0) printf "%.1f x", o / u; else print "-" }'; }

for name in "${images[@]}"; do
  case $name in
    a4) w=2480 h=3508 gen=() ;;
    halftone) w=2480 h=3508 gen=(--halftone) ;;
    a0) w=13244 h=18724 gen=() ;;
    drawing) w=20000 h=30000 gen=() ;;
    *) echo "bench: unknown image $name (a4 halftone a0 drawing)" >&2; exit 2 ;;
  esac
  src=$work/$name.pbm
  "$make_drawing" "${gen[@]}" "$w" "$h" "$src"
  bitmap_mib=$(awk -v w="$w" -v h="$h" 'BEGIN { printf "%.2f", int((w + 31) / 32) * 4 * h / 1048576 }')
  echo "-- $name: $w x $h, bitmap $bitmap_mib MiB"

  # The same pixels as a one-strip Group 4 TIFF, and uncompressed for GDAL.
  "$calsg4" convert "$src" "$work/$name-g4.tif"
  gdal_to="" gdal_from=""
  if [ "$name" = a4 ] || [ "$name" = drawing ]; then
    # GDAL reads no PBM: its source is the same pixels as an uncompressed TIFF.
    tiffcp -c none "$work/$name-g4.tif" "$work/$name.tif"
    measure gdal_translate -q -of CALS "$work/$name.tif" "$work/$name-gdal.cal"
    gdal_to=$wall gdal_to_line=$line
    measure gdal_translate -q -of GTiff "$work/$name-gdal.cal" "$work/$name-gdal-back.tif"
    gdal_from=$wall gdal_from_line=$line
  fi
  tiffcp_wall=""
  if [ "$name" = a0 ] || [ "$name" = halftone ]; then
    measure tiffcp -c none "$work/$name-g4.tif" "$work/$name-tiffcp.tif"
    tiffcp_wall=$wall tiffcp_line=$line
  fi

  untiled_from=""
  for kind in cals cals-tiled g4-tiled; do
    out=$work/$name.$kind
    measure "$calsg4" convert --to "$kind" "$src" "$out"
    r=""
    [ "$kind" = cals ] && [ -n "$gdal_to" ] && r=$(ratio "$gdal_to" "$wall")
    row "$name" "calsg4 PBM -> $kind" "$r"
    measure "$calsg4" convert "$out" "$work/$name-back.pbm"
    r=""
    [ "$kind" = cals ] && [ -n "$gdal_from" ] && r=$(ratio "$gdal_from" "$wall")
    [ -n "$tiffcp_wall" ] && r=$(ratio "$tiffcp_wall" "$wall")
    row "$name" "calsg4 $kind -> PBM" "$r"
    # The tiled G4 kind stores whole bytes per row: a width that is no
    # multiple of 8 comes back wider, with white pixels on the right.
    if [ "$kind" != g4-tiled ] || [ $(( w % 8 )) -eq 0 ]; then
      cmp -s "$work/$name-back.pbm" "$src" || { echo "bench: $kind round trip differs" >&2; exit 1; }
    fi
  done
  if [ -n "$gdal_to" ]; then
    line=$gdal_to_line; row "$name" "gdal_translate TIFF -> CALS"
    line=$gdal_from_line; row "$name" "gdal_translate CALS -> TIFF"
  fi
  if [ -n "$tiffcp_wall" ]; then
    line=$tiffcp_line; row "$name" "tiffcp G4 strip -> none"
  fi
done
echo
echo "wall: best of $runs runs; slowest: the slowest run; user, sys (CPU seconds) and faults"
echo "(minor page faults): the median run's; other/us: GDAL's or tiffcp's best wall over calsg4's"
cat "$work/results"
