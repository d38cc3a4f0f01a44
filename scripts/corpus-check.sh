#!/usr/bin/env bash
# Builds reports from real PDFs that no one here made and reads every output with several
# readers: the PDFs of a few Debian documentation packages (fetched with `apt-get download`
# and unpacked with `dpkg -x`, so nothing is installed), each one alone through a running
# host, three ways: plain (no index, no stamps), with the index and the page stamps (numbers,
# footer, watermark), and plain with AES-256. Every output must pass `qpdf --check`,
# pdfinfo, pdftotext, pdftoppm, `mutool draw` and Ghostscript, and each page of the plain
# and AES-256 reports must render (at 20 dpi) as its source page does. One line per file,
# then a summary line; the exit status is 1 when any file failed. Not part of the tests: it
# needs the network and a few minutes.
#
# Usage: scripts/corpus-check.sh [WORK_DIR]
#   PACKAGES      the packages to take the PDFs of (default below)
#   CORPUS_EXTRA  a folder of more PDFs to check beside them (other tools' test files)
#   QUILLMARK_URL and QUILLMARK_TOKEN  a host already running (its address and the secret of
#                 its page); without them the script starts build/release/launcher/quillmark
#                 (QUILLMARK_BINARY) with folders of its own under WORK_DIR and stops it after
# The readers it lacks are installed with apt-get (poppler-utils, mupdf-tools, ghostscript,
# qpdf) when it runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/quillmark-corpus.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
read -r -a packages <<<"${PACKAGES:-gnuplot-doc asymptote-doc dblatex-doc xfig-doc}"
binary=${QUILLMARK_BINARY:-$root/build/release/launcher/quillmark}

need_tools() {
  local missing=()
  local -A package_of=([qpdf]=qpdf [pdfinfo]=poppler-utils [pdftotext]=poppler-utils [pdftoppm]=poppler-utils
    [mutool]=mupdf-tools [gs]=ghostscript [curl]=curl [python3]=python3)
  for tool in "${!package_of[@]}"; do
    command -v "$tool" >/dev/null || missing+=("${package_of[$tool]}")
  done
  [ "${#missing[@]}" -eq 0 ] && return
  if [ "$(id -u)" != 0 ]; then
    echo "corpus: install ${missing[*]} first" >&2
    exit 2
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(printf '%s\n' "${missing[@]}" | sort -u)
}

# The packages' PDFs (gzipped ones unpacked), one copy of each, in $work/pdfs.
fetch_pdfs() {
  mkdir -p "$work/debs" "$work/tree" "$work/pdfs"
  (cd "$work/debs" && apt-get download "${packages[@]}" >"$work/download.log" 2>&1) || {
    cat "$work/download.log" >&2
    exit 2
  }
  for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$work/tree"; done
  local seen=" " sum file name
  while IFS= read -r -d '' file; do
    name=$(basename "$file")
    case $file in
      *.gz) gzip -dc "$file" >"$work/pdfs/${name%.gz}.tmp" && file="$work/pdfs/${name%.gz}.tmp" name=${name%.gz} ;;
    esac
    sum=$(sha256sum "$file" | cut -c1-16)
    if [[ $seen == *" $sum "* ]] || [[ $(head -c 5 "$file") != "%PDF-" ]]; then
      rm -f "$work/pdfs/$name.tmp"
      continue
    fi
    seen+="$sum "
    [ -e "$work/pdfs/$name" ] && name="${sum}_$name"
    if [[ $file == *.tmp ]]; then mv "$file" "$work/pdfs/$name"; else cp "$file" "$work/pdfs/$name"; fi
  done < <(find "$work/tree" ${CORPUS_EXTRA:+"$CORPUS_EXTRA"} -type f \( -iname '*.pdf' -o -iname '*.pdf.gz' \) -print0 | sort -z)
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

host_pid=
stop_host() { [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true; }
trap stop_host EXIT

# A host of its own, as a user's first start after the setup would be.
start_host() {
  local home=$work/host
  mkdir -p "$home/appdata/Quillmark" "$home/home" "$home/tmp" "$home/data"
  printf '{"base_dir": "%s", "default_publish_path": "%s"}\n' "$home/data" "$work/out" \
    >"$home/appdata/Quillmark/settings.json"
  local port
  port=$(free_port)
  QUILLMARK_OPENER=/bin/true QUILLMARK_ZENITY=/bin/false LOCALAPPDATA=$home/appdata HOME=$home/home \
    TMPDIR=$home/tmp TEMP=$home/tmp \
    "$binary" "quillmark://reconnect?port=$port&force=1" >"$work/host.log" 2>&1 &
  host_pid=$!
  QUILLMARK_URL=http://127.0.0.1:$port
  for _ in $(seq 600); do
    QUILLMARK_TOKEN=$(curl -fsS "$QUILLMARK_URL/" 2>/dev/null |
      sed -n 's/.*name="quillmark-token" content="\([^"]*\)".*/\1/p' | head -1) && [ -n "$QUILLMARK_TOKEN" ] && return
    sleep 0.1
  done
  echo "corpus: the host did not start (see $work/host.log)" >&2
  exit 2
}

post_json() {
  curl -sS -X POST -H "X-Quillmark-Token: $QUILLMARK_TOKEN" -H 'Content-Type: application/json' \
    --data-binary @- "$QUILLMARK_URL$1"
}

# A JSON member of stdin, "" when it has none.
member() { python3 -c 'import json, sys; v = json.load(sys.stdin).get(sys.argv[1], ""); print(v if isinstance(v, str) else json.dumps(v))' "$1"; }

# The body of a generation of session $1, the way $2, named $3.
generation() {
  python3 - "$1" "$2" "$3" "$work/out" <<'EOF'
import json, sys
token, way, name, folder = sys.argv[1:]
body = {"token": token, "publish_path": folder, "set_name": name, "no_summary": True,
        "options": {"pg_format": "None"}, "no_index": True}
if way == "stamped":
    body.update(no_index=False, watermark="DRAFT", options={"pg_format": "Page # of ##"})
elif way == "aes":
    body["options"]["security"] = {"encrypt": True, "user_password": "u", "can_print": True}
print(json.dumps(body))
EOF
}

# The problems a reader finds in report $1 (password $2), one per line; nothing when none.
read_back() {
  local file=$1 password=$2
  local pw=() upw=() mpw=() gpw=()
  [ -n "$password" ] && pw=(--password="$password") upw=(-upw "$password") mpw=(-p "$password") gpw=(-sPDFPassword="$password")
  qpdf --check "${pw[@]}" "$file" >"$work/check.log" 2>&1 || echo "qpdf --check: $(grep -v '^checking\|^PDF Version\|^File is\|^R = \|^P = \|^User password\|^extract\|^print\|^modify\|^Supplied' "$work/check.log" | head -2 | tr '\n' ' ')"
  pdfinfo "${upw[@]}" "$file" >/dev/null 2>"$work/reader.log" || echo "pdfinfo: $(head -1 "$work/reader.log")"
  pdftotext "${upw[@]}" "$file" /dev/null 2>"$work/reader.log" || echo "pdftotext: $(head -1 "$work/reader.log")"
  grep -q . "$work/reader.log" && echo "pdftotext: $(head -1 "$work/reader.log")"
  rm -rf "$work/render" && mkdir -p "$work/render"
  pdftoppm "${upw[@]}" -r 20 -gray "$file" "$work/render/out" 2>"$work/reader.log" || echo "pdftoppm: $(head -1 "$work/reader.log")"
  grep -q . "$work/reader.log" && echo "pdftoppm: $(head -1 "$work/reader.log")"
  mutool draw -q "${mpw[@]}" -r 10 -o "$work/mutool-%d.png" "$file" >/dev/null 2>"$work/reader.log" || echo "mutool: $(head -1 "$work/reader.log")"
  # Its warnings (no ICC support in Debian's build, for one) say nothing of the file.
  grep -q '^error' "$work/reader.log" && echo "mutool: $(grep '^error' "$work/reader.log" | head -1)"
  rm -f "$work"/mutool-*.png
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage "${gpw[@]}" "$file" >"$work/reader.log" 2>&1 || echo "gs: $(head -1 "$work/reader.log")"
  grep -q '\*\*\*\*' "$work/reader.log" && echo "gs: $(grep '\*\*\*\*' "$work/reader.log" | head -1)"
  true
}

# The pages of $work/render (the report just read) against the source's renderings in
# $work/source: the page counts, and each page's mean difference in grey (0-255).
compare_pages() {
  python3 - "$work/source" "$work/render" <<'EOF'
import os, sys
def pages(folder, prefix):
    names = sorted((n for n in os.listdir(folder) if n.startswith(prefix)), key=lambda n: int(n.rsplit("-", 1)[1].split(".")[0]))
    return [os.path.join(folder, n) for n in names]
def grey(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        end = at
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[at:end]); at = end
    return int(fields[1]), int(fields[2]), data[at + 1:]
source, report = pages(sys.argv[1], "src"), pages(sys.argv[2], "out")
if len(source) != len(report):
    print(f"the report has {len(report)} pages, its source {len(source)}"); sys.exit()
for number, (a, b) in enumerate(zip(source, report), 1):
    wa, ha, pa = grey(a); wb, hb, pb = grey(b)
    if (wa, ha) != (wb, hb):
        print(f"page {number} is {wb}x{hb} pixels, its source {wa}x{ha}"); continue
    mean = sum(abs(x - y) for x, y in zip(pa, pb)) / max(1, len(pa))
    if mean > 1.0: print(f"page {number} differs from its source by {mean:.1f} grey levels on average")
EOF
}

check_file() {
  local pdf=$1 name
  name=$(basename "$pdf")
  local answer session error problems="" pages
  answer=$(curl -sS -X POST -H "X-Quillmark-Token: $QUILLMARK_TOKEN" -F "files=@$pdf" "$QUILLMARK_URL/upload")
  session=$(member token <<<"$answer")
  error=$(member errors <<<"$answer")
  if [ "$error" != "[]" ]; then
    echo "refused  $name: $error"
    refused=$((refused + 1))
    return
  fi
  rm -rf "$work/source" && mkdir -p "$work/source"
  pdftoppm -r 20 -gray "$pdf" "$work/source/src" 2>/dev/null || true
  pages=$(pdfinfo "$pdf" 2>/dev/null | sed -n 's/^Pages: *//p')
  for way in plain stamped aes; do
    local report_name="corpus_${count}_$way" built published found
    built=$(generation "$session" "$way" "$report_name" | post_json /generate)
    published=$(member published_to <<<"$built")
    if [ -z "$published" ] || [ ! -f "$published" ]; then
      problems+="$way: not built: $(member error <<<"$built"); "
      continue
    fi
    found=$(read_back "$published" "$([ $way = aes ] && echo u)")
    if [ $way != stamped ]; then found+=$(compare_pages | head -3); fi
    [ -n "$found" ] && problems+="$way: $(echo "$found" | head -3 | tr '\n' ' ')"
    rm -f "$published"
  done
  if [ -z "$problems" ]; then
    echo "ok       $name ($pages pages)"
    ok=$((ok + 1))
  else
    echo "FAILED   $name ($pages pages): $problems"
    failed=$((failed + 1))
  fi
}

need_tools
fetch_pdfs
mkdir -p "$work/out"
[ -n "${QUILLMARK_URL:-}" ] && [ -n "${QUILLMARK_TOKEN:-}" ] || start_host
count=0 ok=0 failed=0 refused=0
for pdf in "$work"/pdfs/*.pdf; do
  count=$((count + 1))
  check_file "$pdf"
done
echo "corpus: $count files from ${packages[*]}: $ok ok, $failed failed, $refused refused (work folder $work)"
[ "$failed" -eq 0 ]
