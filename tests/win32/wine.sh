#!/usr/bin/env bash
# The Windows build's dllhost under Wine, one step at a time (CTest runs
# each step as a test; see CMakeLists.txt beside this file):
#
#   wine.sh WORK SOURCE LINUX-BUILD HOST.exe KERNEL.dll FAX.dll FILTER.dll STEP
#
#   prefix           makes the Wine prefix (WORK/wineprefix) and runs the host
#                    once; where Wine cannot run 32-bit programs it says so
#                    and every step is skipped (exit 77)
#   roundtrip        the table of images saved, identified and loaded in
#                    every kind, into WORK/windows-files
#   concurrent       the same from several threads at once
#   files            file semantics on Windows: saves over longer files, files
#                    open elsewhere, attributes, UTF-8 names, 2 GiB and more
#   linux-roundtrip  the same table saved by the Linux build, into
#                    WORK/linux-files
#   crosscheck       each build loads the files the other saved, and the
#                    files are equal byte for byte
#   corpus           every file of the fuzz corpus and the regression
#                    fixtures through fltInfo and fltLoad in both builds: the
#                    same results, line for line
#
# The steps that need the Linux build are skipped when LINUX-BUILD is empty.
set -euo pipefail

work=$1 source=$2 linux_build=$3
shift 3
windows_host=("$1" "$2" "$3" "$4")
shift 4
step=$1

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
# Wine stores a Windows file name as Unix bytes in the locale's character
# set; UTF-8, as the Linux build names the same files.
export LC_ALL=C.UTF-8
# No prompts to install Mono or Gecko: the host needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unavailable=$work/wine-unavailable
mkdir -p "$work"

skip() {
  echo "SKIPPED: $*"
  exit 77
}

need_wine() {
  if [ -e "$unavailable" ]; then skip "$(cat "$unavailable")"; fi
}

need_linux() {
  if [ -z "$linux_build" ]; then skip "no Linux build to compare with (CALSG4_LINUX_BUILD_DIR)"; fi
}

on_windows() {
  # Wine writes its console output with CR LF.
  wine "${windows_host[@]}" "$@" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

linux_host() {
  local kernel fax filter
  kernel=$(ls "$linux_build"/hostlibs/kernel/libcalsg4kernel.so.*.*.*)
  fax=$(ls "$linux_build"/hostlibs/fax/libcalsg4fax.so.*.*.*)
  filter=$(ls "$linux_build"/libcalsg4filter.so.*.*.*)
  "$linux_build/tests/win32/dllhost" "$kernel" "$fax" "$filter" "$@"
}

fresh_dir() {
  rm -rf "$1"
  mkdir -p "$1"
}

case $step in
  prefix)
    rm -f "$unavailable"
    if ! command -v wine >/dev/null; then
      echo "wine is not installed" >"$unavailable"
      skip "$(cat "$unavailable")"
    fi
    start=$(date +%s%N)
    if [ ! -d "$WINEPREFIX" ]; then wineboot --init >/dev/null 2>&1 || true; fi
    # The host without arguments prints its usage and exits 2: proof that a
    # 32-bit Windows program starts.
    status=0
    out=$(wine "${windows_host[0]}" 2>&1) || status=$?
    if [ "$status" -ne 2 ] || ! echo "$out" | grep -q '^usage: dllhost'; then
      echo "Wine cannot run a 32-bit Windows program here (exit $status: $(echo "$out" | tail -n 3 | tr '\r\n' '  ')); is the i386 architecture with wine32 installed?" >"$unavailable"
      skip "$(cat "$unavailable")"
    fi
    echo "$(wine --version) ready in $((($(date +%s%N) - start) / 1000000)) ms"
    ;;
  roundtrip)
    need_wine
    fresh_dir "$work/windows-files"
    on_windows roundtrip "$work/windows-files"
    ;;
  concurrent)
    need_wine
    fresh_dir "$work/windows-threads"
    on_windows concurrent "$work/windows-threads"
    ;;
  files)
    need_wine
    fresh_dir "$work/windows-scratch"
    on_windows files "$work/windows-scratch"
    ;;
  linux-roundtrip)
    need_linux
    fresh_dir "$work/linux-files"
    linux_host roundtrip "$work/linux-files"
    ;;
  crosscheck)
    need_wine
    need_linux
    linux_host verify "$work/windows-files"
    on_windows verify "$work/linux-files"
    count=0
    for file in "$work"/linux-files/*; do
      name=${file##*/}
      if ! cmp "$file" "$work/windows-files/$name"; then
        echo "FAIL: $name differs between the Linux and the Windows build"
        exit 1
      fi
      count=$((count + 1))
    done
    [ "$(find "$work/windows-files" -type f | wc -l)" -eq "$count" ] || {
      echo "FAIL: the builds saved different sets of files"
      exit 1
    }
    echo "crosscheck: $count files equal byte for byte"
    ;;
  corpus)
    need_wine
    need_linux
    cd "$source"
    find fuzz/corpus tests/regression -type f ! -name '*.txt' ! -name '*.cpp' ! -name 'CMakeLists.txt' |
      LC_ALL=C sort >"$work/corpus.list"
    linux_host codes "$work/corpus.list" >"$work/corpus.linux"
    on_windows codes "$work/corpus.list" >"$work/corpus.windows"
    if ! diff "$work/corpus.linux" "$work/corpus.windows"; then
      echo "FAIL: the builds answer the corpus differently (< Linux, > Windows)"
      exit 1
    fi
    echo "corpus: $(wc -l <"$work/corpus.list") files, the same results in both builds"
    ;;
  *)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
