#!/usr/bin/env bash
# Runs the libFuzzer targets long: bench/fuzz.sh [RUNS] [TARGET...]
# RUNS executions each (default 10,000,000) in all, one target after another, every target
# when none is named (page_selection, json_body, pdf_open, legacy_files, pdf_writer). Each
# target runs as QUILLMARK_FUZZ_WORKERS processes (default 6) pinned to the cores
# QUILLMARK_FUZZ_CPUS (default 0 to WORKERS-1; other cores stay free for timing), each doing
# its share of RUNS on the one corpus, which they reload from each other as it grows.
# QUILLMARK_FUZZ_MAX_LEN caps the input length (2048 keeps pdf_open at hundreds of runs a
# second). Builds the fuzz preset first. The corpus grows in
# build/fuzz/tests/fuzz/runs/<target>/corpus (shared with CTest's short runs); a crashing
# input lands in .../artifacts/, stops the other workers and shows its stack. Ends with each
# target's executions (the workers' own counts added up), wall time, executions a second
# and the largest peak memory of a worker.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(page_selection json_body pdf_open legacy_files pdf_writer)
workers=${QUILLMARK_FUZZ_WORKERS:-6}
cpus=${QUILLMARK_FUZZ_CPUS:-0-$((workers - 1))}

cmake --preset fuzz >/dev/null
taskset -c "$cpus" cmake --build --preset fuzz -j "${QUILLMARK_JOBS:-$workers}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# stat_of LOG NAME: a figure libFuzzer prints at the end of a run (-print_final_stats).
stat_of() { sed -n "s/^stat::$2: *//p" "$1"; }

# Stops the workers still running (by their ids) and shows the failed one's log.
stop_after_failure() {
  local log=$1 work=$2 pid
  for pid in "${!running[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait || true
  tail -n 60 "$log"
  echo "fuzz: $target failed (log: $log); the input is in $work/artifacts/" >&2
  exit 1
}

summary=()
for target in "${targets[@]}"; do
  work=build/fuzz/tests/fuzz/runs/$target
  mkdir -p "$work/corpus" "$work/artifacts"
  share=$(((runs + workers - 1) / workers))
  echo "fuzz: $target, $runs runs as $workers workers of $share on cores $cpus (logs: $work/worker-*.log)"
  start=$(date +%s)
  declare -A running=()  # pid -> log
  for ((w = 0; w < workers; ++w)); do
    log=$work/worker-$w.log
    taskset -c "$cpus" build/fuzz/tests/fuzz/fuzz_"$target" -runs="$share" \
      ${QUILLMARK_FUZZ_MAX_LEN:+-max_len="$QUILLMARK_FUZZ_MAX_LEN"} -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "tests/fuzz/corpus/$target" \
      >"$log" 2>&1 &
    running[$!]=$log
  done
  while [ "${#running[@]}" -gt 0 ]; do
    status=0
    wait -n -p done_pid "${!running[@]}" || status=$?
    log=${running[$done_pid]}
    unset "running[$done_pid]"
    [ "$status" -eq 0 ] || stop_after_failure "$log" "$work"
  done
  seconds=$(($(date +%s) - start))
  executed=0 peak=0
  for ((w = 0; w < workers; ++w)); do
    log=$work/worker-$w.log
    executed=$((executed + $(stat_of "$log" number_of_executed_units)))
    rss=$(stat_of "$log" peak_rss_mb)
    [ "$rss" -le "$peak" ] || peak=$rss
  done
  summary+=("$target: executions $executed in $seconds s, $((executed / (seconds > 0 ? seconds : 1))) exec/s ($workers workers), peak_rss_mb $peak (largest of a worker)")
done
printf '%s\n' "${summary[@]}"
