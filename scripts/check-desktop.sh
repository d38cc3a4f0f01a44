#!/usr/bin/env bash
# The tray icon on a desktop session: starts a session bus, a virtual X display (Xvfb) and
# a StatusNotifier watcher and panel of its own (scripts/sni_host.py), starts the host there
# on a free port, and checks that its item is registered, that the menu's "Open Quillmark"
# opens the host's address and that "Quit" ends the host (code 0, lock file gone), both
# through the item's D-Bus menu as a panel calls them. A screenshot of the panel goes to
# tests/e2e/output/tray-panel.png. Needs xvfb, dbus, imagemagick, python3-gi and
# libayatana-appindicator3-1 (scripts/install-deps.sh --test).
#   scripts/check-desktop.sh [executable]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/free_port.sh
if [ -z "${QUILLMARK_DESKTOP_SESSION:-}" ]; then
  exec env QUILLMARK_DESKTOP_SESSION=1 dbus-run-session -- "$0" "$@"
fi

export NO_AT_BRIDGE=1
exe=$(readlink -f "${1:-build/release/launcher/quillmark}")
output=tests/e2e/output
mkdir -p "$output"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/host.out" ] && sed 's/^/  host: /' "$work/host.out" >&2
  exit 1
}
# Waits up to 20 s for a command to succeed.
wait_for() {
  for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done
  return 1
}

Xvfb -displayfd 3 -screen 0 480x120x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

/usr/bin/python3 scripts/sni_host.py "$work/watcher.log" 2>"$work/watcher.err" &
pids+=($!)
wait_for grep -q '^watcher ' "$work/watcher.log" 2>/dev/null || fail "no StatusNotifier watcher: $(cat "$work/watcher.err")"

mkdir -p "$work/lad" "$work/tmp" "$work/config" "$work/data"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' "'$work/opened.txt'" >"$work/opener.sh"
chmod +x "$work/opener.sh"
port=$(free_loopback_port) || fail "no free port"

LOCALAPPDATA="$work/lad" TEMP="$work/tmp" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  QUILLMARK_OPENER="$work/opener.sh" QUILLMARK_ZENITY=/bin/true QUILLMARK_YAD=/bin/true \
  "$exe" "quillmark://reconnect?port=$port" >"$work/host.out" 2>&1 &
host=$!
pids+=("$host")
wait_for grep -q "Quillmark serves http://127.0.0.1:$port/" "$work/host.out" || fail "the host did not serve"

wait_for grep -q '^registered ' "$work/watcher.log" || fail "no tray item registered with the watcher"
read -r _ service item_path < <(grep '^registered ' "$work/watcher.log" | head -n 1)
echo "item registered: $service $item_path"
wait_for grep -q '^shown ' "$work/watcher.log" || fail "the panel could not show the item: $(cat "$work/watcher.err")"
import -display "$DISPLAY" -window root "$output/tray-panel.png"
echo "screenshot: $output/tray-panel.png"

property() {
  gdbus call --session --dest "$service" --object-path "$item_path" \
    --method org.freedesktop.DBus.Properties.Get "'org.kde.StatusNotifierItem'" "'$1'"
}
menu=$(property Menu | sed -n "s/.*objectpath '\([^']*\)'.*/\1/p")
[ -n "$menu" ] || fail "the item has no menu"
title=$(property Title)
grep -q "Quillmark  (running)" <<<"$title" || fail "the item's title is $title"
layout=$(gdbus call --session --dest "$service" --object-path "$menu" \
  --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []')
menu_id() { grep -o "([0-9]*, {[^}]*'label': <'$1'>" <<<"$layout" | sed -n 's/^(\([0-9]*\),.*/\1/p' | head -n 1; }
open_id=$(menu_id "Open Quillmark")
quit_id=$(menu_id "Quit")
[ -n "$open_id" ] && [ -n "$quit_id" ] || fail "the menu lacks Open Quillmark or Quit: $layout"
click() {
  gdbus call --session --dest "$service" --object-path "$menu" \
    --method com.canonical.dbusmenu.Event "$1" clicked '<int32 0>' 0 >/dev/null
}

click "$open_id"
wait_for grep -qx "http://localhost:$port" "$work/opened.txt" 2>/dev/null ||
  fail "Open Quillmark did not open http://localhost:$port"
echo "Open Quillmark opened http://localhost:$port"
[ -f "$work/lad/Quillmark/quillmark.pid" ] || fail "no lock file while serving"
click "$quit_id"
code=0
wait_for sh -c "! kill -0 $host 2>/dev/null" || fail "Quit did not end the host"
wait "$host" || code=$?
[ "$code" = 0 ] || fail "the host ended with $code after Quit"
[ ! -e "$work/lad/Quillmark/quillmark.pid" ] || fail "Quit left the lock file"
echo "OK: the tray item registers on a desktop session; Open Quillmark and Quit work through its D-Bus menu"
