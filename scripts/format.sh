#!/usr/bin/env bash
# Formats the C++ sources with .clang-format (clang-format 14).
# Usage: scripts/format.sh           formats every tracked .cc and .h file in place
#        scripts/format.sh --check   fails, showing the change, when a line this branch changed
#                                    (against its merge base with main) is not formatted
# QUILLMARK_BASE names another base to compare with (default: origin/main, else main).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--check" ]; then
  git ls-files -z '*.cc' '*.h' | xargs -0 clang-format-14 -i
  exit 0
fi

source scripts/merge-base.sh
[ -n "$base" ] || { echo "format: no main branch to compare with; nothing checked"; exit 0; }
# Only the changed lines are looked at, so code written before the format was set is left
# alone until someone edits it.
diff=$(git clang-format-14 --binary clang-format-14 --diff --extensions cc,h "$base" -- || true)
case "$diff" in
  "" | "no modified files to format" | "clang-format did not modify any files") exit 0 ;;
esac
echo "$diff"
echo "format: these changed lines differ from .clang-format; scripts/format.sh fixes them." >&2
exit 1
