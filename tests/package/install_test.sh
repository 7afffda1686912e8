#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR CXX [FLAGS]: installs the build into a
# temporary prefix, builds tests/package/app.cpp against it with pkg-config
# and with find_package(calsg4), and runs both on a CALS file the installed
# calsg4 made from samples/drawing.png. Nothing points at the build tree:
# the filter must be found beside the installed libcalsg4.
set -euo pipefail
build=$1 source=$2 cxx=$3 flags=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/calsg4-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset CALSG4_FILTER
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libcalsg4.so' -print -quit)")
test -f "$prefix/include/calsg4/calsg4.hpp"

"$prefix/bin/calsg4" convert --dpi 200 "$source/samples/drawing.png" "$work/drawing.cal"

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 $flags "$source/tests/package/app.cpp" -o "$work/app-pc" \
  $(pkg-config --cflags --libs calsg4) -Wl,-rpath,"$libdir"
"$work/app-pc" "$work/drawing.cal" "$work/pc.pbm" "$work/pc.png" | tee "$work/pc.txt"

# find_package(calsg4)
mkdir "$work/app"
cp "$source/tests/package/app.cpp" "$work/app/"
cat >"$work/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(calsg4_app LANGUAGES CXX)
find_package(calsg4 REQUIRED)
add_executable(app app.cpp)
target_link_libraries(app PRIVATE calsg4::calsg4)
CMAKE
cmake -S "$work/app" -B "$work/app-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/app-build" >/dev/null
"$work/app-build/app" "$work/drawing.cal" "$work/cm.pbm" "$work/cm.png" | tee "$work/cm.txt"

# Both the same, and the same pixels as the program's own conversion.
cmp "$work/pc.txt" "$work/cm.txt"
grep -q '^CALS Raster 1600 x 1200, 200 dpi, libcalsg4 ' "$work/pc.txt"
"$prefix/bin/calsg4" convert "$work/drawing.cal" "$work/cli.pbm"
cmp "$work/pc.pbm" "$work/cli.pbm"
cmp "$work/cm.pbm" "$work/cli.pbm"
cmp "$work/pc.png" "$work/cm.png"
head -c 26 "$work/pc.png" | od -An -tu1 | grep -q ' 8   0 *$' || { echo "preview is not 8-bit grey"; exit 1; }
echo "installed libcalsg4 builds and runs with pkg-config and find_package"
