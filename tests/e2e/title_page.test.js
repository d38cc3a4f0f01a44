// The "Title page" panel: title lines, the logo picker with its thumbnail, "Preview index",
// and a generated report whose index carries the title block.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { deflateSync } from "node:zlib";

import { launchBrowser, needRoutes, newPage, openPage, pageTexts, screenshot, startHost, writePdfs } from "./support.js";

let host;
let browser;
let page;

function crc32(bytes) {
  let crc = ~0;
  for (const b of bytes) {
    crc ^= b;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

// A w × h PNG: a dark red block on white.
function logoPng(w, h) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3, 255);
    row[0] = 0;
    for (let x = w / 4; x < (3 * w) / 4 && y >= h / 4 && y < (3 * h) / 4; x++) row.fill(0, 1 + x * 3 + 1, 1 + x * 3 + 3);
    rows.push(row);
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]);
}

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
  page = await newPage(browser);
  await openPage(page, `${host.url}/`);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test("title lines and a chosen logo reach the preview of the index page", async (t) => {
  if (!(await needRoutes(t, host, ["/browse-logo", "/preview-index"]))) return;
  const logo = join(host.root, "crest.png");
  writeFileSync(logo, logoPng(40, 20));
  const panel = page.locator("#title-page");
  await panel.getByRole("button", { name: "Add line" }).click();
  await panel.getByRole("textbox", { name: "Text, line 1" }).fill("Quarterly Review {month}");
  await panel.getByRole("button", { name: "Add line" }).click();
  await panel.getByRole("textbox", { name: "Text, line 2" }).fill("Continued");
  await panel.getByRole("combobox", { name: "Shown on, line 2" }).selectOption("cont");

  host.answerDialog(logo);
  await panel.getByRole("button", { name: "Choose…" }).click();
  await assert.doesNotReject(page.locator("#title-logo-path").evaluate((el, want) => new Promise((ok, fail) => {
    const until = Date.now() + 30000;
    const check = () => (el.value === want ? ok() : Date.now() > until ? fail(new Error(el.value)) : setTimeout(check, 50));
    check();
  }), logo));
  assert.equal(await page.locator("#title-logo-pos").inputValue(), "center", "a chosen logo goes above the title");
  const thumb = page.locator("#title-logo-thumb");
  await thumb.waitFor({ state: "visible" });
  await page.waitForFunction(() => document.getElementById("title-logo-thumb").naturalWidth === 40);
  await screenshot(page, "title-page-panel");

  // The knock-out switch: the logo's white corner is see-through, or kept when it is off,
  // in the thumbnail as in the report.
  const knockout = panel.getByRole("checkbox", { name: "Make the logo's white background transparent" });
  assert.equal(await knockout.isChecked(), true, "on by default");
  const cornerAlpha = () =>
    page.locator("#title-logo-thumb").evaluate((img) => {
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(img, 0, 0);
      return context.getImageData(0, 0, 1, 1).data[3];
    });
  const thumbLoaded = (knocked) =>
    page.waitForFunction((want) => {
      const img = document.getElementById("title-logo-thumb");
      return img.complete && img.naturalWidth === 40 && img.src.includes(`knockout=${want}`);
    }, knocked);
  assert.equal(await cornerAlpha(), 0);
  await knockout.uncheck();
  await thumbLoaded(0);
  assert.equal(await cornerAlpha(), 255);

  const before = host.opened().length;
  const previewed = page.waitForRequest((request) => request.url().endsWith("/preview-index"));
  await panel.getByRole("button", { name: "Preview index" }).click();
  assert.equal((await previewed).postDataJSON().title_config.logo_knockout, false, "the switch goes with the record");
  await page.locator("#title-status", { hasText: "opened in your PDF viewer" }).waitFor();
  const opened = host.opened();
  assert.equal(opened.length, before + 1);
  assert.match(opened.at(-1), /quillmark_index_preview_.*\.pdf$/);
  const [first] = await pageTexts(opened.at(-1));
  assert.match(first, /Quarterly Review \w+/);
  assert.doesNotMatch(first, /Continued/, "a continuation line is not on the first page");
  assert.match(first, /CALL TO ORDER/);

  await knockout.check();
  await thumbLoaded(1);
  assert.equal(await cornerAlpha(), 0);
});

test("the title block is part of the generated report and survives a reload", async (t) => {
  if (!(await needRoutes(t, host, ["/upload", "/generate"]))) return;
  const [doc] = writePdfs(join(host.root, "docs"), { "Minutes.pdf": 2 });
  await openPage(page);
  assert.equal(await page.getByRole("textbox", { name: "Text, line 1" }).inputValue(), "Quarterly Review {month}");
  await page.locator("#file-input").setInputFiles(doc);
  await page.locator("#items .pages", { hasText: "2 pages" }).waitFor({ timeout: 30000 });
  const before = host.opened().length;
  await page.getByRole("button", { name: "Generate report" }).click();
  await page.locator("#result", { hasText: "Report ready" }).waitFor({ timeout: 30000 });
  const opened = host.opened();
  assert.ok(opened.length > before);
  const texts = await pageTexts(opened.at(-1));
  assert.equal(texts.length, 3, "the index and the two pages");
  assert.match(texts[0], /Quarterly Review/);
  assert.match(texts[0], /Minutes/);
});
