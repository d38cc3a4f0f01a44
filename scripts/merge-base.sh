# Sourced by format.sh and tidy.sh: sets `base` to the commit this branch left main at
# (QUILLMARK_BASE names another ref; default origin/main, else main), or "" when there is
# no such ref, in which case there is nothing to compare with.
base_ref=${QUILLMARK_BASE:-}
if [ -z "$base_ref" ]; then
  for candidate in origin/main main; do
    if git rev-parse -q --verify "$candidate^{commit}" >/dev/null; then base_ref=$candidate; break; fi
  done
fi
base=""
[ -n "$base_ref" ] && base=$(git merge-base HEAD "$base_ref" 2>/dev/null || true)
