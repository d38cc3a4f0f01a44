// What the page tells the user must be true: a protection without a password, a field out
// of range, a publish that failed and a report's length are said as they are, and the
// host's comings and goings (a closed tab, a host stopped and started again) lose nothing
// the page can bring back. The steps build on each other, in one host.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { generateReport, launchBrowser, newPage, newTab, openPage, pageCountOf, screenshot, startHost, waitUntil, writePdfs } from "./support.js";

let host;
let browser;
let page;
let pdfs;

const rows = () => page.locator("#items > li");
const result = () => page.locator("#result");

async function titles() {
  return rows().evaluateAll((lis) => lis.map((li) => li.querySelector("input.title").value));
}

async function row(title) {
  const at = (await titles()).indexOf(title);
  assert.ok(at >= 0, `${title} is in the list`);
  return rows().nth(at);
}

const generate = () => generateReport(page);

const published = () => (existsSync(host.reports) ? readdirSync(host.reports) : []);

describe("a page the user can trust", () => {
  before(async () => {
    host = await startHost();
    mkdirSync(host.reports, { recursive: true });
    pdfs = writePdfs(join(host.root, "docs"), { "Alpha.pdf": 3, "Bravo.pdf": 2, "Charlie.pdf": 5, "Delta.pdf": 1 });
    browser = await launchBrowser();
    page = await newPage(browser);
    await openPage(page, `${host.url}/`);
    await page.locator("#file-input").setInputFiles(pdfs);
    await rows().nth(3).locator(".pages", { hasText: "page" }).waitFor();
    await (await row("Delta")).locator(".pages", { hasText: "1 page" }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("protection ticked without a password is refused before generating, and the warning goes once a password is typed", async () => {
    await page.locator("#opt-encrypt").check();
    const text = await generate();
    assert.match(text, /would not be protected/);
    assert.ok(await page.locator("#opt-user-pw").evaluate((el) => el === document.activeElement), "focus is on the password");
    assert.deepEqual(published(), [], "nothing was made");
    await screenshot(page, "trust-protection-without-password");
    await page.locator("#opt-user-pw").fill("s3cret");
    await result().waitFor({ state: "hidden" });
  });

  test("a reload, which drops the passwords, clears the protection and says so", async () => {
    await openPage(page);
    assert.equal(await page.locator("#opt-encrypt").isChecked(), false);
    assert.equal(await page.locator("#opt-user-pw").inputValue(), "");
    assert.match(await page.locator("#security-note").textContent(), /Protection was turned off/);
    assert.equal(await page.locator("#security-note").isVisible(), true);
    await screenshot(page, "trust-protection-cleared-by-reload");
    await page.locator("#opt-encrypt").check();
    assert.equal(await page.locator("#security-note").isHidden(), true);
    await page.locator("#opt-encrypt").uncheck();
  });

  test("a font size out of range is refused in the field, counted on Generate and never kept", async () => {
    await page.locator("#opt-pg-format").selectOption("Page # of ##");
    await page.locator("#opt-pg-size").fill("40");
    assert.equal(await page.locator("#opt-pg-size-error").textContent(), "Type a size from 6 to 24 points.");
    assert.equal(await page.locator("#generate").textContent(), "Generate report (1 field to fix)");
    const kept = await page.evaluate(() => JSON.parse(sessionStorage.getItem("quillmark.report.v1")).options.pg_font_size);
    assert.notEqual(kept, 40);
    const text = await generate();
    assert.match(text, /One field needs fixing/);
    assert.deepEqual(published(), []);
    await screenshot(page, "trust-font-size-out-of-range");
    await page.locator("#opt-pg-size").fill("10");
    assert.equal(await page.locator("#opt-pg-size-error").isHidden(), true);
    assert.equal(await page.locator("#generate").textContent(), "Generate report");
    await result().waitFor({ state: "hidden" });
  });

  test("an error panel goes as soon as the document it is about is removed", async () => {
    await (await row("Delta")).locator("input.selection").fill("3");
    assert.match(await (await row("Delta")).locator(".pages").textContent(), /selection to fix/);
    const text = await generate();
    assert.match(text, /This PDF does not contain page 3\./);
    await screenshot(page, "trust-error-panel");
    await page.getByRole("button", { name: "Remove Delta" }).click();
    await result().waitFor({ state: "hidden" });
    assert.deepEqual(await titles(), ["Alpha", "Bravo", "Charlie"]);
  });

  test("Remove and Clear all can be undone, and the host still holds what came back", async () => {
    await page.getByRole("button", { name: "Remove Bravo" }).click();
    assert.deepEqual(await titles(), ["Alpha", "Charlie"]);
    await page.locator("#toast", { hasText: "“Bravo” was removed." }).waitFor();
    await screenshot(page, "trust-undo-toast");
    await page.getByRole("button", { name: "Undo" }).click();
    assert.deepEqual(await titles(), ["Alpha", "Bravo", "Charlie"]);
    assert.equal(await page.locator("#toast").isHidden(), true);

    await page.getByRole("button", { name: "Clear all" }).click();
    assert.equal(await rows().count(), 0);
    await page.getByRole("button", { name: "Undo" }).click();
    assert.deepEqual(await titles(), ["Alpha", "Bravo", "Charlie"]);
    // The report made next (below) has Bravo's pages: the host kept it.
  });

  test("a publish into a folder that cannot be written is shown as not published", async () => {
    const blocker = join(host.root, "not-a-folder");
    writeFileSync(blocker, "a file where the folder should be");
    await page.locator("#opt-publish").fill(join(blocker, "Reports"));
    const text = await generate();
    assert.match(text, /The report was made but not published/);
    assert.match(text, /not-a-folder/);
    assert.doesNotMatch(text, /Report ready/);
    assert.equal(await page.getByRole("button", { name: "Open report" }).isVisible(), true);
    // The copy that does exist is named, whole and readable, and its path can be copied.
    assert.match(text, /The report that exists is this copy:/);
    const kept = await result().locator(".path").last().textContent();
    const summary = await page.locator("#list-summary", { hasText: / pages in the report$/ }).textContent();
    assert.equal(await pageCountOf(kept), Number(/(\d+) pages in the report/.exec(summary)[1]));
    assert.equal(await page.getByRole("button", { name: "Copy path" }).isVisible(), true);
    await screenshot(page, "trust-publish-failed");
    await page.locator("#opt-publish").fill(host.reports);
  });

  test("the header's page count is the report's, with selections and duplex blanks", async () => {
    await page.locator("#opt-duplex").check();
    await (await row("Charlie")).locator("input.selection").fill("2-4");
    // The index page, Alpha 3 and a blank, Bravo 2, Charlie 2-4 (the last document has no blank).
    await page.locator("#list-summary", { hasText: "3 documents, 10 pages in the report" }).waitFor();
    await page.locator("#opt-set-name").fill("Trust");
    const text = await generate();
    assert.match(text, /Report ready/);
    const file = await result().locator(".path").textContent();
    assert.equal(await pageCountOf(file), 10);
    assert.equal(await page.getByRole("button", { name: "Copy path" }).isVisible(), true);
    await screenshot(page, "trust-report-ready");
  });

  test("closing one of two tabs leaves the host running for the other", async () => {
    const other = await newTab(page);
    await openPage(other, `${host.url}/`);
    const heard = "goodbye — shutting down";
    const goodbyes = () => host.log().split(heard).length - 1;
    const before = goodbyes();
    await other.close({ runBeforeUnload: true });
    // The goodbye starts the grace; the tab still open beats within it, which ends it. The
    // last goodbye heard must be followed by such a beat, or the host would still go.
    await waitUntil(() => goodbyes() > before, "the goodbye to be heard");
    await waitUntil(
      () => host.log().slice(host.log().lastIndexOf(heard)).includes("a page still beats — staying"),
      "the open tab's beat to keep the host",
    );
    assert.equal(host.running(), true, `the host still runs:\n${host.log()}`);
  });

  test("a host that went away: the page says so, keeps the list and reconnects to the next one", async () => {
    await host.halt();
    await page.locator("#generate").click();
    await page.locator("#banner", { hasText: "not answering" }).waitFor();
    assert.deepEqual(await titles(), ["Alpha", "Bravo", "Charlie"]);
    await screenshot(page, "trust-host-gone");

    await host.resume();
    await page.locator("#items > li.missing").nth(2).waitFor({ timeout: 60000 });
    assert.equal(await page.locator("meta[name=quillmark-token]").getAttribute("content"), host.secret);
    assert.match(await page.locator("#banner").textContent(), /drop each file again/);
    assert.doesNotMatch(await page.locator("#banner").textContent(), /not answering/);
    assert.equal(await result().isHidden(), true, "the not-answering result went with its cause");
    await screenshot(page, "trust-host-back");
  });

  test("a file dropped again restores its row in place with its settings", async () => {
    await page.locator("#file-input").setInputFiles(pdfs[2]);
    await page.locator("#add-status:empty").waitFor({ state: "attached" });
    await page.locator("#items > li:not(.missing)").first().waitFor();
    const charlie = await row("Charlie");
    await charlie.locator(".pages", { hasText: "5 pages · 3 selected" }).waitFor();
    assert.equal(await charlie.evaluate((li) => li.classList.contains("missing")), false);
    assert.equal(await page.locator("#items > li.missing").count(), 2);
    assert.equal(await charlie.locator("input.selection").inputValue(), "2-4");
    assert.deepEqual(await titles(), ["Alpha", "Bravo", "Charlie"]);
    await screenshot(page, "trust-restored-by-drop");
  });

  test("a damaged PDF is named in the user's words, with the detail folded", async () => {
    await page.locator("#file-input").setInputFiles({ name: "Minutes.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4\nnot really\n") });
    const notice = page.locator("#file-errors li", { hasText: "Minutes.pdf" });
    await notice.waitFor({ timeout: 30000 }).catch(async () => assert.fail(await page.locator("#file-errors").innerText()));
    assert.match(await notice.textContent(), /This PDF is damaged and could not be read \(Minutes\.pdf\)\./);
    assert.equal(await notice.locator("details").count(), 1);
    await screenshot(page, "trust-damaged-pdf");
    assert.doesNotMatch(await page.locator("body").innerText(), /server/i);
    assert.deepEqual(page.problems, []);
  });

  test("the same file twice is flagged, Sort by file name puts numbered papers in order, and the list folds to one line a row", async () => {
    const [audit, budget] = writePdfs(join(host.root, "more"), { "10_Audit.pdf": 1, "2_Budget.pdf": 1 });
    await page.locator("#file-input").setInputFiles([audit, budget, pdfs[2]]);
    await rows().nth(5).waitFor();
    await page.locator("#items .pages", { hasText: "Counting" }).waitFor({ state: "detached" });
    assert.equal(await page.locator("#items .twice-note:visible").count(), 2, "both Charlie rows");
    await page.getByRole("button", { name: "Sort by file name" }).click();
    const names = await page.locator("#items .filename").allTextContents();
    assert.deepEqual(names, ["2_Budget.pdf", "10_Audit.pdf", "Alpha.pdf", "Bravo.pdf", "Charlie.pdf", "Charlie.pdf"]);
    await page.getByRole("button", { name: "Compact list" }).click();
    assert.equal(await page.locator("#items > li").first().locator(".item-fields").isHidden(), true);
    await screenshot(page, "trust-compact-sorted");
    await page.getByRole("button", { name: "Compact list" }).click();
    assert.equal(await page.locator("#items > li").first().locator(".item-fields").isVisible(), true);
    assert.deepEqual(page.problems, []);
  });
});
