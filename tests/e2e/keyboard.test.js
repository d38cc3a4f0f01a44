// Travelling the page by keyboard: skip links to the list, the options, the title page and
// Generate, landmarks named for each, a row moved to a typed position (Enter there moves it
// and starts nothing), and title-line controls under visible names with a field wide
// enough for a title.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { assertAccessible, launchBrowser, newPage, openPage, startHost, writePdfs } from "./support.js";

let host;
let browser;
let page;

const titles = () => page.locator("#items > li input.title").evaluateAll((inputs) => inputs.map((i) => i.value));
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    return { id: el.id, cls: el.className, inOptions: !!el.closest("#options"), inTitle: !!el.closest("#title-page"), inList: !!el.closest("#items") };
  });

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
  page = await newPage(browser);
  await openPage(page, `${host.url}/`);
  await page.locator("#file-input").setInputFiles(writePdfs(join(host.root, "docs"), { "Alpha.pdf": 1, "Bravo.pdf": 1, "Charlie.pdf": 1, "Delta.pdf": 1 }));
  await page.locator("#items > li").nth(3).locator(".pages", { hasText: "1 page" }).waitFor();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

describe("keyboard travel", () => {
  test("the first Tab reaches the skip links, each taking the focus to its part", async () => {
    await page.locator("body").focus();
    await page.keyboard.press("Tab");
    const first = page.getByRole("link", { name: "Skip to the report contents" });
    assert.equal(await first.evaluate((a) => a === document.activeElement), true);
    assert.ok((await first.boundingBox()).x >= 0, "a focused skip link is in sight");
    await assertAccessible(page, "keyboard-skip-link");

    const cases = [
      ["Skip to the report options", (f) => f.inOptions],
      ["Skip to the title page", (f) => f.inTitle],
      ["Skip to Generate report", (f) => f.id === "generate"],
      ["Skip to the report contents", (f) => f.inList && /handle/.test(f.cls)],
    ];
    for (const [name, reached] of cases) {
      await page.getByRole("link", { name }).focus();
      await page.keyboard.press("Enter");
      assert.ok(reached(await focused()), `${name}: ${JSON.stringify(await focused())}`);
    }
    for (const [role, name] of [
      ["region", "Report contents"],
      ["complementary", "Report options"],
      ["region", "Title page"],
      ["region", "Generate"],
      ["navigation", "Skip to"],
    ]) {
      assert.equal(await page.getByRole(role, { name, exact: true }).count(), 1, `${role} ${name}`);
    }
  });

  test("a row moves to the position typed in its number field; Enter there generates nothing", async () => {
    const delta = page.getByRole("textbox", { name: /^Position of Delta/ });
    assert.equal(await delta.inputValue(), "4");
    await delta.fill("1");
    await delta.press("Enter");
    assert.deepEqual(await titles(), ["Delta", "Alpha", "Bravo", "Charlie"]);
    assert.equal(await page.getByRole("textbox", { name: /^Position of Delta/ }).evaluate((i) => i === document.activeElement), true);
    assert.equal(await page.locator("#result").isHidden(), true, "no generation started");
    assert.equal(await page.locator("#overlay").isHidden(), true);
    // Past the end is the last place; what is no number puts the number back.
    const alpha = page.getByRole("textbox", { name: /^Position of Alpha/ });
    await alpha.fill("99");
    await alpha.press("Enter");
    assert.deepEqual(await titles(), ["Delta", "Bravo", "Charlie", "Alpha"]);
    const bravo = page.getByRole("textbox", { name: /^Position of Bravo/ });
    await bravo.fill("x");
    await bravo.press("Tab");
    assert.equal(await bravo.inputValue(), "2");
    assert.equal(await page.locator("#move-status").textContent(), "Alpha: position 4 of 4");
  });

  test("a title line's controls are named where they are seen, and its text field fits a title", async () => {
    await page.getByRole("button", { name: "Add line" }).click();
    const line = page.locator("#title-lines .title-line").first();
    for (const name of ["Text", "Font", "Size", "Bold", "Italic", "Shown on"]) {
      const caption = line.locator(".title-field > span", { hasText: new RegExp(`^${name}$`) });
      assert.equal(await caption.isVisible(), true, `${name} is written beside its control`);
    }
    assert.equal(await page.getByRole("checkbox", { name: "Bold, line 1" }).isChecked(), true);
    const text = page.getByRole("textbox", { name: "Text, line 1" });
    await text.fill("Quarterly Board Meeting of the Directors {month} {year}");
    const width = (await text.boundingBox()).width;
    assert.ok(width >= 280, `the text field is ${width} px wide`);
    await assertAccessible(page, "keyboard-title-line");
    assert.deepEqual(page.problems, []);
  });
});
