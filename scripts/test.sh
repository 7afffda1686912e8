#!/usr/bin/env bash
# Builds calsg4 from scratch and runs the whole test suite: once with g++,
# once with clang under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

passed=0

build_and_test() {
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log"
  local count
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log")
  passed=$((passed + ${count:-0}))
}

echo "== g++ build"
build_and_test build-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++

echo "== clang build with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build-ci-asan -DCMAKE_BUILD_TYPE=Debug -DCALSG4_SANITIZE=ON \
  -DCALSG4_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

echo "== format"
scripts/check-format.sh

echo "== fuzzing: every harness for a bounded time"
scripts/fuzz.sh -t 30 -b build-ci-fuzz

echo "== binary interface: ILP32 build and tests, Windows DLLs, their tables and a run under Wine"
scripts/abi-check.sh -b build-ci-abi

echo "== valgrind memcheck of the integration tests"
scripts/memcheck.sh -b build-ci

# Every stage above stops the script on its first failure, so reaching this
# line means the two full runs of the suite passed.
echo "calsg4: $passed passed, 0 failed"
