#!/usr/bin/env bash
# Builds calsg4 from scratch and runs the whole test suite: once with g++,
# once with clang under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

passed=0
skipped=0

# The tests of a ctest log that skipped themselves: ctest counts them among
# the passed ones and lists each as "<number> - <name> (Skipped)".
skipped_tests() {
  sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1"
}

# Under CI (CI=true) setup.sh has installed every peer tool the interop
# tests compare with (ImageMagick, GraphicsMagick, GDAL, tiffcp), so an
# interop test that skipped for want of one fails the run instead of
# passing without having run.
require_peers() {
  local dir=$1
  [[ "${CI:-}" == "true" ]] || return 0
  local lists name missing=()
  mapfile -t lists < <(find "$dir" -name '*interop*_tests.cmake')
  ((${#lists[@]} > 0)) || return 0
  while IFS= read -r name; do
    if grep -qF "add_test([=[$name]=]" "${lists[@]}"; then
      missing+=("$name")
    fi
  done < <(skipped_tests "$dir/ctest.log")
  if ((${#missing[@]} > 0)); then
    echo "calsg4: under CI these interop tests must run, but skipped (a peer tool is missing):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
}

build_and_test() {
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log"
  local count skips
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log")
  skips=$(skipped_tests "$dir/ctest.log" | wc -l)
  passed=$((passed + ${count:-0} - skips))
  skipped=$((skipped + skips))
  require_peers "$dir"
}

echo "== g++ build"
build_and_test build-ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++

echo "== clang build with AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build-ci-asan -DCMAKE_BUILD_TYPE=Debug -DCALSG4_SANITIZE=ON \
  -DCALSG4_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

echo "== Python package: pip install into a virtual environment, its tests on what it installed"
rm -rf build-ci-venv
/usr/bin/python3 -m venv --system-site-packages build-ci-venv
build-ci-venv/bin/pip install --quiet --no-build-isolation .
# From tests/python, so that the package imported is the installed one; 5 is
# pytest's status when it collected no test.
(cd tests/python && CALSG4_CLI="$PWD/../../build-ci/calsg4" \
  ../../build-ci-venv/bin/python -m pytest -q -p no:cacheprovider .) || [ $? -eq 5 ]

echo "== format"
scripts/check-format.sh

echo "== fuzzing: every harness for a bounded time"
scripts/fuzz.sh -t 30 -b build-ci-fuzz

echo "== binary interface: ILP32 build and tests, Windows DLLs, their tables and a run under Wine"
scripts/abi-check.sh -b build-ci-abi

echo "== valgrind memcheck of the integration tests"
scripts/memcheck.sh -b build-ci

# Every stage above stops the script on its first failure, so reaching this
# line means the two full runs of the suite passed; skipped tests did not
# run and are counted apart.
echo "calsg4: $passed passed, $skipped skipped, 0 failed"
