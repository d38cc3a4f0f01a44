// What changed since a set's last pack, in the page: generated once, a file saved again and
// a paper added, the page lists them before generating and the report marks them.
import assert from "node:assert/strict";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { generateReport, launchBrowser, makePdf, newPage, openPage, pageTexts, screenshot, startHost, writePdfs } from "./support.js";

let host;
let browser;
let page;
let docs;

const rows = () => page.locator("#items > li");

async function browse(...files) {
  const before = await rows().count();
  host.answerDialog(...files);
  await page.getByRole("button", { name: "Browse…", exact: true }).first().click();
  await rows().nth(before + files.length - 1).locator(".pages", { hasText: "page" }).waitFor();
}

// The published report's file and the text of its index page (its strings' octal escapes
// of brackets read back).
async function generated() {
  assert.match(await generateReport(page), /Report ready/);
  const file = await page.locator("#result .path").first().textContent();
  const index = (await pageTexts(file))[0].replace(/\\050/g, "(").replace(/\\051/g, ")");
  return { file, index };
}

describe("what changed since the last pack", () => {
  before(async () => {
    host = await startHost();
    mkdirSync(host.reports, { recursive: true });
    docs = join(host.root, "board papers");
    browser = await launchBrowser();
    page = await newPage(browser);
    await openPage(page, `${host.url}/`);
    await browse(...writePdfs(docs, { "Minutes.pdf": 1, "Budget.pdf": 2 }));
    await page.locator("#opt-set-name").fill("Q1 Board");
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("the first pack of a set marks nothing; the next lists and marks the changed and new papers", async () => {
    const box = page.getByLabel("Mark what changed since the set's last report");
    assert.equal(await box.isChecked(), true, "on by default");
    const first = await generated();
    assert.equal(await page.locator("#changes-since").isHidden(), true);
    assert.doesNotMatch(first.index, /\(updated\)|\(new\)/);

    const minutes = join(docs, "Minutes.pdf");
    writeFileSync(minutes, makePdf("Minutes again", 2));
    const later = new Date(Date.now() + 120000);
    utimesSync(minutes, later, later);
    await browse(...writePdfs(docs, { "Risks.pdf": 1 }));
    const second = await generated();
    const listed = page.locator("#changes-since");
    await listed.waitFor();
    assert.match(await listed.locator("p").textContent(), /^Changed since \d{4}-\d{2}-\d{2}$/);
    assert.deepEqual(await listed.locator("li").allTextContents(), ["Minutes (updated)", "Risks (new)"]);
    await screenshot(page, "changes-since");
    assert.match(second.index, /Minutes \(updated\)/);
    assert.match(second.index, /Risks \(new\)/);
    assert.doesNotMatch(second.index, /Budget \(/);

    // Turned off, the same change is neither listed nor marked.
    writeFileSync(join(docs, "Budget.pdf"), makePdf("Budget again", 3));
    const latest = new Date(Date.now() + 240000);
    utimesSync(join(docs, "Budget.pdf"), latest, latest);
    await box.uncheck();
    const third = await generated();
    assert.equal(await listed.isHidden(), true);
    assert.doesNotMatch(third.index, /\(updated\)|\(new\)/);
  });
});
