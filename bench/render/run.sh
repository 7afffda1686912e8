#!/usr/bin/env bash
# Previews of the A0 drawing (13244 x 18724 at 400 dpi, made by
# bench/cli/make_drawing, with lettering 120, 60 and 30 pixels high), whole
# process, in one run:
#   calsg4 convert --fit 1024x1024 / --scale 0.125 from the PBM and from CALS
#   vipsthumbnail (to the same sizes), ImageMagick and GraphicsMagick -resize
# with wall time (best of three) and peak memory from /usr/bin/time -v; then
# render_bench, the reduction alone beside a byte-per-pixel box filter.
#   bench/render/run.sh [BUILD_DIR]   (default build-bench, configured Release)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALSG4_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target calsg4 calsg4_filter calsg4_make_drawing render_bench >/dev/null
calsg4=$build/calsg4
for tool in /usr/bin/time vipsthumbnail convert gm; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/calsg4-render-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# ImageMagick's default policy refuses images over 16K pixels a side.
mkdir "$work/policy"
cat >"$work/policy/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="width" value="100KP"/>
  <policy domain="resource" name="height" value="100KP"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="memory" value="4GiB"/>
  <policy domain="resource" name="disk" value="8GiB"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH=$work/policy

"$build/bench/cli/calsg4_make_drawing" 13244 18724 "$work/a0.pbm"
"$calsg4" convert --dpi 400 "$work/a0.pbm" "$work/a0.cal"

# measure NAME COMMAND...: best wall time of three runs, largest peak RSS.
measure() {
  local name=$1 best="" peak=0 t0 t1 run rss
  shift
  for run in 1 2 3; do
    t0=$(date +%s%N)
    if ! /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>"$work/err"; then
      echo "bench: failed: $*" >&2
      cat "$work/err" >&2
      exit 1
    fi
    t1=$(date +%s%N)
    local s=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$s" -lt "$best" ]; then best=$s; fi
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
    if [ "$rss" -gt "$peak" ]; then peak=$rss; fi
  done
  awk -v n="$name" -v b="$best" -v p="$peak" 'BEGIN { printf "| %s | %d | %.1f |\n", n, b, p / 1024 }'
  echo "RESULT $name $best $((peak / 1024))" >>"$work/results"
}

echo "| preview of the A0 drawing | wall ms | peak MiB |"
echo "|---|---:|---:|"
for target in "fit:--fit 1024x1024:1024x1024:1024x1024" "eighth:--scale 0.125:1656x2341:12.5%"; do
  IFS=: read -r name ours box resize <<<"$target"
  measure "calsg4 PBM, $name" "$calsg4" convert $ours "$work/a0.pbm" "$work/ours.png"
  measure "calsg4 CALS, $name" "$calsg4" convert $ours "$work/a0.cal" "$work/ours-cal.png"
  measure "vipsthumbnail PBM, $name" vipsthumbnail "$work/a0.pbm" --size "$box" -o "$work/vips.png"
  measure "ImageMagick PBM, $name" convert "$work/a0.pbm" -resize "$resize" "$work/im.png"
  measure "GraphicsMagick PBM, $name" gm convert "$work/a0.pbm" -resize "$resize" "$work/gm.png"
  # The same pixels from both (only the CALS one records a resolution).
  convert "$work/ours.png" -depth 8 "gray:$work/ours.gray"
  convert "$work/ours-cal.png" -depth 8 "gray:$work/ours-cal.gray"
  cmp -s "$work/ours.gray" "$work/ours-cal.gray" || { echo "bench: PBM and CALS previews differ" >&2; exit 1; }
done
cat "$work/results"
echo
"$build/bench/render/render_bench" "$work/a0.pbm"
