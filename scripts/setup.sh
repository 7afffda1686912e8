#!/usr/bin/env bash
# Installs what calsg4 needs to build, test and benchmark on Debian.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev libtiff-tools pkg-config libcli11-dev nlohmann-json3-dev
  imagemagick graphicsmagick gdal-bin time libvips-tools
  libclang-rt-14-dev googletest g++-multilib mingw-w64 valgrind
  wine wine32
  libqpdf-dev qpdf poppler-utils mupdf-tools ghostscript img2pdf icc-profiles-free
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# wine32, which runs the 32-bit Windows build, is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
