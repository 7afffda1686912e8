#!/usr/bin/env bash
# calsg4 serve beside iipimage-server, in one run, on loopback, for the A0
# drawing (13244 x 18724, generated here):
#   - the first view (info.json and the tiles of the level that fits a
#     1920 x 1080 screen), from a freshly started server (cold) and again
#     (warm);
#   - tiles per second for a deep-zoom walk of 16 concurrent clients;
#   - peak memory of the server processes;
#   - for iipimage-server, first the time to build its pyramidal TIFF with
#     vips tiffsave --tile --pyramid (512 x 512 JPEG tiles, as calsg4 serves).
# iipimage-server is a FastCGI program: lighttpd (loopback only) runs one
# process of it per core. Both servers are stopped at the end.
#   bench/serve/run.sh [BUILD_DIR]    (default build-bench, configured Release)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALSG4_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target calsg4 calsg4_filter calsg4_make_drawing serve_load >/dev/null
calsg4=$build/calsg4
load=$build/bench/serve/serve_load
iipsrv=/usr/lib/iipimage-server/iipsrv.fcgi
for tool in vips lighttpd "$iipsrv" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh --bench installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/calsg4-serve-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

w=13244
h=18724
mkdir -p "$work/cal" "$work/tif"
"$build/bench/cli/calsg4_make_drawing" "$w" "$h" "$work/drawing.pbm"
"$calsg4" convert "$work/drawing.pbm" "$work/cal/drawing.cal"
"$calsg4" convert "$work/drawing.pbm" "$work/drawing-g4.tif"
echo "-- drawing: $w x $h, CALS type 1 $(stat -c %s "$work/cal/drawing.cal") bytes"

# peak PID...: the largest resident sizes of the processes, added up, in MiB.
peak() {
  local total=0 pid kb
  for pid in "$@"; do
    kb=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  awk -v k="$total" 'BEGIN { printf "%.1f", k / 1024 }'
}
# waitfor URL: until the server answers (at most 10 s).
waitfor() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "bench: no answer from $1" >&2
  exit 1
}
results=()
report() {  # server measure value unit
  printf '%-16s %-36s %10s %s\n' "$1" "$2" "$3" "$4"
  results+=("RESULT $1 $(echo "$2" | tr ' ' '_') $3")
}
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }

# calsg4 serve, straight from the CALS file.
port=$(( 20000 + RANDOM % 20000 ))
base=http://127.0.0.1:$port/iiif/drawing.cal
start_calsg4() {
  "$calsg4" serve "$work/cal" --listen "127.0.0.1:$port" --exit-after 900 >"$work/serve.log" 2>&1 &
  serve_pid=$!
  pids+=("$serve_pid")
  waitfor "http://127.0.0.1:$port/"
}
start_calsg4
report "calsg4-serve" "first view, cold (s)" "$("$load" view "$base" "$w" "$h" | field seconds)" ""
report "calsg4-serve" "first view, warm (s)" "$("$load" view "$base" "$w" "$h" | field seconds)" ""
report "calsg4-serve" "walk, 16 clients, warm (tiles/s)" \
  "$("$load" walk "$base" "$w" "$h" 16 16 1 | field tiles_per_s)" ""
report "calsg4-serve" "walk, 16 clients, PNG (tiles/s)" \
  "$("$load" walk "$base" "$w" "$h" 16 16 3 png | field tiles_per_s)" "(as its viewer asks)"
report "calsg4-serve" "peak memory (MiB)" "$(peak "$serve_pid")" ""
kill "$serve_pid"
wait "$serve_pid" 2>/dev/null || true
start_calsg4
report "calsg4-serve" "walk, 16 clients, fresh (tiles/s)" \
  "$("$load" walk "$base" "$w" "$h" 16 16 2 | field tiles_per_s)" "(nothing decoded or cached before)"
kill "$serve_pid"

# iipimage-server, from a pyramid built first.
t0=$(date +%s%N)
/usr/bin/time -v -o "$work/vips.time" vips tiffsave "$work/drawing-g4.tif" "$work/tif/drawing.tif" \
  --tile --pyramid --tile-width 512 --tile-height 512 --compression jpeg -Q 85
t1=$(date +%s%N)
report "vips" "pyramid build (s)" "$(awk -v t=$(( t1 - t0 )) 'BEGIN { printf "%.3f", t / 1e9 }')" ""
report "vips" "pyramid build peak memory (MiB)" \
  "$(awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }' "$work/vips.time")" ""
echo "   pyramid: $(stat -c %s "$work/tif/drawing.tif") bytes"

iport=$(( port + 1 ))
cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/tif"
server.bind = "127.0.0.1"
server.port = $iport
server.modules += ("mod_fastcgi")
server.errorlog = "$work/lighttpd.log"
server.max-connections = 1024
fastcgi.server = ("/fcgi-bin/iipsrv.fcgi" => ((
  "socket" => "$work/iipsrv.sock",
  "bin-path" => "$iipsrv",
  "max-procs" => $(nproc),
  "check-local" => "disable",
  "bin-environment" => ("FILESYSTEM_PREFIX" => "$work/tif/", "MAX_IMAGE_CACHE_SIZE" => "512",
                        "JPEG_QUALITY" => "85", "VERBOSITY" => "0")
)))
CONF
ibase="http://127.0.0.1:$iport/fcgi-bin/iipsrv.fcgi?IIIF=drawing.tif"
start_iip() {
  lighttpd -D -f "$work/lighttpd.conf" &
  lighttpd_pid=$!
  pids+=("$lighttpd_pid")
  # The first answer starts the FastCGI processes; the image stays cold.
  waitfor "http://127.0.0.1:$iport/fcgi-bin/iipsrv.fcgi?IIIF=none.tif/info.json"
}
start_iip
report "iipimage-server" "first view, cold (s)" "$("$load" view "$ibase" "$w" "$h" | field seconds)" ""
report "iipimage-server" "first view, warm (s)" "$("$load" view "$ibase" "$w" "$h" | field seconds)" ""
report "iipimage-server" "walk, 16 clients, warm (tiles/s)" \
  "$("$load" walk "$ibase" "$w" "$h" 16 16 1 | field tiles_per_s)" ""
report "iipimage-server" "peak memory (MiB)" \
  "$(peak "$lighttpd_pid" $(pgrep -P "$lighttpd_pid" || true))" "(lighttpd and every iipsrv process)"
kill "$lighttpd_pid"
wait "$lighttpd_pid" 2>/dev/null || true
start_iip
report "iipimage-server" "walk, 16 clients, fresh (tiles/s)" \
  "$("$load" walk "$ibase" "$w" "$h" 16 16 2 | field tiles_per_s)" "(nothing cached before)"
echo
printf '%s\n' "${results[@]}"
