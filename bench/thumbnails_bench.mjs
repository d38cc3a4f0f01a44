// Page thumbnails as the report builder asks for them: 20 documents of 10 pages (every
// third page landscape, every fifth turned) are uploaded to a real host, then the first 8
// pages of each are fetched at the strip's width, six at a time as a browser does (its
// connections per host), cold (nothing drawn yet) and then again from the cache. Prints
// the wall time of each round; the goal is under 1 s for the cold round.
// Usage: node bench/thumbnails_bench.mjs [rounds]   (after cd tests/e2e && npm ci, and a
// release build of build/release/launcher/quillmark)
import { makePdf, startHost } from "../tests/e2e/support.js";

const rounds = Number(process.argv[2] || 5);
const DOCS = 20;
const PAGES = 10;
const SHOWN = 8;
const WIDTH = 120;
const PARALLEL = 6;

async function upload(host, token) {
  const form = new FormData();
  form.append("token", token);
  for (let d = 1; d <= DOCS; d++) {
    const landscape = [3, 6, 9];
    const turned = [5, 10];
    form.append("files", new Blob([makePdf(`Doc ${d}`, PAGES, { landscape, turned })]), `Doc_${d}.pdf`);
  }
  const res = await fetch(`${host.url}/upload`, { method: "POST", headers: { "X-Quillmark-Token": host.secret }, body: form });
  const answer = await res.json();
  if (answer.uploaded?.length !== DOCS) throw new Error(`upload: ${JSON.stringify(answer).slice(0, 300)}`);
  return answer;
}

async function fetchAll(host, token, ids) {
  const urls = ids.flatMap((id) =>
    Array.from({ length: SHOWN }, (_, i) => `${host.url}/page-thumbnail?token=${token}&id=${id}&page=${i + 1}&width=${WIDTH}`),
  );
  let next = 0;
  let bytes = 0;
  const worker = async () => {
    while (next < urls.length) {
      const url = urls[next++];
      const res = await fetch(url);
      if (res.status !== 200) throw new Error(`${url}: ${res.status}`);
      bytes += (await res.arrayBuffer()).byteLength;
    }
  };
  const started = performance.now();
  await Promise.all(Array.from({ length: PARALLEL }, worker));
  return { ms: performance.now() - started, count: urls.length, bytes };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const host = await startHost();
try {
  const cold = [];
  const warm = [];
  for (let r = 0; r < rounds; r++) {
    // A new upload each round: new document ids, so nothing is in the cache.
    const token = `bench-${r}-${Date.now()}`;
    const answer = await upload(host, token);
    const ids = answer.uploaded.map((u) => u.id);
    const first = await fetchAll(host, answer.token || token, ids);
    const again = await fetchAll(host, answer.token || token, ids);
    cold.push(first.ms);
    warm.push(again.ms);
    console.log(`round ${r + 1}: ${first.count} thumbnails (${(first.bytes / 1024).toFixed(0)} KiB) cold ${first.ms.toFixed(0)} ms, cached ${again.ms.toFixed(0)} ms`);
  }
  console.log(`median of ${rounds}: cold ${median(cold).toFixed(0)} ms, cached ${median(warm).toFixed(0)} ms (goal: cold under 1000 ms)`);
} finally {
  await host.stop();
}
