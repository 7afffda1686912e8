#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ (clang, ASan and UBSan) and runs
# each for a bounded time, starting from its seed corpus in fuzz/corpus/.
# Fails on any crash, leak, sanitizer report, timeout or out-of-memory;
# the input that caused it is left in <build>/fuzz-artifacts/<harness>/.
#
#   scripts/fuzz.sh [-t SECONDS] [-j WORKERS] [-b BUILD-DIR] [-k] [-n] [HARNESS...]
#
#   -t  seconds per harness (default 30: four minutes for all eight, as CI runs)
#   -j  parallel fuzzing processes per harness (libFuzzer's -fork; default 1)
#   -b  build directory (default build-fuzz)
#   -k  keep going after a crash, timeout or out-of-memory (with -j only):
#       every failing input is kept, and the run still fails at the end
#   -n  do not configure or build: run what the build directory holds (for
#       several runs of this script at once on one build)
#
# Limits, matched to the harnesses: inputs up to 64 KiB, images up to 2^24
# pixels (FaxLoadInfo.maxPixels), so that no input may take more than
# 10 seconds (-timeout), a single allocation more than 256 MiB
# (-malloc_limit_mb) or the process more than 2 GiB (-rss_limit_mb).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=30
workers=1
build=build-fuzz
build_first=1
keep_going=0
while getopts "t:j:b:kn" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) workers=$OPTARG ;;
    b) build=$OPTARG ;;
    n) build_first=0 ;;
    k) keep_going=1 ;;
    *) echo "usage: $0 [-t SECONDS] [-j WORKERS] [-b BUILD-DIR] [-k] [-n] [HARNESS...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(info load t6 fax_tiles filter_tiles roundtrip iiif readers)
fi

if [ "$build_first" -eq 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCALSG4_FUZZ=ON \
    -DCALSG4_BUILD_TESTS=OFF -DCALSG4_BUILD_BENCH=OFF -DCALSG4_BUILD_CLI=OFF >/dev/null
  targets=()
  for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for h in "${harnesses[@]}"; do
  work="$build/fuzz-corpus/$h"
  artifacts="$build/fuzz-artifacts/$h"
  log="$build/fuzz-$h.log"
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ "$workers" -gt 1 ]; then args+=(-fork="$workers"); fi
  if [ "$keep_going" -eq 1 ]; then args+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1); fi
  echo "== fuzz $h for ${seconds}s"
  status=0
  "$build/fuzz/fuzz_$h" "${args[@]}" "$work" "fuzz/corpus/$h" >"$log" 2>&1 || status=$?
  # The last progress line holds the coverage; the final stats the count.
  progress=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  # (-fork prints no final stats: its progress lines count all processes.)
  execs=$( (grep -E 'stat::number_of_executed_units' "$log" || true) | awk '{s += $2} END {print s + 0}')
  if [ "$execs" = 0 ] && [ -n "$progress" ]; then execs=${progress%%[!#0-9]*}; execs=${execs#\#}; fi
  echo "   ${progress:-no progress line}"
  echo "   executions: ${execs}"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ] ||
     grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|check failed:' "$log"; then
    echo "   FAILED (exit $status); log: $log; inputs: $artifacts" >&2
    grep -E 'ERROR:|runtime error:|check failed:|SUMMARY' "$log" | head -n 20 >&2 || true
    failed+=("$h")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: ${harnesses[*]}"
