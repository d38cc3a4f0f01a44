#!/usr/bin/env bash
# Installs what is missing (test tools included), builds, and runs every test: the C++
# suite in the release build and again under AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors in both, then the browser tests. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
# The browser tests' driver, exactly as locked; it never downloads a browser of its own.
(cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

jobs=$(nproc)
for preset in release asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --preset asan -j "$jobs" || status=1
# The release run last, so its summary closes the output.
ctest --preset release -j "$jobs" || status=1
exit "$status"
