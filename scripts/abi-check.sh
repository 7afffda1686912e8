#!/usr/bin/env bash
# The exact binary interface of the filter, on the platforms its records
# were laid out for:
#
#   ilp32    builds the filter, the host libraries and the tests that need
#            neither libpng nor libtiff with g++ -m32 (the static assertions
#            of filter/filter.h pin every field offset there) and runs them;
#   windows  cross-builds the filter DLL and the host DLLs with mingw-w64
#            and checks their export and import tables with objdump -p:
#            the filter exports DllMain at ordinal 1, fltInfo 100, fltLoad
#            101 and fltSave 102 and nothing else, imports the kernel
#            services and the codec by ordinal and no C library file or
#            allocation function, has no writable data and starts at DllMain;
#   wine     runs the DLLs: a Win32 host (tests/win32) loads them under Wine
#            and round-trips every kind, checks Windows file semantics, and
#            is compared with a Linux build of the same host (each loads the
#            other's files, which are equal byte for byte; the hostile corpus
#            gives the same results). Skipped, saying why, where Wine cannot
#            run 32-bit programs.
#
#   scripts/abi-check.sh [-b BUILD-PREFIX] [ilp32] [windows] [wine]   (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=build-abi
while getopts "b:" opt; do
  case $opt in
    b) prefix=$OPTARG ;;
    *) echo "usage: $0 [-b BUILD-PREFIX] [ilp32] [windows] [wine]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then stages=(ilp32 windows wine); fi
jobs=$(nproc)
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

ilp32() {
  local dir=$prefix-ilp32
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-i686.cmake \
    -DCALSG4_GTEST_SOURCE_DIR=/usr/src/googletest -DCALSG4_TESTS_WITHOUT_IMAGE_LIBS=ON \
    -DCALSG4_BUILD_CLI=OFF -DCALSG4_BUILD_BENCH=OFF
  cmake --build "$dir" -j "$jobs"
  readelf -h "$dir/libcalsg4filter.so" | grep -Eq 'Class: +ELF32' || {
    echo "the ILP32 filter is not a 32-bit object" >&2
    return 1
  }
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# One line per fact of a PE file's tables:
#   export <ordinal> <name or -> <rva>
#   import <dll> <ordinal or hint> <name or <none>>
#   entry <rva>
#   section <name> <writable 0/1>
pe_facts() {
  "$objdump" -p "$1" | awk '
    /AddressOfEntryPoint/ { print "entry", $2 }
    /DLL Name:/ { dll = $3; inimp = 0 }
    /vma: +Hint\/Ord Member-Name/ { inimp = 1; next }
    inimp && NF == 0 { inimp = 0 }
    inimp { print "import", dll, $2, $3 }
    /Export Address Table -- Ordinal Base/ { base = $NF; ineat = 1; next }
    ineat && NF == 0 { ineat = 0 }
    ineat && match($0, /\+base\[ *[0-9]+\] +[0-9a-f]+/) {
      split(substr($0, RSTART, RLENGTH), f, /[][ ]+/)
      rva[f[2]] = f[3]
    }
    /\[Ordinal\/Name Pointer\] Table/ { innpt = 1; next }
    innpt && NF == 0 { innpt = 0 }
    innpt && match($0, /\[ *[0-9]+\] +[^ ]+/) {
      split(substr($0, RSTART, RLENGTH), f, /[][ ]+/)
      name[f[2] + base] = f[3]
    }
    END { for (o in rva) print "export", o, (o in name ? name[o] : "-"), rva[o] }'
  "$objdump" -h "$1" | awk '
    /^ +[0-9]+ / { section = $2; next }
    section != "" && /ALLOC/ && !/DEBUGGING/ {
      print "section", section, (/READONLY/ ? 0 : 1); section = "" }'
}

expect_exports() {  # file, expected "ordinal name" lines (name - for none)
  local file=$1; shift
  local got want
  got=$(pe_facts "$file" | awk '$1 == "export" { print $2, $3 }' | sort -n)
  want=$(printf '%s\n' "$@" | sort -n)
  if [ "$got" != "$want" ]; then
    echo "$file exports:" >&2; echo "$got" >&2
    echo "expected:" >&2; echo "$want" >&2
    return 1
  fi
}

# The Windows build's tests are the Win32 host and its run under Wine.
windows() {
  local dir=$prefix-windows
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
    -DCALSG4_BUILD_TESTS=ON -DCALSG4_BUILD_BENCH=OFF -DCALSG4_BUILD_CLI=OFF
  cmake --build "$dir" -j "$jobs"
  local filter=$dir/calsg4filter.dll
  local kernel=$dir/cmake/toolchains/windows/calsg4kernel.dll
  local fax=$dir/cmake/toolchains/windows/calsg4fax.dll
  local facts status=0
  facts=$(pe_facts "$filter")

  expect_exports "$filter" "1 DllMain" "100 fltInfo" "101 fltLoad" "102 fltSave" || status=1
  expect_exports "$kernel" "188 -" "189 -" "190 -" "191 -" "192 -" "282 -" "283 -" "285 -" ||
    status=1
  expect_exports "$fax" "200 -" "201 -" "202 -" "203 -" || status=1

  # Imports: the host DLLs by ordinal only, exactly the operations the
  # filter uses; nothing else but the C library's string functions.
  local kernel_ords fax_ords others
  kernel_ords=$(echo "$facts" | awk '$1 == "import" && $2 == "calsg4kernel.dll" && $4 == "<none>" { print $3 }' | sort -n | xargs)
  fax_ords=$(echo "$facts" | awk '$1 == "import" && $2 == "calsg4fax.dll" && $4 == "<none>" { print $3 }' | sort -n | xargs)
  if [ "$kernel_ords" != "188 189 190 191 192 282 283 285" ]; then
    echo "kernel imports by ordinal: '$kernel_ords'" >&2; status=1
  fi
  if [ "$fax_ords" != "200 201 202 203" ]; then
    echo "codec imports by ordinal: '$fax_ords'" >&2; status=1
  fi
  if echo "$facts" | awk '$1 == "import" && ($2 == "calsg4kernel.dll" || $2 == "calsg4fax.dll") && $4 != "<none>"' | grep -q .; then
    echo "host operations imported by name:" >&2
    echo "$facts" | awk '$1 == "import" && $4 != "<none>"' >&2; status=1
  fi
  others=$(echo "$facts" | awk '$1 == "import" && $2 != "calsg4kernel.dll" && $2 != "calsg4fax.dll" { print $2, $4 }')
  if echo "$others" | awk '$1 != "msvcrt.dll"' | grep -q .; then
    echo "imports from other DLLs:" >&2; echo "$others" >&2; status=1
  fi
  if echo "$others" | grep -Eq ' _?(malloc|calloc|realloc|free|_?strdup|fopen|fclose|fread|fwrite|fseek|ftell|fflush|_?open|_?close|_?read|_?write|_?lseek|_?wopen|_?fdopen|_?aligned_malloc|_?aligned_free)$'; then
    echo "C library file or allocation imports:" >&2; echo "$others" >&2; status=1
  fi

  # The codec DLL reaches the kernel services by ordinal as well.
  if pe_facts "$fax" | awk '$1 == "import" && $2 == "calsg4kernel.dll" && $4 != "<none>"' | grep -q .; then
    echo "the codec imports kernel services by name" >&2; status=1
  fi

  # No writable data of its own (the import address table is the loader's).
  local writable
  writable=$(echo "$facts" | awk '$1 == "section" && $3 == 1 && $2 != ".idata" { print $2 }')
  if [ -n "$writable" ]; then
    echo "writable sections: $writable" >&2; status=1
  fi

  # DllMain is the entry point: no C runtime start-up runs on load.
  local entry main
  entry=$(echo "$facts" | awk '$1 == "entry" { print $2 }')
  main=$(echo "$facts" | awk '$1 == "export" && $3 == "DllMain" { print $4 }')
  if [ -z "$main" ] || [ "$((16#$entry))" -ne "$((16#$main))" ]; then
    echo "entry point $entry is not DllMain ($main)" >&2; status=1
  fi

  if [ "$status" -ne 0 ]; then return 1; fi
  echo "windows: exports, imports and sections as required"
  echo "$facts" | grep -E '^(export|import)' | sort
}

# The Windows build (as the windows stage left it) under Wine, against a
# Linux build of the same host and libraries.
wine_run() {
  local windows_dir=$prefix-windows linux_dir=$prefix-linux
  if [ ! -f "$windows_dir/build.ninja" ]; then windows; fi
  rm -rf "$linux_dir"
  cmake -S . -B "$linux_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCALSG4_BUILD_CLI=OFF -DCALSG4_BUILD_BENCH=OFF
  cmake --build "$linux_dir" -j "$jobs" --target dllhost
  cmake "$windows_dir" -DCALSG4_LINUX_BUILD_DIR="$(cd "$linux_dir" && pwd)"
  cmake --build "$windows_dir" -j "$jobs"
  local start=$SECONDS
  ctest --test-dir "$windows_dir" --output-on-failure -j "$jobs"
  local unavailable=$windows_dir/tests/win32/work/wine-unavailable
  if [ -e "$unavailable" ]; then
    echo "wine: the Windows run was skipped: $(cat "$unavailable")"
  else
    echo "wine: the Windows run took $((SECONDS - start)) s"
  fi
}

for stage in "${stages[@]}"; do
  case $stage in
    ilp32) echo "== ILP32 build (g++ -m32)"; ilp32 ;;
    windows) echo "== Windows DLLs (mingw-w64)"; windows ;;
    wine) echo "== Windows DLLs run by a Win32 host under Wine"; wine_run ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
done
