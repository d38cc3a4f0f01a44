#!/usr/bin/env bash
# Installs what is missing (test tools included), builds, and runs every test: the C++
# suite in the release build and again under AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors in both. Exits non-zero on any failure.
#
# The libFuzzer targets are built with clang (the fuzz preset) and run for 30 s each as
# fuzz.<name> in the same CTest run. Every C++ source is checked with clang-format, and the
# .cc files this branch changed against main with clang-tidy (scripts/format.sh --check,
# scripts/tidy.sh).
#
# The builds' tests run in one CTest invocation, so the output closes with one summary
# line that counts every test (sanitizer tests are named "asan/...").
# QUILLMARK_JOBS limits the parallel build and test jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --test
# The browser tests' driver, exactly as locked; it never downloads a browser of its own.
(cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)

jobs=${QUILLMARK_JOBS:-$(nproc)}
for preset in release asan; do
  # The host's start script configures the release tree without tests; turn them back on.
  cmake --preset "$preset" -DQUILLMARK_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

scripts/format.sh --check
QUILLMARK_JOBS=$jobs scripts/tidy.sh

combined=build/all-tests
mkdir -p "$combined"
cat >"$combined/CTestTestfile.cmake" <<EOF
# Written by scripts/test.sh: the tests of every build in one run.
subdirs("$root/build/release")
subdirs("$root/build/asan")
subdirs("$root/build/fuzz")
EOF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$combined"
status=0
ctest --output-on-failure --no-tests=error -j "$jobs" || status=$?
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
  # A CI page keeps the start and the end of a long log: the end of each failed test's
  # output comes again after the summary.
  awk '
    / Testing: / { name = $3 }
    /^Output:/ { n = 0; keep = 1; next }
    /^<end of output>/ { keep = 0 }
    keep { lines[n++] = $0 }
    /^Test Failed/ {
      print "--- the end of " name "'"'"'s output:"
      for (i = (n > 40 ? n - 40 : 0); i < n; i++) print lines[i]
    }' Testing/Temporary/LastTest.log
fi
exit "$status"
