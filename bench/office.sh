#!/usr/bin/env bash
# The Office benchmark: 10 documents (5 .docx of 3-10 pages, 5 .xlsx of 2-4 sheets)
# converted in one batch through the product against 10 separate
# `soffice --headless --convert-to pdf` calls.
# Then generates a report of the 10 twice and times the second generation (sources
# unchanged) against the same report built from the converted PDFs (median of 7 each), and
# the 10 saved as a set, loaded into a new session and generated from there (LibreOffice
# starts counted from the load on; target 0 starts, at most 1.1x the PDF-only report).
# Ends with:
#   office batch: 10 files S s, per-file soffice S s, Nx faster
#   unchanged regeneration: N LibreOffice starts, Rx the PDF-only report
#   loaded set regeneration: N LibreOffice starts, Rx the PDF-only report
#
# Usage: bench/office.sh [WORK_DIR]  (default: $TMPDIR/quillmark-office-bench)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/quillmark-office-bench}

"$root/scripts/install-deps.sh" --test >/dev/null
cd "$root"
cmake --preset release -DQUILLMARK_TESTS=ON >/dev/null
cmake --build --preset release -j 4 --target office_bench >/dev/null
mkdir -p "$work"
"$root/build/release/bench/office/office_bench" "$work" | grep -E '^(office batch|unchanged regeneration|loaded set regeneration):'
