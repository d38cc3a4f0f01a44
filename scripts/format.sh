#!/usr/bin/env bash
# Formats the C++ sources with .clang-format (clang-format 14).
# Usage: scripts/format.sh           formats every tracked .cc and .h file in place
#        scripts/format.sh --check   fails, naming each file and line, when a tracked .cc or .h
#                                    file is not formatted (a few seconds for the whole tree)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--check" ]; then
  git ls-files -z '*.cc' '*.h' | xargs -0 clang-format-14 -i
  exit 0
fi

# The whole tree, so that the check means the same on main as on a branch.
if ! git ls-files -z '*.cc' '*.h' | xargs -0 clang-format-14 --dry-run -Werror; then
  echo "format: these lines differ from .clang-format; scripts/format.sh fixes them." >&2
  exit 1
fi
