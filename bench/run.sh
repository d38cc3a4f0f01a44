#!/usr/bin/env bash
# The report benchmark: makes the corpus (20 documents x 10 pages and 60 x 50 = 3,000 pages,
# with landscape, turned and image-bearing pages) and times, side by side, the full report
# build (page numbers, footers, watermark, duplex, links and outline where the product has
# them, AES-256) against the plain merge `qpdf --empty --pages ... --` of the same pages,
# the floor. Whole processes, measured by /usr/bin/time: median wall time of RUNS runs after
# one warm-up (and the CPU time, steadier on a busy machine), peak memory, output size,
# and the ratios to the floor.
#
# Usage: bench/run.sh [WORK_DIR] [RUNS]      (default: $TMPDIR/quillmark-bench, 5 runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/quillmark-bench}
runs=${2:-5}

"$root/scripts/install-deps.sh" --test >/dev/null
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j 6 --target make_corpus bench_report >/dev/null
bin=$root/build/release/bench/report

mkdir -p "$work"
[ -d "$work/corpus/large" ] || "$bin/make_corpus" "$work/corpus"

# Runs "$@" once under /usr/bin/time; prints "wall_seconds peak_kib cpu_seconds".
measure() {
  local stats=$work/time.txt
  /usr/bin/time -f '%e %M %U %S' -o "$stats" "$@" >/dev/null 2>&1
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$stats"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for set in small large; do
  files=("$work/corpus/$set"/*.pdf)
  floor_out=$work/floor_$set.pdf
  report_out=$work/report_$set.pdf
  floor=(qpdf --empty --pages "${files[@]}" -- "$floor_out")
  report=("$bin/bench_report" "$report_out" "${files[@]}")
  measure "${floor[@]}" >/dev/null
  measure "${report[@]}" >/dev/null
  : >"$work/floor_$set.txt"
  : >"$work/report_$set.txt"
  for _ in $(seq "$runs"); do
    measure "${floor[@]}" >>"$work/floor_$set.txt"
    measure "${report[@]}" >>"$work/report_$set.txt"
  done
  floor_time=$(cut -d' ' -f1 "$work/floor_$set.txt" | median)
  report_time=$(cut -d' ' -f1 "$work/report_$set.txt" | median)
  floor_cpu=$(cut -d' ' -f3 "$work/floor_$set.txt" | median)
  report_cpu=$(cut -d' ' -f3 "$work/report_$set.txt" | median)
  floor_mem=$(cut -d' ' -f2 "$work/floor_$set.txt" | sort -n | tail -1)
  report_mem=$(cut -d' ' -f2 "$work/report_$set.txt" | sort -n | tail -1)
  floor_size=$(stat -c %s "$floor_out")
  report_size=$(stat -c %s "$report_out")
  pages=$(qpdf --show-npages "$floor_out")
  corpus_size=$(cat "${files[@]}" | wc -c)
  "$bin/bench_report" "$report_out" "${files[@]}" | sed 's/^/  /'
  awk -v set="$set" -v n="${#files[@]}" -v pages="$pages" -v corpus="$corpus_size" \
      -v ft="$floor_time" -v rt="$report_time" -v fm="$floor_mem" -v rm="$report_mem" \
      -v fc="$floor_cpu" -v rc="$report_cpu" \
      -v fs="$floor_size" -v rs="$report_size" 'BEGIN {
    printf "%s corpus: %d documents, %d pages, %.1f MB\n", set, n, pages, corpus / 1e6
    printf "                       wall s   cpu s   peak MiB   output MB\n"
    printf "  floor (qpdf merge):  %6.3f  %6.2f   %8.1f   %9.2f\n", ft, fc, fm / 1024, fs / 1e6
    printf "  build_board_report:  %6.3f  %6.2f   %8.1f   %9.2f\n", rt, rc, rm / 1024, rs / 1e6
    printf "  ratio to the floor:  %5.2fx  %5.2fx   %7.2fx   %8.2fx\n", (ft > 0 ? rt / ft : 0),
           (fc > 0 ? rc / fc : 0), rm / fm, rs / fs
  }'
done
