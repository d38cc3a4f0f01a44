#!/usr/bin/env bash
# Builds the Debian package dist/quillmark_<version>_amd64.deb (installs under
# /opt/quillmark; see cmake/package.cmake). Install it with
#   sudo apt install ./dist/quillmark_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_WERROR=ON \
  -DQUILLMARK_TESTS=OFF -DQUILLMARK_PACKAGE=ON >/dev/null
cmake --build "$build" -j "${QUILLMARK_JOBS:-4}" --target quillmark
(cd "$build" && cpack -G DEB >/dev/null)
mkdir -p dist
deb=$(ls "$build"/quillmark_*_amd64.deb)
mv -f "$deb" dist/
echo "dist/$(basename "$deb")"
