#!/usr/bin/env bash
# The report benchmark: makes the corpus (20 documents x 10 pages and 60 x 50 = 3,000 pages,
# with landscape, turned and image-bearing pages) and times, side by side, the full report
# build (page numbers, footers, watermark, duplex, links and outline where the product has
# them, AES-256) against the plain merge `qpdf --keep-files-open=y --empty --pages ... --`
# of the same pages, the floor. Without --keep-files-open=y qpdf closes and reopens its inputs
# once there are more than 200 of them, which slows the floor of the xlarge block several
# times over and would flatter the report's ratio. Whole processes, measured by /usr/bin/time: median wall time of RUNS runs after
# one warm-up (and the CPU time, steadier on a busy machine), peak memory, output size,
# and the ratios to the floor. The same build is timed on lines of its own without the page
# labels (what they cost), with the marks of what changed since the set's last pack (the
# documents' fingerprints and the comparison included) and written linearised.
#
# With PEER_DIR, a folder holding a peer implementation of the same job in Python
# (peer_pikepdf.py, pikepdf + reportlab, with its corpus generator gen_corpus.py), the peer's
# own corpus is made too and the peer (with AES-256) is timed beside the floor and the report
# on it: a second side-by-side.
#
# With BENCH_XLARGE=1 a 12,000-page corpus (240 documents x 50 pages) is timed too, as the
# xlarge block: the report is written straight to its file, so its peak memory stays with
# the sources and their objects rather than growing with the output.
#
# Usage: bench/run.sh [WORK_DIR] [RUNS] [PEER_DIR]  (default: $TMPDIR/quillmark-bench, 5 runs)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/quillmark-bench}
runs=${2:-5}
peer_dir=${3:-}

"$root/scripts/install-deps.sh" --test >/dev/null
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release -j 6 --target make_corpus bench_report >/dev/null
bin=$root/build/release/bench/report

mkdir -p "$work"
[ -d "$work/corpus/large" ] || "$bin/make_corpus" "$work/corpus"
if [ "${BENCH_XLARGE:-0}" = 1 ] && [ ! -d "$work/corpus/xlarge" ]; then
  "$bin/make_corpus" --xlarge "$work/corpus"
fi

# Runs "$@" once under /usr/bin/time; prints "wall_seconds peak_kib cpu_seconds".
measure() {
  local stats=$work/time.txt
  /usr/bin/time -f '%e %M %U %S' -o "$stats" "$@" >/dev/null 2>&1
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$stats"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times the floor, the report and (when given) the peer on the PDFs of one folder.
compare() {
  local name=$1 dir=$2 peer=${3:-}
  local files=("$dir"/*.pdf)
  local floor_out=$work/floor_$name.pdf report_out=$work/report_$name.pdf peer_out=$work/peer_$name.pdf
  local floor=(qpdf --keep-files-open=y --empty --pages "${files[@]}" -- "$floor_out")
  local report=("$bin/bench_report" "$report_out" "${files[@]}")
  local no_labels=("$bin/bench_report" --without-page-labels "$work/no-labels_$name.pdf" "${files[@]}")
  local changes=("$bin/bench_report" --with-change-marks "$work/changes_$name.pdf" "${files[@]}")
  local linearized=("$bin/bench_report" --linearize "$work/linearized_$name.pdf" "${files[@]}")
  local peer_cmd=(/usr/bin/python3 "$peer/peer_pikepdf.py" --encrypt -o "$peer_out" "$dir")
  local kinds=(floor report no-labels changes linearized)
  [ -n "$peer" ] && kinds+=(peer)
  for kind in "${kinds[@]}"; do : >"$work/${kind}_$name.txt"; done
  run_kind() {
    case $1 in
      floor) measure "${floor[@]}" ;;
      report) measure "${report[@]}" ;;
      no-labels) measure "${no_labels[@]}" ;;
      changes) measure "${changes[@]}" ;;
      linearized) measure "${linearized[@]}" ;;
      peer) measure "${peer_cmd[@]}" ;;
    esac
  }
  for kind in "${kinds[@]}"; do run_kind "$kind" >/dev/null; done  # warm-up
  for _ in $(seq "$runs"); do
    for kind in "${kinds[@]}"; do run_kind "$kind" >>"$work/${kind}_$name.txt"; done
  done
  "$bin/bench_report" "$report_out" "${files[@]}" | sed 's/^/  /'
  local pages corpus_size
  pages=$(qpdf --show-npages "$floor_out")
  corpus_size=$(cat "${files[@]}" | wc -c)
  printf '%s corpus: %d documents, %d pages, %.1f MB\n' "$name" "${#files[@]}" "$pages" "$(echo "$corpus_size" | awk '{ print $1 / 1e6 }')"
  printf '  (the floor runs qpdf --keep-files-open=y: it reads every input in one go, as the build does)\n'
  printf '                       wall s   cpu s   peak MiB   output MB   time / floor   size / floor\n'
  local floor_time floor_size
  floor_time=$(cut -d' ' -f1 "$work/floor_$name.txt" | median)
  floor_size=$(stat -c %s "$floor_out")
  for kind in "${kinds[@]}"; do
    local t c m size label
    t=$(cut -d' ' -f1 "$work/${kind}_$name.txt" | median)
    c=$(cut -d' ' -f3 "$work/${kind}_$name.txt" | median)
    m=$(cut -d' ' -f2 "$work/${kind}_$name.txt" | sort -n | tail -1)
    size=$(stat -c %s "$work/${kind}_$name.pdf")
    case $kind in
      floor) label="floor (qpdf merge):" ;;
      report) label="build_board_report:" ;;
      no-labels) label="  no page labels:" ;;
      changes) label="  + change marks:" ;;
      linearized) label="  linearised:" ;;
      peer) label="peer (pikepdf, AES):" ;;
    esac
    awk -v l="$label" -v t="$t" -v c="$c" -v m="$m" -v s="$size" -v ft="$floor_time" -v fs="$floor_size" 'BEGIN {
      printf "  %-20s %6.3f  %6.2f   %8.1f   %9.2f   %11.2fx   %11.3fx\n", l, t, c, m / 1024, s / 1e6, (ft > 0 ? t / ft : 0), s / fs
    }'
  done
}

compare small "$work/corpus/small"
compare large "$work/corpus/large"
if [ "${BENCH_XLARGE:-0}" = 1 ]; then compare xlarge "$work/corpus/xlarge"; fi
if [ -n "$peer_dir" ]; then
  [ -d "$work/peer_corpus/large" ] || /usr/bin/python3 "$peer_dir/gen_corpus.py" "$work/peer_corpus" >/dev/null
  compare peer-small "$work/peer_corpus/small" "$peer_dir"
  compare peer-large "$work/peer_corpus/large" "$peer_dir"
fi
