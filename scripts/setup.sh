#!/usr/bin/env bash
# Installs what calsg4 needs to build, test and benchmark on Debian.
#   scripts/setup.sh           what the build, the suite and the demo need
#   scripts/setup.sh --bench   also the image server the serve benchmark runs
#                              beside calsg4 (iipimage-server behind lighttpd,
#                              whose package starts a web server on port 80)
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev libtiff-tools pkg-config libcli11-dev nlohmann-json3-dev
  imagemagick graphicsmagick gdal-bin time libvips-tools
  libclang-rt-14-dev googletest g++-multilib mingw-w64 valgrind strace
  wine wine32
  libcpp-httplib-dev libjpeg62-turbo-dev chromium nodejs
  curl
  python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pil python3-distributed
  python3-pytest python3-gdal python3-pip python3-venv python3-setuptools python3-wheel
  libqpdf-dev qpdf poppler-utils mupdf-tools ghostscript img2pdf icc-profiles-free
)

if [ "${1:-}" = "--bench" ]; then
  packages+=(iipimage-server lighttpd)
fi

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

# The viewer's script (OpenSeadragon) and the browser test's driver
# (puppeteer-core, which uses Debian's chromium and downloads no browser),
# from the npm registry into .cache/web, which git ignores; calsg4 serve
# finds OpenSeadragon there in a build tree and installs it with calsg4.
web=$(cd "$(dirname "$0")/.." && pwd)/.cache/web
# Some Node.js builds bring npm along; Debian's nodejs does not.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm
fi
if [ ! -f "$web/node_modules/openseadragon/build/openseadragon/openseadragon.min.js" ] ||
   [ ! -f "$web/node_modules/puppeteer-core/package.json" ]; then
  mkdir -p "$web"
  PUPPETEER_SKIP_DOWNLOAD=1 npm install --no-save --no-audit --no-fund --prefix "$web" \
    openseadragon@6.1.1 puppeteer-core@26.3.0
fi
