// Page pictures under each document: drawn by the host as the pages print, the selection
// marked, more on demand, a larger view on a click, and the route's own limits.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launchBrowser, makePdf, newPage, openPage, screenshot, startHost, waitUntil, writePdfs } from "./support.js";

let host;
let browser;
let page;

describe("page thumbnails", () => {
  before(async () => {
    host = await startHost();
    const file = join(host.root, "Mixed_pages.pdf");
    // Page 2 lies on its long side, page 3 is a portrait page turned by /Rotate.
    writeFileSync(file, makePdf("Mixed", 11, { landscape: [2], turned: [3] }));
    browser = await launchBrowser();
    page = await newPage(browser);
    await openPage(page, `${host.url}/`);
    await page.locator("#file-input").setInputFiles(file);
    await page.locator("#items .pages", { hasText: "11 pages" }).waitFor();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("the strip shows the first pages as they print, and More pages the rest", async () => {
    const thumbs = page.locator("#items .thumb img");
    assert.equal(await thumbs.count(), 8);
    await page.waitForFunction(() => [...document.querySelectorAll("#items .thumb img")].slice(0, 3).every((img) => img.complete && img.naturalWidth > 0));
    const sizes = await thumbs.evaluateAll((imgs) => imgs.slice(0, 3).map((img) => [img.naturalWidth, img.naturalHeight]));
    assert.ok(sizes[0][0] < sizes[0][1], `page 1 stands upright: ${sizes[0]}`);
    assert.ok(sizes[1][0] > sizes[1][1], `the landscape page lies sideways: ${sizes[1]}`);
    assert.ok(sizes[2][0] > sizes[2][1], `the turned page lies sideways: ${sizes[2]}`);
    await screenshot(page, "thumbnails-strip");
    await page.getByRole("button", { name: /More pages \(3 not shown\)/ }).click();
    assert.equal(await thumbs.count(), 11);
    assert.equal(await page.locator("#items .more").count(), 0);
  });

  test("the pages of the selection are marked, the others dimmed", async () => {
    await page.locator("#items input.selection").fill("2-3, 9+");
    const out = await page.locator("#items .thumb").evaluateAll((bs) => bs.filter((b) => b.classList.contains("out")).map((b) => Number(b.dataset.page)));
    assert.deepEqual(out, [1, 4, 5, 6, 7, 8]);
    assert.match(await page.locator("#items .thumb").first().getAttribute("aria-label"), /Page 1 of Mixed pages \(not in the report\)/);
    await screenshot(page, "thumbnails-selection");
  });

  test("a click shows the page larger", async () => {
    await page.locator("#items .thumb").nth(1).click();
    const dialog = page.locator("#page-view");
    await dialog.waitFor();
    assert.equal(await page.locator("#page-view-title").textContent(), "Mixed pages: page 2 of 11");
    await page.waitForFunction(() => document.getElementById("page-view-image").naturalWidth > 0);
    assert.equal(await page.locator("#page-view-image").evaluate((img) => img.naturalWidth), 700);
    await screenshot(page, "thumbnails-large-view");
    await page.locator("#page-view-close").click();
    await dialog.waitFor({ state: "hidden" });
    assert.deepEqual(page.problems, []);
  });

  test("the route answers only for a held document, within its limits", async () => {
    const { token, id } = await page.evaluate(() => {
      const state = JSON.parse(sessionStorage.getItem("quillmark.report.v1"));
      return { token: state.token, id: state.items[0].id };
    });
    const get = (q) => fetch(`${host.url}/page-thumbnail?${new URLSearchParams(q)}`);
    const ok = await get({ token, id, page: 1, width: 64 });
    assert.equal(ok.status, 200);
    assert.equal(ok.headers.get("content-type"), "image/png");
    assert.equal(ok.headers.get("access-control-allow-origin"), null);
    const cases = [
      [{ token, id, page: 1, width: 5000 }, 400],
      [{ token, id, page: 1, width: "x" }, 400],
      [{ token, id, page: 12, width: 64 }, 404],
      [{ token, id, page: 0, width: 64 }, 404],
      [{ token: "not-a-session", id, page: 1, width: 64 }, 400],
      [{ token, id: "not-a-document", page: 1, width: 64 }, 404],
    ];
    for (const [q, status] of cases) assert.equal((await get(q)).status, status, JSON.stringify(q));
  });

  test("a long list draws only the pages near the view", async (t) => {
    const other = await newPage(browser);
    const asked = [];
    other.on("request", (req) => req.url().includes("/page-thumbnail") && asked.push(req.url()));
    await openPage(other, `${host.url}/`);
    const docs = {};
    for (let d = 1; d <= 40; d++) docs[`Paper_${String(d).padStart(2, "0")}.pdf`] = 75;
    const files = writePdfs(join(host.root, "long"), docs);
    await other.locator("#file-input").setInputFiles(files);
    await other.locator("#items > li").nth(39).waitFor({ timeout: 60000 });
    await other.locator("#items .pages", { hasText: "Counting" }).first().waitFor({ state: "detached", timeout: 60000 });
    await waitUntil(() => asked.length > 0, "the first strip pictures to be asked for");
    // The rows in view ask at once; what more comes would be the rows out of view.
    await other.waitForTimeout(1500);
    // 3,000 pages, 320 in the strips: only the rows in or near the view ask for theirs.
    assert.ok(asked.length > 0 && asked.length <= 160, `${asked.length} pictures asked for`);
    const before = asked.length;
    t.diagnostic(`${before} of 320 strip pictures asked for before scrolling`);
    await other.locator("#items > li").last().scrollIntoViewIfNeeded();
    await waitUntil(() => asked.length > before, "scrolling down to ask for the rows that come into view");
    await screenshot(other, "thumbnails-long-list");
    await other.close();
  });
});
