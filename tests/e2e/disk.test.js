// The page and the files on disk: the header counts the pages of the report that lands in
// the publish folder (index pages included), a publish that would replace someone else's
// file asks first, Show in folder opens the report's folder, and documents browsed from disk
// come back with their settings when the host is stopped and started again. The steps build
// on each other, in one host.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { generateReport, launchBrowser, newPage, openPage, pageCountOf, screenshot, startHost, waitUntil, writePdfs } from "./support.js";

let host;
let browser;
let page;
let pdfs;

const rows = () => page.locator("#items > li");
const result = () => page.locator("#result");
// The row of a document, by the title it shows (typed titles are no attribute to select by).
async function row(title) {
  const titles = await rows().evaluateAll((lis) => lis.map((li) => li.querySelector("input.title")?.value ?? null));
  const at = titles.indexOf(title);
  assert.ok(at >= 0, `${title} is in the list`);
  return rows().nth(at);
}

// The documents as the list shows them: title, selection, heading, and whether the host holds it.
async function documents() {
  return page.locator("#items > li").evaluateAll((lis) =>
    lis
      .filter((li) => li.querySelector("input.selection"))
      .map((li) => ({
        title: li.querySelector("input.title").value,
        selection: li.querySelector("input.selection").value,
        heading: li.querySelector("input.heading").value,
        missing: li.classList.contains("missing"),
      })),
  );
}

// The page count of the header once the host has counted the index pages.
async function headerPages() {
  // A change is counted after a short pause; the header is busy until the new count shows.
  const summary = page.locator('#list-summary[aria-busy="false"]', { hasText: "pages in the report" });
  await summary.waitFor();
  const text = await summary.textContent();
  assert.doesNotMatch(text, /at least/);
  return Number.parseInt(/(\d+) pages? in the report/.exec(text)[1], 10);
}

const generate = () => generateReport(page);

async function publishedName() {
  await page.locator('#file-name-preview[aria-busy="false"]', { hasText: "Published as" }).waitFor();
  return (await page.locator("#file-name-preview").textContent()).replace("Published as ", "");
}

describe("the page and the files on disk", () => {
  before(async () => {
    host = await startHost();
    mkdirSync(host.reports, { recursive: true });
    pdfs = writePdfs(join(host.root, "board papers"), { "Alpha.pdf": 3, "Bravo.pdf": 2, "Charlie.pdf": 5 });
    browser = await launchBrowser();
    page = await newPage(browser);
    await openPage(page, `${host.url}/`);
    host.answerDialog(...pdfs);
    await page.getByRole("button", { name: "Browse…", exact: true }).first().click();
    await rows().nth(2).locator(".pages", { hasText: "page" }).waitFor();
    await (await row("Charlie")).locator(".pages", { hasText: "5 pages" }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("the header counts the report's pages: two index pages, duplex blanks and selections", async () => {
    await page.locator("#opt-duplex").check();
    await (await row("Alpha")).locator("input.title").fill("Alpha papers");
    await (await row("Bravo")).locator("input.heading").fill("Finance");
    await (await row("Charlie")).locator("input.selection").fill("2-4");
    // Enough agenda items, each with a description, to need a second index page.
    for (let i = 1; i <= 16; i++) {
      await page.locator("#add-agenda").click();
      const agenda = rows().last();
      await agenda.locator(".agenda-name").fill(`Agenda item ${i}`);
      await agenda.locator(".agenda-description").fill("To receive and consider the report of the committee and to resolve on its recommendations.");
    }
    const header = await headerPages();
    // Alpha 3 and a blank, Bravo 2, Charlie 2-4: nine document pages, then the index pages.
    assert.ok(header >= 11, `the header counts two index pages or more: ${header}`);
    await page.locator("#opt-set-name").fill("Disk");
    const text = await generate();
    assert.match(text, /Report ready/);
    assert.doesNotMatch(text, /replaced/);
    const file = await result().locator(".path").first().textContent();
    assert.equal(await pageCountOf(file), header);
    await screenshot(page, "disk-header-count-is-the-reports");

    await page.getByRole("button", { name: "Show in folder" }).click();
    await waitUntil(() => host.opened().includes(host.reports), "the folder to be opened");
    assert.equal(host.opened().at(-1), host.reports, `opened: ${host.opened().join(", ")}`);
  });

  test("a file of that name that this session did not make is replaced only once the user says so", async () => {
    await page.locator("#opt-set-name").fill("Colleague");
    const name = await publishedName();
    const target = join(host.reports, name);
    writeFileSync(target, "a colleague's report");
    let text = await generate();
    assert.match(text, /A file of that name is already in the publish folder/);
    assert.match(text, new RegExp(name.replace(/[.]/g, "\\.")));
    assert.equal(readFileSync(target, "utf8"), "a colleague's report", "nothing was written yet");
    await screenshot(page, "disk-replace-warning");

    // Another name: the question is gone.
    await page.locator("#opt-set-name").fill("Colleague 2");
    await result().waitFor({ state: "hidden" });
    await page.locator("#opt-set-name").fill("Colleague");
    await publishedName();
    text = await generate();
    assert.match(text, /already in the publish folder/);
    await page.getByRole("button", { name: "Replace it and generate" }).click();
    await page.locator("#result", { hasText: "Report ready" }).waitFor({ timeout: 60000 });
    await page.locator("#overlay").waitFor({ state: "hidden" });
    assert.match(await result().textContent(), /replaced the earlier file/);
    assert.ok(readFileSync(target).subarray(0, 5).toString() === "%PDF-", "the report replaced it");
    await screenshot(page, "disk-replaced");

    // The session's own report is replaced without a question.
    text = await generate();
    assert.match(text, /Report ready/);
    assert.match(text, /replaced the earlier file/);
  });

  test("a host stopped and started again: the page reconnects and the browsed documents are back with their settings", async () => {
    // An uploaded document between them, which can only come back by being dropped again.
    const [delta] = writePdfs(join(host.root, "uploads"), { "Delta.pdf": 1 });
    await page.locator("#file-input").setInputFiles(delta);
    await page.locator("#items .filename", { hasText: "Delta.pdf" }).waitFor();
    await (await row("Delta")).locator(".pages", { hasText: "1 page" }).waitFor();
    await (await row("Delta")).locator(".handle").focus();
    await page.keyboard.press("Home");
    const before = await documents();
    const order = await rows().evaluateAll((lis) => lis.map((li) => li.querySelector("input.title")?.value ?? li.querySelector(".agenda-name").value));
    const header = await headerPages();

    await host.halt();
    // The page learns that the host is gone at its next call.
    await page.getByRole("button", { name: "Show in folder" }).click();
    await page.locator("#banner", { hasText: "not answering" }).waitFor();
    await host.resume();
    await page.locator("#items > li.missing").first().waitFor({ timeout: 60000 });
    assert.equal(await page.locator("meta[name=quillmark-token]").getAttribute("content"), host.secret);
    // The browsed documents are added again from their files; the uploaded one waits.
    await page.waitForFunction(() => document.querySelectorAll("#items > li.missing").length === 1, null, { timeout: 60000 });
    await (await row("Charlie")).locator(".pages", { hasText: "5 pages · 3 selected" }).waitFor();
    const back = await documents();
    assert.deepEqual(
      back,
      before.map((d) => ({ ...d, missing: d.title === "Delta" })),
    );
    assert.deepEqual(
      await rows().evaluateAll((lis) => lis.map((li) => li.querySelector("input.title")?.value ?? li.querySelector(".agenda-name").value)),
      order,
    );
    assert.match(await page.locator("#banner").textContent(), /drop each file again/);
    await screenshot(page, "disk-restored-after-restart");

    // The new host holds them with their titles: the report has their pages, and the header
    // (without the document still to drop) is its length.
    await page.locator("#opt-set-name").fill("After restart");
    const now = await headerPages();
    assert.ok(now < header, "Delta's page is not in the report");
    const text = await generate();
    assert.match(text, /Report ready/);
    assert.equal(await pageCountOf(await result().locator(".path").first().textContent()), now);
    assert.deepEqual(page.problems, []);
  });
});
