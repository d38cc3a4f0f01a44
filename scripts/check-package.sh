#!/usr/bin/env bash
# Checks the Debian package on a clean Debian 12 system: makes a debootstrap chroot, installs
# the package there with apt (which pulls in its declared dependencies), starts `quillmark`,
# asks it for its setup page, the page's stylesheet and icon, then removes the package and
# checks that the user's data folder is still there. Run by hand, as root, with the Debian
# mirror reachable:
#   sudo scripts/check-package.sh [dist/quillmark_<version>_amd64.deb] [chroot folder]
set -euo pipefail
cd "$(dirname "$0")/.."

deb=${1:-$(ls dist/quillmark_*_amd64.deb | tail -n 1)}
root=${2:-/var/tmp/quillmark-bookworm}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh: run as root (debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y debootstrap

if [ ! -x "$root/usr/bin/apt" ]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror"
fi
mounted=()
cleanup() { for m in "${mounted[@]}"; do umount -l "$m" || true; done; }
trap cleanup EXIT
for fs in proc sys dev; do
  mount --rbind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done

cp "$deb" "$root/tmp/quillmark.deb"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
in_root apt-get update
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y curl ./tmp/quillmark.deb

port=19847
in_root sh -c "quillmark 'quillmark://reconnect?port=$port' >/tmp/quillmark.out 2>&1 &"
for _ in $(seq 50); do
  in_root curl -fs -o /dev/null -X POST "http://127.0.0.1:$port/heartbeat" && break
  sleep 0.2
done
status() { in_root curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port$1"; }
page=$(in_root curl -fs "http://127.0.0.1:$port/")
grep -q 'quillmark-token' <<<"$page" || { echo "FAIL: no setup page"; exit 1; }
for path in /brand/quillmark.css /brand/logo.svg /docs; do
  [ "$(status "$path")" = 200 ] || { echo "FAIL: $path"; exit 1; }
done
in_root sh -c 'test -f /usr/share/applications/quillmark-app.desktop && test -f /usr/share/icons/hicolor/scalable/apps/quillmark.svg'
# The host ends on SIGTERM; it recorded its pid in the user's data folder.
in_root sh -c 'kill "$(sed -n "s/.*\"pid\": *\([0-9]*\).*/\1/p" /root/.local/share/Quillmark/quillmark.pid)"'
sleep 1

data=/root/.local/share/Quillmark
in_root test -d "$data" || { echo "FAIL: no data folder $data"; exit 1; }
in_root apt-get remove -y quillmark
in_root test -d "$data" || { echo "FAIL: removing the package removed $data"; exit 1; }
in_root test ! -e /opt/quillmark/quillmark || { echo "FAIL: /opt/quillmark/quillmark left behind"; exit 1; }
echo "OK: $(basename "$deb") installs, serves its pages and icon, and leaves user data on removal"
