// A wide workbook in the page: fitted to the page width by default, cut column by column
// once "Fit each sheet to the page width" is unticked, the choice kept by a saved set.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launchBrowser, makeXlsx, newPage, openPage, saveSetAndLoadInNewPage, screenshot, startHost } from "./support.js";

let host;
let browser;
let page;

const row = () => page.locator("#items > li").filter({ has: page.locator(".filename", { hasText: "Grid.xlsx" }) });

// The page count the row shows once it has one.
async function pagesShown() {
  const text = await row().locator(".pages", { hasText: /\d+ pages?/ }).textContent();
  return Number.parseInt(text.match(/(\d+) page/)[1], 10);
}

describe("a workbook fitted to the page width", () => {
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

  test("a 30-column sheet prints one page wide until the fitting is unticked, and a set keeps it", async () => {
    const docs = join(host.root, "docs");
    mkdirSync(docs, { recursive: true });
    const grid = Array.from({ length: 60 }, (_, r) => Array.from({ length: 30 }, (_, c) => `R${r + 1}C${c + 1}`));
    const file = join(docs, "Grid.xlsx");
    writeFileSync(file, makeXlsx([["Grid", null, grid]]));
    await page.locator("#file-input").setInputFiles([file]);
    await row().waitFor({ timeout: 120000 });
    const fitted = await pagesShown();

    await row().getByRole("button", { name: "Sheets" }).click();
    const dialog = page.locator("#sheets");
    const fit = dialog.getByLabel("Fit each sheet to the page width");
    assert.equal(await fit.isChecked(), true, "on by default");
    await fit.uncheck();
    await screenshot(page, "sheets-fit");
    await dialog.getByRole("button", { name: "Apply" }).click();
    await dialog.waitFor({ state: "hidden", timeout: 120000 });
    await row().locator(".pages", { hasText: new RegExp(`^(?!${fitted} page)\\d+ pages`) }).waitFor({ timeout: 120000 });
    const cut = await pagesShown();
    assert.ok(cut > fitted, `cut column by column: ${cut} pages against ${fitted}`);

    const second = await saveSetAndLoadInNewPage(browser, page, host, "Wide");
    const loaded = second.locator("#items > li").filter({ has: second.locator(".filename", { hasText: "Grid.xlsx" }) });
    await loaded.locator(".pages", { hasText: `${cut} pages` }).waitFor({ timeout: 120000 });
    await loaded.getByRole("button", { name: "Sheets" }).click();
    const loadedFit = second.locator("#sheets").getByLabel("Fit each sheet to the page width");
    assert.equal(await loadedFit.isChecked(), false, "the set kept the choice");
  });
});
