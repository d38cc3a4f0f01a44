#!/usr/bin/env bash
# Checks the Debian package on a clean Debian 12 system: makes a debootstrap chroot, installs
# the package there with apt (which pulls in its declared dependencies), starts `quillmark`
# on a free port, checks that the host answering there is the one it started (its pid, its
# folder), asks it for its setup page, stylesheet, icon and manual, sets up a data folder,
# converts a Word document and an Excel workbook and builds a report with an index page
# from them; then removes the package and checks that the host has ended and that the
# user's data folder is still there. Any of these failing fails the check. Run by hand, as
# root, with a Debian mirror reachable (the first one of apt's sources by default):
#   sudo scripts/check-package.sh [dist/quillmark_<version>_amd64.deb] [chroot folder]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/free_port.sh

deb=${1:-$(ls -t dist/quillmark_*_amd64.deb | head -n 1)}
root=${2:-/var/tmp/quillmark-bookworm}
default_mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror=${DEBIAN_MIRROR:-${default_mirror:-http://deb.debian.org/debian}}
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh: run as root (debootstrap and chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y debootstrap
fail() { echo "FAIL: $*" >&2; exit 1; }

# The documents to convert, made by the tests' own fixtures.
cmake --preset release -DQUILLMARK_TESTS=ON >/dev/null
cmake --build --preset release -j "${QUILLMARK_JOBS:-4}" --target office_documents >/dev/null

if [ ! -x "$root/usr/bin/apt" ]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror"
fi
mounted=()
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  for m in "${mounted[@]}"; do umount -l "$m" || true; done
}
trap cleanup EXIT
for fs in proc sys dev; do
  mount --rbind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
# A package left from an earlier run is removed first, so that this one is what runs.
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y quillmark >/dev/null 2>&1 || true
cp "$deb" "$root/tmp/quillmark.deb"
in_root apt-get update
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y curl ./tmp/quillmark.deb
rm -rf "$root/tmp/documents" "$root/root/Board"
build/release/tests/office_documents "$root/tmp/documents"
mkdir -p "$root/root/Board"

# A port nothing listens on (the chroot shares this machine's network).
port=$(free_loopback_port) || fail "no free port found"

# Started straight from chroot (no shell in between), so $! is the host's own pid.
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  /usr/bin/quillmark "quillmark://reconnect?port=$port" >"$root/tmp/quillmark.out" 2>&1 &
host_pid=$!
url="http://127.0.0.1:$port"
for _ in $(seq 100); do
  grep -q "Quillmark serves $url/" "$root/tmp/quillmark.out" 2>/dev/null && break
  kill -0 "$host_pid" 2>/dev/null || fail "quillmark ended at start: $(cat "$root/tmp/quillmark.out")"
  sleep 0.2
done
grep -q "Quillmark serves $url/ (pid $host_pid)" "$root/tmp/quillmark.out" ||
  fail "the started host (pid $host_pid) does not say it serves $url/: $(cat "$root/tmp/quillmark.out")"
# The host answering on the port is the one started here: the lock file names its pid and
# port, and the heartbeat's build record names the package's folder.
record=$(cat "$root/root/.local/share/Quillmark/quillmark.pid")
[ "$record" = "{\"pid\": $host_pid, \"port\": $port}" ] || fail "lock file says $record, not pid $host_pid on $port"
[ "$(readlink "/proc/$host_pid/root")" = "$(readlink -f "$root")" ] || fail "pid $host_pid is not the chroot's"
beat=$(in_root curl -fsS --data '' "$url/heartbeat") || fail "no heartbeat answer on $url"
grep -q '"path": "/opt/quillmark"' <<<"$beat" || fail "the host on $port is not /opt/quillmark: $beat"
grep -q '"channel": "package"' <<<"$beat" || fail "the package is not shown as the installed package: $beat"

status() { in_root curl -s -o /dev/null -w '%{http_code}' "$url$1"; }
page=$(in_root curl -fsS "$url/")
grep -q 'quillmark-token' <<<"$page" || fail "no setup page"
for path in /brand/quillmark.css /brand/logo.svg /docs; do
  [ "$(status "$path")" = 200 ] || fail "$path"
done
in_root test -f /usr/share/applications/quillmark-app.desktop || fail "no menu entry"
in_root test -f /usr/share/icons/hicolor/scalable/apps/quillmark.svg || fail "no icon"

secret=$(sed -n 's/.*name="quillmark-token" content="\([0-9a-f]*\)".*/\1/p' <<<"$page")
[ -n "$secret" ] || fail "no secret in the setup page"
post_json() {
  in_root curl -sS -X POST -H "X-Quillmark-Token: $secret" -H 'Content-Type: application/json' \
    --data "$2" "$url$1"
}
setup=$(post_json /setup-complete '{"base_dir": "/root/Board"}')
grep -q '"ok": true' <<<"$setup" || fail "setup: $setup"
upload=$(in_root curl -sS -X POST -H "X-Quillmark-Token: $secret" \
  -F files=@/tmp/documents/Minutes.docx -F files=@/tmp/documents/Budget.xlsx "$url/upload")
grep -q '"errors": \[\]' <<<"$upload" || fail "conversion: $upload"
grep -q '"doc_type": "Word"' <<<"$upload" && grep -q '"doc_type": "Excel"' <<<"$upload" ||
  fail "conversion: $upload"
token=$(sed -n 's/^{"token": "\([^"]*\)".*/\1/p' <<<"$upload")
[ -n "$token" ] || fail "no session token in $upload"
report=$(post_json /generate "{\"token\": \"$token\", \"set_name\": \"Board\", \"index_title\": \"Board Report\", \"publish_path\": \"/root/Board/Reports\"}")
published=$(sed -n 's/.*"published_to": "\([^"]*\)".*/\1/p' <<<"$report")
[ -n "$published" ] && [ -f "$root$published" ] || fail "no report published: $report"
# The index page, the Word document's two pages and the workbook's one.
pages=$(qpdf --show-npages "$root$published")
[ "$pages" = 4 ] || fail "the report has $pages pages, not the index and 3 document pages"

# Removing the package ends the host that ran from it.
data=/root/.local/share/Quillmark
in_root test -d "$data" || fail "no data folder $data"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y quillmark
for _ in $(seq 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$host_pid" 2>/dev/null && fail "the host (pid $host_pid) still runs after the package was removed"
host_pid=
[ "$(status /)" = 000 ] || fail "something still answers on $port after the removal"
in_root test -d "$data" || fail "removing the package removed $data"
in_root test ! -e /opt/quillmark/quillmark || fail "/opt/quillmark/quillmark left behind"
echo "OK: $(basename "$deb") installs, serves its pages from its own host, converts Word and Excel, builds a report with an index page, and ends with its removal leaving user data"
