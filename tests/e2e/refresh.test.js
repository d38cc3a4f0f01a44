// A document added from disk whose file changed is read again when the report is made: the
// progress says so, and afterwards its row, its page pictures, the header's total and the
// checks of its selection follow the new PDF, with the page count the host gave.
import assert from "node:assert/strict";
import { utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { assertAccessible, launchBrowser, makePdf, newPage, openPage, pageCountOf, sleep, startHost, writePdfs } from "./support.js";

let host;
let browser;
let page;
let minutes;

const row = () => page.locator("#items > li", { hasText: "Minutes.pdf" });
const result = () => page.locator("#result");

// The header's page count once the host has counted the index pages.
async function headerPages() {
  await sleep(700);
  const summary = page.locator("#list-summary", { hasText: "pages in the report" });
  await summary.waitFor();
  return Number.parseInt(/(\d+) pages? in the report/.exec(await summary.textContent())[1], 10);
}

before(async () => {
  host = await startHost();
  [minutes] = writePdfs(join(host.root, "papers"), { "Minutes.pdf": 3 });
  browser = await launchBrowser();
  page = await newPage(browser);
  await openPage(page, `${host.url}/`);
  host.answerDialog(minutes);
  await page.getByRole("button", { name: "Browse…", exact: true }).first().click();
  await row().locator(".pages", { hasText: "3 pages" }).waitFor();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

describe("a document refreshed from disk", () => {
  test("the progress names the refresh, and the list follows the new PDF", async () => {
    assert.equal(await row().locator(".thumb").count(), 3);
    const before = await headerPages();
    // The file grows by two pages, written later than the host read it.
    writeFileSync(minutes, makePdf("Minutes, second draft", 5));
    const later = new Date(Date.now() + 10000);
    utimesSync(minutes, later, later);
    await row().locator("input.selection").fill("4-5");
    await page.locator("#generate-label", { hasText: "1 field to fix" }).waitFor();
    await row().locator("input.selection").fill("");

    host.hold("generate.refresh");
    await page.locator("#generate").click();
    await host.reached("generate.refresh");
    await page.locator("#overlay-step", { hasText: "Refreshing 1 document from disk" }).waitFor();
    await assertAccessible(page, "refresh-progress");
    host.release("generate.refresh");
    await result().locator("strong", { hasText: "Report ready" }).waitFor({ timeout: 60000 });
    await page.locator("#overlay").waitFor({ state: "hidden" });

    await row().locator(".pages", { hasText: "5 pages" }).waitFor();
    assert.equal(await row().locator(".thumb").count(), 5);
    const sources = await row().locator(".thumb img").evaluateAll((imgs) => imgs.map((img) => new URL(img.src).searchParams.get("revision")));
    assert.deepEqual(sources, ["1", "1", "1", "1", "1"], "every picture is of the new PDF");
    const header = await headerPages();
    assert.equal(header, before + 2);
    assert.equal(await pageCountOf(await result().locator(".path").first().textContent()), header);
    // The larger view counts the new pages too.
    await row().locator(".thumb").nth(4).click();
    assert.match(await page.locator("#page-view-title").textContent(), /page 5 of 5/);
    await page.locator("#page-view-close").click();
    // A selection of the new pages is no longer refused.
    await row().locator("input.selection").fill("4-5");
    await page.locator("#generate-label", { hasText: /^Generate report$/ }).waitFor();
    await assertAccessible(page, "refresh-followed");

    // A reload asks the host again and keeps the new count and pictures.
    await openPage(page);
    await row().locator(".pages", { hasText: "5 pages · 2 selected" }).waitFor();
    assert.equal(await row().locator(".thumb").count(), 5);
    assert.deepEqual(page.problems, []);
  });
});
