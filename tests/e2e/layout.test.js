// The page's frame at a laptop's 1366 × 768: the connection banner pushes nothing out of
// sight and leaves no blank band, the Sets and Archive tables fit with every column named,
// and the setup of a saved set is confirmed where it stays in view.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { assertAccessible, generateReport, launchBrowser, openPage, startHost, waitUntil, writePdfs } from "./support.js";

let host;
let browser;
let page;

const LONG_SET = "Audit and Risk Committee of the Board, quarterly pack for the directors and the external auditors";

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  page = await context.newPage();
  page.problems = [];
  page.on("pageerror", (err) => page.problems.push(err.message));
  await openPage(page, `${host.url}/`);
  await page.locator("#file-input").setInputFiles(writePdfs(join(host.root, "docs"), { "Alpha.pdf": 2, "Bravo.pdf": 3, "Charlie.pdf": 1, "Delta.pdf": 2 }));
  await page.locator("#items > li").nth(3).locator(".pages", { hasText: "page" }).waitFor();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

// Where the frame's parts are on the screen.
const frame = () =>
  page.evaluate(() => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    return {
      headerTop: box(".topbar").top,
      workspaceBottom: box(".workspace").bottom,
      height: innerHeight,
      scrolled: document.scrollingElement.scrollTop + document.body.scrollTop,
    };
  });

describe("the frame of the page", () => {
  test("the Sets and Archive tables fit the window with every column named", async () => {
    await page.locator("#opt-set-name").fill(LONG_SET);
    await page.locator("#show-sets").click();
    await page.locator("#save-set").click();
    await page.locator("#sets-status", { hasText: "Saved" }).waitFor();
    for (const [dialog, close] of [["#sets-dialog", "#sets-close"]]) {
      assert.deepEqual(await page.locator(`${dialog} th`).allTextContents(), ["Set", "Saved", "Documents", "Actions"]);
      await assertAccessible(page, "layout-sets");
      await page.locator(close).click();
    }
    const text = await generateReport(page);
    assert.match(text, /Report ready|already in the publish folder/);
    await page.locator("#show-archive").click();
    const row = page.locator("#archive-body tr").first();
    await row.waitFor();
    assert.deepEqual(await page.locator("#archive-dialog th").allTextContents(), ["Day", "Set", "Made", "Pages", "Kind", "Actions"]);
    const fit = await page.evaluate(() => {
      const dialog = document.getElementById("archive-dialog").getBoundingClientRect();
      const body = document.querySelector("#archive-dialog .dialog-body");
      const table = document.querySelector("#archive-dialog table");
      return { right: dialog.right, left: dialog.left, width: innerWidth, table: table.scrollWidth, room: body.clientWidth };
    });
    assert.ok(fit.left >= 0 && fit.right <= fit.width, `the dialog is in the window: ${JSON.stringify(fit)}`);
    assert.ok(fit.table <= fit.room, `the table needs no sideways scrolling: ${JSON.stringify(fit)}`);
    // The list may be drawn again as the archive answers (it is asked on opening and after a
    // generation): each button is measured once it is there.
    for (const name of ["Open", "Save copy…", "Download", "Delete"]) {
      const action = row.getByRole(name === "Download" ? "link" : "button", { name, exact: true });
      await waitUntil(async () => {
        const box = await action.boundingBox();
        return box !== null && box.x + box.width <= fit.right;
      }, `${name} in view`);
    }
    await assertAccessible(page, "layout-archive-1366");
    await page.locator("#archive-close").click();
  });

  test("the offline banner keeps the header in view and leaves no blank band", async () => {
    await host.halt();
    await page.locator("#generate").click();
    await page.locator("#banner", { hasText: "not answering" }).waitFor();
    // Focus on the last row, as a user tabbing down the list would have.
    await page.locator("#items > li").last().locator("input.title").focus();
    await page.evaluate(() => document.querySelector("#items > li:last-child").scrollIntoView());
    await page.evaluate(() => {
      document.body.scrollTop = 300;
      document.scrollingElement.scrollTop = 300;
    });
    const shown = await frame();
    assert.equal(shown.scrolled, 0, "the page itself never scrolls");
    assert.equal(shown.headerTop, 0, "the header stays at the top");
    assert.ok(Math.abs(shown.workspaceBottom - shown.height) <= 1, `no blank band: ${JSON.stringify(shown)}`);
    await assertAccessible(page, "layout-offline-banner");
    await host.resume();
    await page.locator("#banner", { hasText: "not answering" }).waitFor({ state: "hidden", timeout: 30000 });
    assert.deepEqual(page.problems, []);
  });
});
