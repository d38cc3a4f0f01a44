#!/usr/bin/env bash
# Runs clang-tidy 14 (.clang-tidy) over the C++ sources with the release build's
# compile_commands.json (configure it first: cmake --preset release -DQUILLMARK_TESTS=ON).
# Usage: scripts/tidy.sh          the .cc files this branch changed against its merge base
#                                 with main (QUILLMARK_BASE, default origin/main, else main)
#        scripts/tidy.sh --all    every .cc file
# QUILLMARK_JOBS limits the parallel jobs. Exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
db=build/release
[ -f "$db/compile_commands.json" ] || { echo "tidy: no $db/compile_commands.json" >&2; exit 1; }

if [ "${1:-}" = "--all" ]; then
  mapfile -t files < <(git ls-files '*.cc')
else
  source scripts/merge-base.sh
  [ -n "$base" ] || { echo "tidy: no main branch to compare with; nothing checked"; exit 0; }
  mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- '*.cc')
fi
# Only files the release build compiles (the fuzz targets are clang-only, built elsewhere).
listed=()
for f in "${files[@]+"${files[@]}"}"; do
  grep -q "\"file\": \"$root/$f\"" "$db/compile_commands.json" && listed+=("$root/$f")
done
[ "${#listed[@]}" -gt 0 ] || { echo "tidy: no changed C++ sources"; exit 0; }

# The compile commands are gcc's: clang leaves out the warning options it lacks, and reads
# QPDF's headers through the copy the clang build makes (cmake/dependencies.cmake).
extra=(-extra-arg=-Wno-unknown-warning-option)
[ -d build/fuzz/qpdf-clang ] && extra+=(-extra-arg-before=-isystem"$root/build/fuzz/qpdf-clang")
echo "tidy: ${#listed[@]} files"
run-clang-tidy-14 -quiet -p "$db" -j "${QUILLMARK_JOBS:-$(nproc)}" "${extra[@]}" "${listed[@]}"
