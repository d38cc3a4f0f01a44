// Cancelling a long generation from the progress overlay, generating again, then clearing.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, openPage, needRoutes, newPage, pageCountOf, pageTexts, screenshot, startHost, writePdfs } from "./support.js";

let host;
let browser;

before(async () => {
  host = await startHost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test("cancel during a long generation answers cancelled, and the next generation works", async (t) => {
  if (!(await needRoutes(t, host, ["/upload", "/page-count", "/generate", "/cancel-generation"]))) return;
  const [big] = writePdfs(join(host.root, "docs"), { "Annual_Accounts.pdf": 40 });
  const page = await newPage(browser);
  await openPage(page, `${host.url}/`);
  await page.locator("#file-input").setInputFiles(big);
  await page.locator("#items .pages", { hasText: "40 pages" }).waitFor({ timeout: 60000 });
  await page.locator("#opt-watermark").fill("CONFIDENTIAL");
  await page.locator("#opt-set-name").fill("Long");

  // The build waits until the test has pressed Cancel, however fast the machine.
  host.hold("generate.build");
  await page.getByRole("button", { name: "Generate report" }).click();
  const overlay = page.locator("#overlay");
  await overlay.waitFor({ state: "visible" });
  await host.reached("generate.build");
  // The overlay follows the host's progress records.
  await page.locator("#overlay-step", { hasText: "Assembling report" }).waitFor({ timeout: 30000 });
  await screenshot(page, "cancel-progress");
  await page.getByRole("button", { name: "Cancel" }).click();

  const result = page.locator("#result");
  await result.waitFor({ state: "visible", timeout: 30000 });
  await overlay.waitFor({ state: "hidden" });
  host.release("generate.build");
  assert.match(await result.textContent(), /Generation cancelled/);
  assert.equal(await page.locator("#items > li").count(), 1, "the list is intact");
  await screenshot(page, "cancel-cancelled");

  await page.locator("#items input.selection").fill("1-4");
  await page.getByRole("button", { name: "Generate report" }).click();
  await page.locator("#result.ok").waitFor({ timeout: 60000 });
  assert.match(await result.textContent(), /Report ready/);
  const published = await result.locator(".path").textContent();
  assert.ok(published.startsWith(host.reports), published);
  assert.ok(existsSync(published));
  // The index pages, then the four selected pages.
  const texts = await pageTexts(published);
  const n = texts.findIndex((text) => text.includes("Annual_Accounts page 1"));
  assert.ok(n >= 0 && n <= 2, `index pages first: ${JSON.stringify(texts)}`);
  assert.equal(await pageCountOf(published), n + 4);
  assert.match(texts.at(-1), /Annual_Accounts page 4/);

  // Clear all empties the list at once and offers to undo it.
  await page.getByRole("button", { name: "Clear all" }).click();
  await page.locator("#toast", { hasText: "The list was cleared." }).waitFor();
  await page.locator("#empty").waitFor();
  assert.equal(await page.locator("#items > li").count(), 0);
  assert.equal(await result.isHidden(), true, "the last report's panel goes with the list");
  await page.getByRole("button", { name: "Generate report" }).click();
  assert.match(await result.textContent(), /Add at least one document/);
  await openPage(page);
  assert.equal(await page.locator("#items > li").count(), 0, "a reload keeps the empty list");
  assert.deepEqual(page.problems, []);
});
