// axe-core finds no accessibility violation on the pages in each of their states: the
// setup page, the report builder empty, full, with a refusal and while generating, and the
// manual.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launchBrowser, newPage, openPage, screenshot, startHost, writePdfs } from "./support.js";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

let browser;

// The violations axe finds on the page as it is now, one line each.
async function violations(page) {
  await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () => {
    const { violations, passes } = await window.axe.run(document, { runOnly: ["wcag2a", "wcag2aa", "wcag21aa", "best-practice"] });
    return { passes: passes.length, lines: violations.map((v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`) };
  });
  // A run that checked nothing would pass anything.
  assert.ok(found.passes > 10, `axe checked the page (${found.passes} rules passed)`);
  return found.lines;
}

async function assertClean(page, name) {
  await screenshot(page, `a11y-${name}`);
  assert.deepEqual(await violations(page), [], `${name} has no violation`);
}

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

describe("the setup page", () => {
  let host;
  before(async () => {
    host = await startHost({ configured: false });
  });
  after(async () => host?.stop());

  test("has no violation", async () => {
    const page = await newPage(browser);
    await openPage(page, `${host.url}/`);
    await assertClean(page, "setup");
    await page.close();
  });
});

describe("the report builder and the manual", () => {
  let host;
  let page;
  before(async () => {
    host = await startHost();
    page = await newPage(browser);
    await openPage(page, `${host.url}/`);
  });
  after(async () => host?.stop());

  test("empty", async () => {
    await assertClean(page, "main-empty");
  });

  test("full", async () => {
    const pdfs = writePdfs(join(host.root, "docs"), { "Minutes.pdf": 2, "Financial_statements.pdf": 4, "Big_pack.pdf": 9000 });
    await page.locator("#file-input").setInputFiles(pdfs);
    await page.locator("#items .pages", { hasText: "9000 pages" }).waitFor({ timeout: 60000 });
    await page.getByRole("button", { name: "Add agenda item" }).click();
    await page.locator(".agenda-name").fill("Approval of minutes");
    await page.locator("#opt-encrypt").check();
    await page.locator("#opt-user-pw").fill("pw");
    await assertClean(page, "main-full");
  });

  test("with a refusal", async () => {
    await page.locator("#items > li").nth(0).locator("input.selection").fill("5");
    await page.locator("#generate").click();
    await page.locator("#result").waitFor();
    await assertClean(page, "main-error");
    await page.locator("#items > li").nth(0).locator("input.selection").fill("");
  });

  test("while generating", async () => {
    await page.locator("#opt-watermark").fill("CONFIDENTIAL");
    // The host waits before the build until the test has looked, however fast it would be.
    host.hold("generate.build");
    await page.locator("#generate").click();
    await host.reached("generate.build");
    await page.locator("#overlay-step", { hasText: "Assembling report" }).waitFor({ timeout: 30000 });
    const bar = page.locator("#overlay-bar");
    assert.equal(await bar.getAttribute("role"), "progressbar");
    // A counted step has its value; uncounted work has none to announce.
    const counted = !(await bar.evaluate((el) => el.classList.contains("indeterminate")));
    assert.equal((await bar.getAttribute("aria-valuenow")) !== null, counted);
    await assertClean(page, "main-progress");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.locator("#overlay").waitFor({ state: "hidden", timeout: 60000 });
    host.release("generate.build");
  });

  test("the manual", async () => {
    const manual = await newPage(browser);
    await manual.goto(`${host.url}/docs`);
    await assertClean(manual, "manual");
    await manual.close();
  });
});
