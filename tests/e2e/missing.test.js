// Documents the host no longer holds (it was restarted): Generate refuses to make a smaller
// report without saying so, names them, and offers the ways on: drop them again, load the
// saved set the list came from, or make the report without them knowingly, which the
// result says again. The archive keeps the day's longer copy unless that choice was made.
// The steps build on each other, in one host.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { assertAccessible, generateReport, launchBrowser, newPage, openPage, pageCountOf, screenshot, startHost, writePdfs } from "./support.js";

let host;
let browser;
let page;
let pdfs;

const result = () => page.locator("#result");
const missingRows = () => page.locator("#items > li.missing");

// The answer to a click that generates: the result's text, once the report is made or
// refused. A host started again (or a loaded set) is a new session, which asks before it
// replaces the report this tab published before: the test says yes.
async function answered() {
  const settled = () => result().locator("strong", { hasText: /Report ready|not made|already in the publish folder/ });
  await settled().waitFor({ timeout: 60000 });
  await page.locator("#overlay").waitFor({ state: "hidden" });
  if (/already in the publish folder/.test(await result().textContent())) {
    await result().getByRole("button", { name: "Replace it and generate" }).click();
    await result().locator("strong", { hasText: /Report ready|not made/ }).waitFor({ timeout: 60000 });
    await page.locator("#overlay").waitFor({ state: "hidden" });
  }
  return (await result().textContent()) ?? "";
}

async function generateReplacing() {
  await page.locator("#generate").click();
  return answered();
}

async function archivedPages() {
  const entries = await page.evaluate(async () => (await (await fetch("/archive-list")).json()).entries);
  const board = entries.filter((e) => e.set_name === "Board");
  assert.equal(board.length, 1, "one archived copy of the day");
  return board[0].pages;
}

// The host stops and starts again; the page notices at its next call and marks what it lost.
async function restartHost(lost) {
  await host.halt();
  await page.locator("#generate").click();
  await page.locator("#banner", { hasText: "not answering" }).waitFor();
  await host.resume();
  await page.waitForFunction((n) => document.querySelectorAll("#items > li.missing").length === n, lost, { timeout: 20000 });
  await page.locator("#banner", { hasText: "no longer holds them" }).waitFor({ timeout: 20000 });
}

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
  page = await newPage(browser);
  await openPage(page, `${host.url}/`);
  pdfs = writePdfs(join(host.root, "docs"), { "Alpha.pdf": 3, "Bravo.pdf": 2, "Charlie.pdf": 4 });
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

describe("documents the host no longer holds", () => {
  let fullPages;
  let published;

  test("a saved and generated list, then a restart: the banner names what was lost and offers the saved set", async () => {
    await page.locator("#file-input").setInputFiles(pdfs);
    await page.locator("#items .pages", { hasText: "4 pages" }).waitFor();
    await page.locator("#opt-set-name").fill("Board");
    await page.locator("#show-sets").click();
    await page.locator("#save-set").click();
    await page.locator("#sets-status", { hasText: "Saved “Board”" }).waitFor();
    await page.locator("#sets-close").click();
    assert.match(await generateReport(page), /Report ready/);
    published = await result().locator(".path").first().textContent();
    fullPages = await pageCountOf(published);
    assert.equal(await archivedPages(), fullPages);
    await page.locator("#show-sets").click();
    assert.equal(await page.locator("#sets-status").textContent(), "", "no stale confirmation in the reopened dialog");
    await page.locator("#sets-close").click();

    // Uploaded documents come back only by being dropped again, or from the saved set.
    await restartHost(3);
    const banner = await page.locator("#banner").textContent();
    assert.match(banner, /no longer holds them: Alpha, Bravo, Charlie\./);
    assert.match(banner, /load the saved set “Board” again/);
    await page.locator("#banner").getByRole("button", { name: "Load the saved set “Board”" }).waitFor();
    await assertAccessible(page, "missing-banner");
  });

  test("Generate refuses, naming the missing documents, and nothing is published or archived", async () => {
    await page.locator("#generate").click();
    await result().locator("strong", { hasText: "3 documents of the list are missing" }).waitFor();
    assert.deepEqual(await result().locator(".missing-name").allTextContents(), ["Alpha", "Bravo", "Charlie"]);
    assert.match(await result().textContent(), /Drop each file again .* or load the saved set “Board” again/);
    const buttons = await result().getByRole("button").allTextContents();
    assert.deepEqual(buttons, ["Load the saved set “Board”", "Generate without 3 documents"]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "result-action");
    assert.equal(await page.locator("#overlay").isHidden(), true, "no generation started");
    assert.equal(await pageCountOf(published), fullPages);
    await assertAccessible(page, "missing-refused");
  });

  test("one dropped again takes the refusal away; the next one names only those still missing", async () => {
    await page.locator("#file-input").setInputFiles(pdfs[0]);
    await page.waitForFunction(() => document.querySelectorAll("#items > li.missing").length === 2, null, { timeout: 20000 });
    await result().waitFor({ state: "hidden" });
    await page.locator("#generate").click();
    await result().locator("strong", { hasText: "2 documents of the list are missing" }).waitFor();
    assert.deepEqual(await result().locator(".missing-name").allTextContents(), ["Bravo", "Charlie"]);
  });

  test("made knowingly without them: the result names them again and the archive takes the shorter copy", async () => {
    await result().getByRole("button", { name: "Generate without 2 documents" }).click();
    const text = await answered();
    assert.match(text, /Report ready/);
    assert.match(text, /Made without 2 documents, as you chose: Bravo, Charlie\./);
    const shorter = await pageCountOf(published);
    assert.ok(shorter < fullPages, `${shorter} pages, Alpha's alone`);
    assert.equal(await archivedPages(), shorter);
    assert.equal(await missingRows().count(), 2, "the list still marks them");
    await assertAccessible(page, "missing-made-without");
  });

  test("the saved set restores them all, the banner goes, and the full report is archived again", async () => {
    await page.locator("#banner").getByRole("button", { name: "Load the saved set “Board”" }).click();
    await page.locator("#banner", { hasText: "Loaded “Board”." }).waitFor();
    await page.locator("#items .pages", { hasText: "4 pages" }).waitFor();
    assert.equal(await missingRows().count(), 0);
    assert.doesNotMatch(await page.locator("#banner").textContent(), /no longer holds/, "the note about the lost documents went");
    assert.match(await generateReplacing(), /Report ready/);
    assert.doesNotMatch(await result().textContent(), /Made without/);
    assert.equal(await pageCountOf(published), fullPages);
    assert.equal(await archivedPages(), fullPages);
  });

  test("a shorter report made without that choice leaves the day's longer copy in the archive, and says so", async () => {
    await page.locator("#items > li", { hasText: "Charlie.pdf" }).getByRole("button", { name: /Remove/ }).click();
    const text = await generateReplacing();
    assert.match(text, /Report ready/);
    assert.match(text, new RegExp(`The archive keeps today's earlier copy of this set \\(${fullPages} pages\\)`));
    assert.equal(await archivedPages(), fullPages);
    assert.ok((await pageCountOf(published)) < fullPages, "the published report is the shorter one");
    await screenshot(page, "missing-archive-kept");
    assert.deepEqual(page.problems, []);
  });
});
