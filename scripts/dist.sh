#!/usr/bin/env bash
# Makes the self-contained distribution folder dist/Quillmark: the release executable (its
# pages and manual are compiled in), the Office module it loads from beside itself
# (quillmark_office_uno.so), the pages and the manual as files too (read before the
# built-in ones, so they can be edited in place), and version.txt. The folder can be copied
# anywhere (it is what an update installs into ~/.local/share/Programs/Quillmark). Nothing
# in it refers back to this tree.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release -j "${QUILLMARK_JOBS:-4}" --target quillmark
version=$(sed -n 's/.*VERSION = "\([0-9.]*\)";.*/\1/p' builds/version.h)
[ -n "$version" ] || { echo "dist.sh: no VERSION in builds/version.h" >&2; exit 1; }

# Assembled beside the old folder and swapped in whole, so a half-made folder never
# passes for a build.
mkdir -p dist
next=$(mktemp -d dist/.Quillmark.XXXXXX)
trap 'rm -rf "$next"' EXIT
install -m 0755 build/release/launcher/quillmark "$next/quillmark"
module=build/release/launcher/quillmark_office_uno.so
[ -f "$module" ] || { echo "dist.sh: $module was not built (is libreoffice-dev installed?)" >&2; exit 1; }
install -m 0644 "$module" "$next/"
cp -R templates brand "$next/"
install -m 0644 docs.html "$next/docs.html"
printf '%s\n' "$version" > "$next/version.txt"
chmod 0755 "$next"
rm -rf dist/Quillmark
mv "$next" dist/Quillmark
trap - EXIT
echo "dist/Quillmark: Quillmark $version"
