// "Preview report": the report a generation would make, built by the host and shown in the
// page before anything is published: its index as it prints, every page in a grid, one page
// larger (a landscape page whole) with Previous and Next, and a click on a document's page
// taking it out of that document's selection. The list shows a title's printed form where
// it differs. The steps build on each other, in one host.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { assertAccessible, launchBrowser, makePdf, newPage, openPage, startHost } from "./support.js";

let host;
let browser;
let page;

const row = (fileName) => page.locator("#items > li").filter({ has: page.locator(".filename", { hasText: fileName }) });
const dialog = () => page.locator("#preview");
const tiles = () => page.locator("#preview-grid > li");
const captions = () => page.locator("#preview-grid .preview-caption").allTextContents();

before(async () => {
  host = await startHost();
  const docs = join(host.root, "docs");
  mkdirSync(docs, { recursive: true });
  writeFileSync(join(docs, "02_CEO_report.pdf"), makePdf("CEO report", 3, { landscape: [2] }));
  writeFileSync(join(docs, "Minutes.pdf"), makePdf("Minutes", 2));
  browser = await launchBrowser();
  page = await newPage(browser);
  await openPage(page, `${host.url}/`);
  await page.locator("#file-input").setInputFiles([join(docs, "02_CEO_report.pdf"), join(docs, "Minutes.pdf")]);
  await row("Minutes.pdf").locator(".pages", { hasText: "2 pages" }).waitFor();
  await row("02_CEO_report.pdf").locator(".pages", { hasText: "3 pages" }).waitFor();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

describe("the preview of the report", () => {
  test("the list shows how a title prints where it differs", async () => {
    await row("02_CEO_report.pdf").locator(".printed-as", { hasText: "Prints as “02 Ceo Report”" }).waitFor();
    assert.equal(await row("Minutes.pdf").locator(".printed-as").isHidden(), true, "Minutes prints as it is typed");
    await row("Minutes.pdf").locator("input.title").fill("board minutes");
    await row("Minutes.pdf").locator(".printed-as", { hasText: "Prints as “Board Minutes”" }).waitFor();
  });

  test("the grid shows every page of the report, the index first, and publishes nothing", async () => {
    await page.getByRole("button", { name: "Preview report" }).click();
    await dialog().waitFor();
    await page.locator("#preview-status", { hasText: "6 pages, the first one the index" }).waitFor({ timeout: 60000 });
    assert.deepEqual(await captions(), [
      "1 · Index",
      "2 · 02 CEO report, page 1",
      "3 · 02 CEO report, page 2",
      "4 · 02 CEO report, page 3",
      "5 · board minutes, page 1",
      "6 · board minutes, page 2",
    ]);
    // The index is the user's own, drawn by the host.
    await page.waitForFunction(() => {
      const img = document.querySelector("#preview-grid img");
      return img.complete && img.naturalWidth > 0;
    });
    assert.equal(await tiles().first().locator(".preview-page").isDisabled(), true, "the index is no document's page");
    assert.deepEqual(readdirSync(host.reports, { withFileTypes: true }).length, 0, "nothing was published");
    await assertAccessible(page, "preview-grid");
  });

  test("a page larger, a landscape one whole, with Previous, Next and the arrow keys", async () => {
    await tiles().nth(2).getByRole("button", { name: "Show page 3 larger" }).click();
    const caption = page.locator("#preview-large-caption");
    assert.equal(await caption.textContent(), "Page 3 of 6: 02 CEO report, page 2");
    await page.waitForFunction(() => {
      const img = document.getElementById("preview-large-image");
      return img.complete && img.naturalWidth > 0;
    });
    // The landscape page lies on its long side and is shown whole inside the window.
    const box = await page.locator("#preview-large-image").evaluate((img) => {
      const r = img.getBoundingClientRect();
      return { wide: img.naturalWidth > img.naturalHeight, top: r.top, bottom: r.bottom, left: r.left, right: r.right, h: innerHeight, w: innerWidth };
    });
    assert.ok(box.wide, "drawn as it prints: landscape");
    assert.ok(box.top >= 0 && box.bottom <= box.h && box.left >= 0 && box.right <= box.w, JSON.stringify(box));
    await assertAccessible(page, "preview-large-landscape");
    await page.getByRole("button", { name: "Next" }).click();
    assert.equal(await caption.textContent(), "Page 4 of 6: 02 CEO report, page 3");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    assert.equal(await caption.textContent(), "Page 2 of 6: 02 CEO report, page 1");
    await page.getByRole("button", { name: "Previous" }).click();
    assert.equal(await caption.textContent(), "Page 1 of 6: Index");
    assert.equal(await page.getByRole("button", { name: "Previous" }).isDisabled(), true);
    await page.getByRole("button", { name: "All pages" }).click();
    await page.locator("#preview-grid").waitFor();
  });

  test("a click on a document's page takes it out of that document's selection, and back", async () => {
    const ceoPage2 = tiles().nth(2).locator(".preview-page");
    await ceoPage2.click();
    assert.equal(await row("02_CEO_report.pdf").locator("input.selection").inputValue(), "1, 3");
    assert.equal(await tiles().nth(2).evaluate((li) => li.classList.contains("out")), true);
    assert.match(await ceoPage2.getAttribute("aria-label"), /taken out, press to put it back/);
    await page.locator("#preview-rebuild").waitFor();
    await assertAccessible(page, "preview-page-taken-out");
    await ceoPage2.click();
    assert.equal(await row("02_CEO_report.pdf").locator("input.selection").inputValue(), "");
    await tiles().nth(3).locator(".preview-page").click();
    await tiles().nth(1).locator(".preview-page").click();
    assert.equal(await row("02_CEO_report.pdf").locator("input.selection").inputValue(), "2");

    // Built again, the report is the list as it is now.
    await page.getByRole("button", { name: "Build the preview again" }).click();
    await page.locator("#preview-status", { hasText: "4 pages" }).waitFor({ timeout: 60000 });
    assert.deepEqual(await captions(), ["1 · Index", "2 · 02 CEO report, page 2", "3 · board minutes, page 1", "4 · board minutes, page 2"]);
    await page.locator("#preview-close").click();
    await row("02_CEO_report.pdf").locator(".pages", { hasText: "3 pages · 1 selected" }).waitFor();
  });

  test("Preview index shows the report's own index in the page, not sample entries in a viewer", async () => {
    const opened = host.opened().length;
    await page.locator("#title-page").getByRole("button", { name: "Preview index" }).click();
    await page.locator("#preview-status", { hasText: "4 pages, the first one the index" }).waitFor({ timeout: 60000 });
    assert.equal(await dialog().isVisible(), true);
    assert.equal((await captions())[0], "1 · Index");
    assert.equal(host.opened().length, opened, "no outside viewer was opened");
    await page.locator("#preview-close").click();
    assert.deepEqual(page.problems, []);
  });
});
