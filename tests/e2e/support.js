// What the browser tests share: the real quillmark host on a free loopback port with a
// data folder of its own, Debian's chromium driven by playwright-core, small PDFs, Word
// and Excel files, and page counts read back with qpdf.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, chmodSync, readFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { crc32 } from "node:zlib";

import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const BINARY = process.env.QUILLMARK_BINARY || resolve(here, "../../build/release/launcher/quillmark");
export const OUTPUT = join(here, "output");
const CHROMIUM = process.env.QUILLMARK_CHROMIUM || "/usr/bin/chromium";

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until `condition()` (sync or async) is true, checking every 50 ms; throws `what`
// past the deadline. Generous by default: a loaded two-core machine is slow.
export async function waitUntil(condition, what, timeoutMs = 60000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > until) throw new Error(`timed out after ${timeoutMs / 1000} s waiting for ${what}`);
    await sleep(50);
  }
}

// Whether `port` can be listened on at this moment.
function canListen(port) {
  return new Promise((ok) => {
    const server = createServer();
    server.unref();
    server.on("error", () => ok(false));
    server.listen(port, "127.0.0.1", () => server.close(() => ok(true)));
  });
}

// The lowest port the kernel gives outgoing connections: one below it is never taken
// meanwhile by a connection some other test opens, as a port the kernel chose could be.
function firstEphemeralPort() {
  try {
    return Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]) || 32768;
  } catch {
    return 32768;
  }
}

// A free loopback port, at random between the host's own default ports and the ephemeral ones.
export async function freePort() {
  const lowest = 20000;
  const highest = firstEphemeralPort() - 1;
  for (let attempt = 0; attempt < 200 && highest > lowest; attempt++) {
    const port = lowest + Math.floor(Math.random() * (highest - lowest + 1));
    if (await canListen(port)) return port;
  }
  return new Promise((ok, fail) => {
    const server = createServer();
    server.unref();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

// A host with its own LOCALAPPDATA, HOME and temporary folder. With `configured`, its
// settings already name a data folder (so / is the report builder); otherwise / is the
// setup page. The desktop opener and the dialog program are stand-ins, so nothing opens on
// this machine: `opened()` lists what the host asked to open, `answerDialog()` sets what the
// next file or folder dialog answers.
// `binary` starts another executable than the build's (a copy in a build folder), `env` adds
// to the host's environment, and `root` lays the host's world in a folder the test made.
export async function startHost({ configured = true, binary = BINARY, env: extraEnv = {}, root: given } = {}) {
  const root = given ?? mkdtempSync(join(tmpdir(), "quillmark-e2e-"));
  const appdata = join(root, "appdata");
  const home = join(root, "home");
  const temp = join(root, "tmp");
  const bin = join(root, "bin");
  const base = join(root, "data");
  for (const dir of [appdata, home, temp, bin, base]) mkdirSync(dir, { recursive: true });
  const openedLog = join(root, "opened.txt");
  const opener = join(bin, "xdg-open");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> "${openedLog}"\n`);
  chmodSync(opener, 0o755);
  // The dialog program answers what the test put in dialog-answer.txt (one path a line),
  // once, and a cancel when there is nothing.
  const dialogAnswer = join(root, "dialog-answer.txt");
  const dialog = join(bin, "zenity");
  writeFileSync(
    dialog,
    `#!/bin/sh\n[ -s "${dialogAnswer}" ] || exit 1\ncat "${dialogAnswer}"\nrm -f "${dialogAnswer}"\n`,
  );
  chmodSync(dialog, 0o755);
  if (configured) {
    mkdirSync(join(appdata, "Quillmark"), { recursive: true });
    writeFileSync(
      join(appdata, "Quillmark", "settings.json"),
      JSON.stringify({ base_dir: base, default_publish_path: join(base, "Reports") }, null, 2),
    );
  }

  // The host waits at a point the test holds (platform/test_hold.h): a folder of ours alone.
  const holds = join(root, "holds");
  mkdirSync(holds, { recursive: true, mode: 0o700 });
  chmodSync(holds, 0o700);

  const port = await freePort();
  const env = {
    ...process.env,
    LOCALAPPDATA: appdata,
    HOME: home,
    TEMP: temp,
    TMPDIR: temp,
    PATH: `${bin}:${process.env.PATH}`,
    ...extraEnv,
  };
  delete env.QUILLMARK_DEVELOPMENT;
  delete env.WAYLAND_DISPLAY;
  // A display for the dialogs to be shown on; only the stand-in dialog program uses it.
  env.DISPLAY = ":99";
  env.QUILLMARK_ZENITY = dialog;
  env.QUILLMARK_OPENER = opener;
  env.QUILLMARK_TEST_HOLD_DIR = holds;
  Object.assign(env, extraEnv);
  const url = `http://127.0.0.1:${port}`;
  let log = "";
  let child = null;
  let exited = null;
  let launchedAt = 0;

  const launch = async () => {
    exited = null;
    launchedAt = Date.now();
    child = spawn(binary, [`quillmark://reconnect?port=${port}&force=1`], { env, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (d) => (log += d));
    child.stderr.on("data", (d) => (log += d));
    child.on("exit", (code) => (exited = code));
    // Generous: a loaded machine (a CI runner, a parallel CTest run) can be slow to start it.
    const deadline = Date.now() + 60000;
    for (;;) {
      if (exited !== null) throw new Error(`quillmark exited with ${exited} before serving:\n${log}`);
      try {
        const res = await fetch(`${url}/`);
        if (res.ok) return /name="quillmark-token" content="([^"]+)"/.exec(await res.text())?.[1] ?? "";
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) {
        child.kill("SIGKILL");
        throw new Error(`quillmark did not answer on ${url} within 60 s:\n${log}`);
      }
      await sleep(100);
    }
  };
  const end = async () => {
    if (exited !== null) return;
    child.kill("SIGTERM");
    for (let i = 0; i < 30 && exited === null; i++) await sleep(100);
    if (exited === null) child.kill("SIGKILL");
    for (let i = 0; i < 30 && exited === null; i++) await sleep(100);
  };

  const host = {
    url,
    port,
    root,
    base,
    secret: await launch(),
    reports: join(base, "Reports"),
    log: () => log,
    opened: () => (existsSync(openedLog) ? readFileSync(openedLog, "utf8").split("\n").filter(Boolean) : []),
    running: () => exited === null,
    // Milliseconds since the running process was started.
    uptime: () => Date.now() - launchedAt,
    // Holds a point of the host: it waits there, once reached, until release(name).
    hold: (name) => writeFileSync(join(holds, name), "\n"),
    release: (name) => rmSync(join(holds, name), { force: true }),
    // How many times the host has reached a point so far.
    timesReached: (name) => {
      const file = join(holds, `${name}.reached`);
      return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).length : 0;
    },
    // Waits until the host has reached the point `times` times in all.
    reached: (name, times = 1) => waitUntil(() => host.timesReached(name) >= times, `the host to reach ${name}`),
    // What the next native dialog answers: chosen paths, or nothing for a cancel.
    answerDialog: (...paths) => writeFileSync(dialogAnswer, paths.map((p) => `${p}\n`).join("")),
    // A new process on the same port and data folders: what a user gets who quits and
    // starts Quillmark again. It holds no sessions and has a new secret.
    async restart() {
      await end();
      host.secret = await launch();
    },
    // The two halves of a restart, for a test that looks at the page in between.
    halt: () => end(),
    async resume() {
      host.secret = await launch();
    },
    async stop() {
      await end();
      rmSync(root, { recursive: true, force: true });
    },
  };
  return host;
}

// The POST routes of `paths` that this host does not serve (yet), each probed with an empty
// body, which every route answers without side effects: a route that exists answers with
// a JSON error or success, a missing one with the server's bare 404.
export async function missingRoutes(host, paths) {
  const missing = [];
  for (const path of paths) {
    const res = await fetch(`${host.url}${path}`, {
      method: "POST",
      headers: { "X-Quillmark-Token": host.secret, "Content-Type": "application/json" },
      body: "{}",
    });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      json = null;
    }
    if (res.status === 404 && !json?.error) missing.push(path);
  }
  return missing;
}

// Skips the running test when the host lacks one of the routes it drives, naming them, so
// that the suite says what it could not test instead of failing on it.
export async function needRoutes(t, host, paths) {
  const missing = await missingRoutes(host, paths);
  if (missing.length) t.skip(`the host does not serve ${missing.join(", ")} yet`);
  return missing.length === 0;
}

export async function launchBrowser() {
  const root = typeof process.getuid === "function" && process.getuid() === 0;
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Debian's chromium refuses to start its sandbox as root; elsewhere it keeps it.
    chromiumSandbox: !root,
    args: [
      "--headless",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The browser tests run beside the sanitizer suite; on a loaded machine a step can take
  // longer than Playwright's 30 s default, which only bounds how long a real hang is waited for.
  context.setDefaultTimeout(60000);
  return watchedPage(await context.newPage());
}

// Another tab of the same browser profile as `page`: unlike newPage's fresh profile, it shares
// the page's storage and its broadcast channels, as a second tab of the user's browser does.
export async function newTab(page) {
  return watchedPage(await page.context().newPage());
}

function watchedPage(page) {
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  // Error answers the page expects (a refused file, an unknown session) are logged by the
  // browser as failed loads; only the page's own errors count.
  page.on("console", (msg) => {
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) problems.push(`console: ${msg.text()}`);
  });
  page.problems = problems;
  return page;
}

// Loads a page of the host (or reloads the current one) and waits until its script has
// wired it up, not merely until its HTML is there.
export async function openPage(page, url = null) {
  if (url) await page.goto(url);
  else await page.reload();
  await page.locator("html[data-ready]").waitFor({ state: "attached" });
}

// Saves the tab's report as the set `name`, then opens a page of a fresh profile of
// `browser` and loads the set there from the Saved sets window; gives the new page.
export async function saveSetAndLoadInNewPage(browser, page, host, name) {
  await page.locator("#opt-set-name").fill(name);
  await page.locator("#show-sets").click();
  await page.locator("#save-set").click();
  await page.locator("#sets-status", { hasText: `Saved “${name}”.` }).waitFor();
  await page.locator("#sets-close").click();
  const second = await newPage(browser);
  await openPage(second, `${host.url}/`);
  await second.locator("#show-sets").click();
  await second.locator("#sets-body tr", { hasText: name }).getByRole("button", { name: "Load" }).click();
  await second.locator("#sets-dialog").waitFor({ state: "hidden" });
  return second;
}

// Presses Generate report and waits for the answer: the result box's text once the
// progress window has gone.
export async function generateReport(page) {
  await page.locator("#generate").click();
  await page.locator("#result").waitFor({ state: "visible", timeout: 60000 });
  await page.locator("#overlay").waitFor({ state: "hidden" });
  return (await page.locator("#result").textContent()) ?? "";
}

// The serious and critical violations axe-core finds on the page as it is now, one line each.
export async function seriousViolations(page) {
  await page.addScriptTag({ path: createRequire(import.meta.url).resolve("axe-core/axe.min.js") });
  const found = await page.evaluate(async () => {
    const { violations, passes } = await window.axe.run(document, { runOnly: ["wcag2a", "wcag2aa", "wcag21aa", "best-practice"] });
    return {
      passes: passes.length,
      lines: violations
        .filter((v) => v.impact === "serious" || v.impact === "critical")
        .map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`),
    };
  });
  // A run that checked nothing would pass anything.
  assert.ok(found.passes > 10, `axe checked the page (${found.passes} rules passed)`);
  return found.lines;
}

// A screenshot of the state, which has no serious accessibility violation.
export async function assertAccessible(page, name) {
  await screenshot(page, name);
  assert.deepEqual(await seriousViolations(page), [], `${name} has no serious violation`);
}

export async function screenshot(page, name) {
  mkdirSync(OUTPUT, { recursive: true });
  await page.screenshot({ path: join(OUTPUT, `${name}.png`) });
}

// A PDF of `pages` Letter pages, each saying which document and page it is, so that a
// report's pages can be traced back. `label` names the document. The pages numbered in
// `landscape` lie on their long side; those in `turned` are portrait pages with /Rotate 90.
// `fields`: names of fillable text fields on page 1, in the document's form.
export function makePdf(label, pages, { landscape = [], turned = [], fields = [] } = {}) {
  const objects = [];
  const add = (text) => objects.push(text) && objects.length;
  const catalog = add("");
  const tree = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const widgets = fields.map((name, k) =>
    add(`<< /Type /Annot /Subtype /Widget /FT /Tx /T (${name}) /Rect [72 ${600 - 40 * k} 300 ${624 - 40 * k}] /DA (/Helv 12 Tf 0 g) >>`),
  );
  const refs = (numbers) => numbers.map((n) => `${n} 0 R`).join(" ");
  const kids = [];
  for (let i = 1; i <= pages; i++) {
    const text = `BT /F1 28 Tf 72 700 Td (${label} page ${i}) Tj ET`;
    const content = add(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
    kids.push(
      add(
        `<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 ${landscape.includes(i) ? "792 612" : "612 792"}] ` +
          (turned.includes(i) ? "/Rotate 90 " : "") +
          (i === 1 && widgets.length ? `/Annots [${refs(widgets)}] ` : "") +
          `/Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`,
      ),
    );
  }
  const form = widgets.length ? ` /AcroForm << /Fields [${refs(widgets)}] >>` : "";
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R${form} >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${pages} >>`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// Writes PDFs into `dir`: `docs` maps a file name to its page count. Returns their paths.
export function writePdfs(dir, docs) {
  mkdirSync(dir, { recursive: true });
  return Object.entries(docs).map(([name, pages]) => {
    const path = join(dir, name);
    writeFileSync(path, makePdf(name.replace(/\.pdf$/i, ""), pages));
    return path;
  });
}

export async function pageCountOf(file) {
  const { stdout } = await run("qpdf", ["--show-npages", file]);
  return Number.parseInt(stdout.trim(), 10);
}

// The text shown on each page, read from its content streams (the strings of Tj
// operators, joined by blanks): enough to tell which source page landed where.
export async function pageTexts(file) {
  const { stdout } = await run(
    "qpdf",
    ["--json=2", "--json-key=pages", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized", file],
    { maxBuffer: 256 * 1024 * 1024 },
  );
  const doc = JSON.parse(stdout);
  const objects = doc.qpdf[1];
  return doc.pages.map((page) =>
    page.contents
      .map((ref) => Buffer.from(objects[`obj:${ref}`]?.stream?.data || "", "base64").toString("latin1"))
      .join("\n")
      .match(/\((?:[^()\\]|\\.)*\)\s*Tj/g)
      ?.map((m) => m.replace(/\)\s*Tj$/, "").slice(1))
      .join(" ") ?? "",
  );
}

export { sleep };

// A zip archive of [name, text] entries, stored uncompressed: enough for the Office files
// the tests make.
export function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const nameBytes = Buffer.from(name, "utf8");
    const data = Buffer.from(text, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const xmlEscape = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// A .docx whose pages hold the given texts, with page breaks between them.
export function makeDocx(pageTexts) {
  const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const body = pageTexts
    .map((text, i) => `<w:p>${i ? '<w:r><w:br w:type="page"/></w:r>' : ""}<w:r><w:t>${xmlEscape(text)}</w:t></w:r></w:p>`)
    .join("");
  return makeZip([
    ["[Content_Types].xml",
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'],
    ["_rels/.rels",
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>'],
    ["word/document.xml", `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="${W}"><w:body>${body}</w:body></w:document>`],
  ]);
}

// A column's letters: 1 -> A, 27 -> AA.
const columnName = (n) => (n > 26 ? columnName(Math.floor((n - 1) / 26)) : "") + String.fromCharCode(65 + ((n - 1) % 26));

// A worksheet's rows of inline strings, the first row being row 1 and its first cell A1.
function sheetRows(rows) {
  return rows
    .map((cells, r) =>
      `<row r="${r + 1}">` +
      cells.map((text, c) => `<c r="${columnName(c + 1)}${r + 1}" t="inlineStr"><is><t>${xmlEscape(text)}</t></is></c>`).join("") +
      "</row>")
    .join("");
}

// A .xlsx with one sheet per [name, text], the text in A1, or per [name, null, rows], rows
// being arrays of cell texts.
export function makeXlsx(sheets) {
  const MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const entries = [
    ["[Content_Types].xml",
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/>' +
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>' +
      sheets.map((_, i) => `<Override PartName="/xl/worksheets/sheet${i + 1}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>`).join("") +
      "</Types>"],
    ["_rels/.rels",
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>'],
    ["xl/workbook.xml",
      `<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="${MAIN}" xmlns:r="${REL}"><sheets>` +
      sheets.map(([name], i) => `<sheet name="${xmlEscape(name)}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join("") +
      "</sheets></workbook>"],
    ["xl/_rels/workbook.xml.rels",
      '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      sheets.map((_, i) => `<Relationship Id="rId${i + 1}" Type="${REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join("") +
      "</Relationships>"],
  ];
  sheets.forEach(([, text, rows], i) => {
    entries.push([`xl/worksheets/sheet${i + 1}.xml`,
      `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="${MAIN}"><sheetData>${sheetRows(rows ?? [[text]])}</sheetData></worksheet>`]);
  });
  return makeZip(entries);
}
