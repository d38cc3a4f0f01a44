#!/usr/bin/env bash
# Runs the libFuzzer targets long: bench/fuzz.sh [RUNS] [TARGET...]
# RUNS executions each (default 10,000,000), one target after another, every target when
# none is named (page_selection, json_body, pdf_open, legacy_files, pdf_writer). QUILLMARK_FUZZ_MAX_LEN caps
# the input length (2048 keeps pdf_open at hundreds of runs a second). Builds the fuzz preset first. The
# corpus grows in build/fuzz/tests/fuzz/runs/<target>/corpus (shared with CTest's short
# runs); a crashing input lands in .../artifacts/ and stops the run with its stack. Ends with
# each target's executions, speed and peak memory.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(page_selection json_body pdf_open legacy_files pdf_writer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${QUILLMARK_JOBS:-4}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
summary=()
for target in "${targets[@]}"; do
  work=build/fuzz/tests/fuzz/runs/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  log=$work/last-run.log
  echo "fuzz: $target, $runs runs (log: $log)"
  build/fuzz/tests/fuzz/fuzz_"$target" -runs="$runs" ${QUILLMARK_FUZZ_MAX_LEN:+-max_len="$QUILLMARK_FUZZ_MAX_LEN"} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "tests/fuzz/corpus/$target" >"$log" 2>&1 || {
    tail -n 60 "$log"
    echo "fuzz: $target failed; the input is in $work/artifacts/" >&2
    exit 1
  }
  summary+=("$target: $(grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" |
    sed 's/stat:://; s/: */ /' | tr '\n' ' ')")
done
printf '%s\n' "${summary[@]}"
