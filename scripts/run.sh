#!/usr/bin/env bash
# Installs what is missing, builds the release binary and starts the host on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release -DQUILLMARK_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)" --target quillmark
exec build/release/launcher/quillmark "$@"
