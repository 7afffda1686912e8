#!/usr/bin/env bash
# Runs the integration tests - those on the real host libraries - under
# valgrind memcheck: the filter's round trips through the shared libraries
# (tests/hostlibs/roundtrip), the fuzz replays over their seed corpus and
# the regression fixtures. Fails on any memory error and on any leak,
# definite, indirect or possible.
#
#   scripts/memcheck.sh [-b BUILD-DIR]   (default build-memcheck; an existing
#                                         g++ build such as build-ci is reused)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-memcheck
while getopts "b:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD-DIR]" >&2; exit 2 ;;
  esac
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCALSG4_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$(nproc)"

memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full
          --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible)

runs=()
if [ -x "$build/tests/hostlibs/roundtrip/calsg4_roundtrip_tests" ]; then
  runs+=("$build/tests/hostlibs/roundtrip/calsg4_roundtrip_tests")
fi
for replay in "$build"/fuzz/replay_*; do
  [ -x "$replay" ] || continue
  runs+=("$replay fuzz/corpus/${replay##*/replay_}")
done
for regression in "$build"/tests/regression/regression_*; do
  [ -x "$regression" ] && runs+=("$regression")
done
if [ ${#runs[@]} -eq 0 ]; then
  echo "memcheck: no integration test built in $build" >&2
  exit 1
fi

failed=0
for run in "${runs[@]}"; do
  echo "== memcheck ${run#"$build"/}"
  # shellcheck disable=SC2086
  if ! "${memcheck[@]}" $run >"$build/memcheck.log" 2>&1; then
    tail -n 40 "$build/memcheck.log" >&2
    failed=1
  fi
  grep -E '^\[  PASSED  \]|^replayed' "$build/memcheck.log" | tail -n 1 || true
done
if [ "$failed" -ne 0 ]; then
  echo "memcheck: errors or leaks" >&2
  exit 1
fi
echo "memcheck: ${#runs[@]} programs, no errors, no leaks"
