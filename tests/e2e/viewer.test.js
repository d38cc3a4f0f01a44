// What the viewer makes of the report: the page numbers its page box shows, and fast web
// view, each set in the options panel and read back from the published file with qpdf.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";

import { openAnalysisPage } from "./fake_messages_api.js";
import { screenshot, writePdfs } from "./support.js";

const run = promisify(execFile);
const KEY = "sk-ant-e2e-0123456789abcdefgh";

// Each page's label as a viewer shows it (decimal ranges only), or null without labels.
async function pageLabels(file) {
  const { stdout } = await run("qpdf", ["--json=2", "--json-key=pages", "--json-key=pagelabels", file]);
  const doc = JSON.parse(stdout);
  if (!doc.pagelabels.length) return null;
  return doc.pages.map((_, i) => {
    const range = doc.pagelabels.filter((r) => r.index <= i).at(-1);
    assert.equal(range.label["/S"], "/D");
    return String((range.label["/St"] ?? 1) + i - range.index);
  });
}

describe("the report in a viewer", () => {
  let world;
  let host;
  let page;
  const report = () => join(host.reports, readdirSync(host.reports)[0]);

  async function generate() {
    await page.locator("#generate").click();
    await page.locator("#result.ok").waitFor({ timeout: 60000 });
    await page.locator("#overlay").waitFor({ state: "hidden" });
  }

  before(async () => {
    world = await openAnalysisPage();
    ({ host, page } = world);
    await page.locator("#api-key-input").fill(KEY);
    await page.locator("#api-key-accept").check();
    await page.locator("#api-key-set").click();
    await page.locator("#api-key-state", { hasText: "Key set" }).waitFor();
    await page.locator("#file-input").setInputFiles(writePdfs(join(host.root, "docs"), { "Treasury.pdf": 3, "Minutes.pdf": 1 }));
    await page.locator("#items > li").nth(1).waitFor();
    const row = page.locator("#items > li").first();
    await row.locator("details.analysis > summary").click();
    await row.locator(".an-definition").fill("Assess the cash position.");
    world.api.replies.push("Cash is ample for two quarters.");
    await row.locator(".an-run").click();
    await row.locator(".an-status", { hasText: "Done" }).waitFor();
    await page.locator("#opt-duplex").check();
  });

  after(async () => {
    await world?.close();
  });

  test("the page box shows the printed numbers, and plain numbers once the box is unticked", async () => {
    const box = page.getByLabel("Show these numbers in the PDF viewer's page box");
    assert.equal(await box.isChecked(), true, "on by default");
    await generate();
    // The analysis page, the index page, Treasury's three pages, the duplex blank, Minutes.
    assert.deepEqual(await pageLabels(report()), ["1", "1", "2", "3", "4", "5", "6"]);
    await screenshot(page, "viewer-page-labels");

    await box.uncheck();
    await generate();
    assert.equal(await pageLabels(report()), null);
  });

  test("fast web view writes a linearised report that qpdf's check passes, protected or not", async () => {
    const { stdout: before } = await run("qpdf", ["--check-linearization", report()]).catch((e) => e);
    assert.match(before, /not linearized/);
    await page.getByLabel("Fast web view").check();
    await generate();
    const { stdout } = await run("qpdf", ["--check-linearization", report()]);
    assert.match(stdout, /no linearization errors/);

    await page.locator("#opt-encrypt").check();
    await page.locator("#opt-user-pw").fill("open sesame");
    await generate();
    const { stdout: secured } = await run("qpdf", ["--check-linearization", "--password=open sesame", report()]);
    assert.match(secured, /no linearization errors/);
    const { stdout: shown } = await run("qpdf", ["--show-encryption", "--password=open sesame", report()]);
    assert.match(shown, /R = 6/);
  });
});
