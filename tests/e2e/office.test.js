// Word and Excel documents in the page: a .docx and a .xlsx uploaded, converted by the
// host's LibreOffice, the workbook's sheets chosen again, and a report generated from them;
// then the list saved as a set and loaded into a new tab from the set's conversions.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { assertAccessible, launchBrowser, makeDocx, makeXlsx, needRoutes, newPage, openPage, pageCountOf, pageTexts, saveSetAndLoadInNewPage, screenshot, startHost } from "./support.js";

let host;
let browser;
let page;

const rows = () => page.locator("#items > li");
const row = (fileName) => rows().filter({ has: page.locator(".filename", { hasText: fileName }) });

describe("Word and Excel documents", () => {
  before(async () => {
    host = await startHost();
    mkdirSync(host.reports, { recursive: true });
    browser = await launchBrowser();
    page = await newPage(browser);
    await openPage(page, `${host.url}/`);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("a .docx and a .xlsx are converted, the workbook's sheets chosen, and the report generated", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/reconv-excel", "/generate"]))) return;
    const docs = join(host.root, "docs");
    mkdirSync(docs, { recursive: true });
    const minutes = join(docs, "Board_Minutes.docx");
    const budget = join(docs, "Budget.xlsx");
    writeFileSync(minutes, makeDocx(["Minutes page one", "Minutes page two"]));
    writeFileSync(budget, makeXlsx([["Summary", "Summary sheet"], ["Detail", "Detail sheet"], ["Notes", "Notes sheet"]]));

    await page.locator("#file-input").setInputFiles([minutes, budget]);
    await rows().nth(1).waitFor({ timeout: 120000 });
    assert.equal(await row("Board_Minutes.docx").locator(".badge").textContent(), "Word");
    assert.equal(await row("Budget.xlsx").locator(".badge").textContent(), "Excel");
    await row("Board_Minutes.docx").locator(".pages", { hasText: "2 pages" }).waitFor();
    await row("Budget.xlsx").locator(".pages", { hasText: "1 page" }).waitFor();
    assert.equal(await row("Board_Minutes.docx").locator(".act-sheets").isHidden(), true, "only workbooks choose sheets");
    assert.equal(await page.locator("#file-errors > li").count(), 0, "no file was refused");

    // A workbook of several sheets says plainly that only its first goes in, until its sheets are chosen.
    assert.equal(await row("Budget.xlsx").locator(".sheets-in").textContent(), "1 of 3 sheets: Summary");
    assert.equal(
      await row("Budget.xlsx").locator(".sheet-note-text").textContent(),
      "Only its first sheet, Summary, goes into the report: the workbook has 3 sheets.",
    );
    assert.equal(await row("Board_Minutes.docx").locator(".sheets-in").isHidden(), true);
    await assertAccessible(page, "office-first-sheet-only");

    // The first sheet is ticked; Notes as well converts the workbook again: two pages.
    await row("Budget.xlsx").getByRole("button", { name: "Choose the sheets of Budget" }).click();
    const dialog = page.locator("#sheets");
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel("Summary").isChecked(), true);
    assert.equal(await dialog.getByLabel("Detail").isChecked(), false);
    await dialog.getByLabel("Notes").check();
    await screenshot(page, "office-sheets");
    await dialog.getByRole("button", { name: "Apply" }).click();
    await dialog.waitFor({ state: "hidden", timeout: 120000 });
    await row("Budget.xlsx").locator(".pages", { hasText: "2 pages" }).waitFor();
    assert.equal(await row("Budget.xlsx").locator(".sheets-in").textContent(), "2 of 3 sheets: Summary, Notes");
    assert.equal(await row("Budget.xlsx").locator(".sheet-note").isHidden(), true, "the choice is made");

    await page.getByRole("button", { name: "Generate report" }).click();
    const result = page.locator("#result");
    await result.waitFor({ state: "visible", timeout: 120000 });
    assert.match(await result.textContent(), /Report ready/);
    const published = await result.locator(".path").textContent();
    assert.ok(existsSync(published), published);
    // Two pages of minutes, then the workbook's two chosen sheets, each footer naming its
    // source (the sheets' own text is checked by the service's tests, which read it back).
    const footers = (await pageTexts(published)).map((text) => text.match(/\S+\.(docx|xlsx)/)?.[0]);
    assert.deepEqual(footers.slice(-4), ["Board_Minutes.docx", "Board_Minutes.docx", "Budget.xlsx", "Budget.xlsx"]);
    assert.equal(await pageCountOf(published), footers.length);
    await screenshot(page, "office-report-ready");
  });

  test("a saved set loads in a new tab from its conversions, with the workbook's sheet choice", async (t) => {
    if (!(await needRoutes(t, host, ["/save-set", "/load-set"]))) return;
    const second = await saveSetAndLoadInNewPage(browser, page, host, "Office Pack");
    assert.equal(
      await second.locator("#sets-status").textContent(),
      "Loaded “Office Pack”. Its Word or Excel document came from its saved conversion.",
    );
    const loaded = (name) => second.locator("#items > li").filter({ has: second.locator(".filename", { hasText: name }) });
    await loaded("Budget.xlsx").locator(".pages", { hasText: "2 pages" }).waitFor();
    assert.equal(await loaded("Budget.xlsx").locator(".sheets-in").textContent(), "2 of 3 sheets: Summary, Notes");
    await loaded("Budget.xlsx").getByRole("button", { name: /^Sheets of/ }).click();
    const dialog = second.locator("#sheets");
    await dialog.waitFor();
    assert.deepEqual(
      await Promise.all(["Summary", "Detail", "Notes"].map((name) => dialog.getByLabel(name).isChecked())),
      [true, false, true],
    );
    await screenshot(second, "office-set-loaded");
    assert.deepEqual(second.problems, []);
  });
});
