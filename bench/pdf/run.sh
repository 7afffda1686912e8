#!/usr/bin/env bash
# CALS -> PDF in one run beside tiff2pdf, img2pdf and ImageMagick on the
# same pixels as a one-strip Group 4 TIFF, on the A4 page at 300 dpi
# (2480 x 3508) and the A0 drawing at 400 dpi (13244 x 18724), both made by
# bench/cli/make_drawing; also the Group 4 TIFF <-> CALS pass-through, the
# tiled kind into PDF, and calsg4_tile_pdf's one-image-per-tile variant.
# Wall time is the best of RUNS runs (default 5). Every PDF is checked with
# qpdf --check, and calsg4's image stream with pdfimages -ccitt against the
# CALS stream.
#   bench/pdf/run.sh [BUILD_DIR]    (default build-bench, configured Release)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
runs=${RUNS:-5}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALSG4_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 6 --target calsg4 calsg4_filter calsg4_make_drawing calsg4_tile_pdf >/dev/null
calsg4=$build/calsg4
for tool in tiff2pdf img2pdf convert-im6.q16 qpdf pdfimages; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/calsg4-pdfbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# best COMMAND...: the best wall time of $runs runs, in milliseconds.
best() {
  local b="" t0 t1 i
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>"$work/err" || { echo "bench: failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    t1=$(date +%s%N)
    b=$(awk -v b="$b" -v t=$(( t1 - t0 )) 'BEGIN { t /= 1e6; if (b == "" || t < b) b = t; printf "%.1f", b }')
  done
  echo "$b"
}
size() { stat -c %s "$1"; }
check() { qpdf --check "$1" >/dev/null || { echo "bench: qpdf --check fails on $1" >&2; exit 1; }; }

printf '%-6s %-44s %9s %11s %11s\n' image command "wall ms" "bytes" "over G4"
row() {  # image command ms file g4bytes
  local bytes over
  bytes=$(size "$4")
  over=$(( bytes - $5 ))
  printf '%-6s %-44s %9s %11s %11s\n' "$1" "$2" "$3" "$bytes" "$over"
  echo "RESULT $1 $(echo "$2" | tr ' ' '_') $3 $bytes $over" >>"$work/results"
}

for image in a4:2480x3508:300 a0:13244x18724:400; do
  IFS=: read -r name size dpi <<<"$image"
  w=${size%x*}
  h=${size#*x}
  "$build/bench/cli/calsg4_make_drawing" "$w" "$h" "$work/$name.pbm"
  "$calsg4" convert --dpi "$dpi" "$work/$name.pbm" "$work/$name.cal"
  "$calsg4" convert --to cals-tiled --dpi "$dpi" "$work/$name.pbm" "$work/$name-tiled.cal"
  "$calsg4" convert "$work/$name.cal" "$work/$name.tif"   # the CALS stream as the strip
  g4=$(( $(size "$work/$name.cal") - 2048 ))
  echo "-- $name: $w x $h at $dpi dpi, Group 4 stream $g4 bytes"

  t=$(best "$calsg4" convert "$work/$name.cal" "$work/$name.pdf")
  check "$work/$name.pdf"
  pdfimages -ccitt "$work/$name.pdf" "$work/$name-x"
  tail -c +2049 "$work/$name.cal" | cmp -s - "$work/$name-x-000.ccitt" ||
    { echo "bench: the PDF's stream is not the CALS stream" >&2; exit 1; }
  row "$name" "calsg4 CALS -> PDF" "$t" "$work/$name.pdf" "$g4"
  t=$(best "$calsg4" convert --pdfa "$work/$name.cal" "$work/$name-a.pdf")
  check "$work/$name-a.pdf"
  row "$name" "calsg4 CALS -> PDF/A-2b" "$t" "$work/$name-a.pdf" "$g4"
  t=$(best tiff2pdf -o "$work/$name-t2p.pdf" "$work/$name.tif")
  check "$work/$name-t2p.pdf"
  row "$name" "tiff2pdf G4 TIFF -> PDF" "$t" "$work/$name-t2p.pdf" "$g4"
  t=$(best img2pdf --pillow-limit-break -o "$work/$name-i2p.pdf" "$work/$name.tif")
  check "$work/$name-i2p.pdf"
  row "$name" "img2pdf --pillow-limit-break G4 TIFF -> PDF" "$t" "$work/$name-i2p.pdf" "$g4"
  # Debian's ImageMagick policy refuses the coder by the name PDF (EPDF is the
  # same writer) and images over 16384 pixels a side (the A0 drawing).
  if convert-im6.q16 "$work/$name.tif" -compress Group4 "EPDF:$work/$name-im.pdf" 2>"$work/err"; then
    t=$(runs=1 best convert-im6.q16 "$work/$name.tif" -compress Group4 "EPDF:$work/$name-im.pdf")
    check "$work/$name-im.pdf"
    row "$name" "ImageMagick G4 TIFF -> EPDF (Group4)" "$t" "$work/$name-im.pdf" "$g4"
  else
    printf '%-6s %-44s %s\n' "$name" "ImageMagick G4 TIFF -> EPDF (Group4)" "refused: $(head -c 60 "$work/err")"
  fi

  t=$(best "$calsg4" convert "$work/$name-tiled.cal" "$work/$name-tiled.pdf")
  check "$work/$name-tiled.pdf"
  row "$name" "calsg4 CALS type 2 -> PDF (coded again)" "$t" "$work/$name-tiled.pdf" "$g4"
  t=$(best "$calsg4" convert "$work/$name.cal" "$work/$name-p.tif")
  row "$name" "calsg4 CALS -> G4 TIFF (passed through)" "$t" "$work/$name-p.tif" "$g4"
  t=$(best "$calsg4" convert "$work/$name.tif" "$work/$name-p.cal")
  cmp -s "$work/$name-p.cal" "$work/$name.cal" || { echo "bench: TIFF -> CALS differs" >&2; exit 1; }
  row "$name" "calsg4 G4 TIFF -> CALS (passed through)" "$t" "$work/$name-p.cal" "$g4"
  t=$(best "$calsg4" convert "$work/$name.cal" "$work/$name-r.pbm")
  "$calsg4" convert "$work/$name-r.pbm" "$work/$name-r.tif"
  t2=$(best "$calsg4" convert "$work/$name-r.pbm" "$work/$name-r.tif")
  row "$name" "  for scale: calsg4 CALS -> PBM (decode)" "$t" "$work/$name-r.pbm" "$g4"
  row "$name" "  for scale: calsg4 PBM -> G4 TIFF (encode)" "$t2" "$work/$name-r.tif" "$g4"
done
echo "-- a0, the tiled kind: one image per tile, or the whole image coded again (one process)"
"$build/bench/pdf/calsg4_tile_pdf" "$work/a0.pbm" "$work/tiles.pdf" "$work/whole.pdf"
check "$work/tiles.pdf"
echo
cat "$work/results"
