#!/usr/bin/env bash
# Installs the Debian packages Quillmark needs, and only those that are missing.
# Usage: scripts/install-deps.sh [--test]   (--test adds the test tools)
# Runs apt-get directly as root, through sudo otherwise. Safe to run again.
set -euo pipefail

want_tests=0
[ "${1:-}" = "--test" ] && want_tests=1

build_packages=(
  build-essential cmake ninja-build pkg-config
  libqpdf-dev
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev libjpeg-dev
  libfreetype-dev libharfbuzz-dev
  libhpdf-dev
  libcpp-httplib-dev
  libcurl4-openssl-dev
  nlohmann-json3-dev
  libicu-dev
  libstb-dev
  libzip-dev libpugixml-dev
  libssl-dev
  libgoogle-perftools-dev
  libfontconfig-dev
  libayatana-appindicator3-dev
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-dev
  bubblewrap util-linux
  fonts-liberation fonts-dejavu-core
  zenity yad xdg-utils
)
test_packages=(
  libgtest-dev libgmock-dev zlib1g-dev
  qpdf time
  clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
  chromium
  nodejs npm
  xvfb dbus imagemagick python3-gi gir1.2-gtk-3.0 libayatana-appindicator3-1
  lintian debootstrap
)

packages=("${build_packages[@]}")
[ "$want_tests" = 1 ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  # Installed means dpkg reports "install ok installed"; anything else is missing.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

# node may come from somewhere other than Debian (the CI image ships its own).
if [ "$want_tests" = 1 ] && command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  [ "$(id -u)" -ne 0 ] && as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
