// First run: the setup page on a host without a data folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, openPage, newPage, screenshot, startHost } from "./support.js";

let host;
let browser;

before(async () => {
  host = await startHost({ configured: false });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test("setup on an empty folder creates the data tree and leads to the report builder", async () => {
  const page = await newPage(browser);
  await openPage(page, `${host.url}/`);
  await page.getByRole("heading", { name: "Welcome to Quillmark" }).waitFor();
  assert.match(await page.locator(".topbar .version").textContent(), /Version \d+\.\d+/);
  // It promises nothing the program does not do: no archive of reports yet.
  assert.doesNotMatch(await page.locator("body").innerText(), /archived|archive of|copy of every report/i);
  await screenshot(page, "setup-empty");

  // A folder that does not exist is refused with the host's message, and nothing is set.
  await page.getByLabel("Data folder").fill(join(host.root, "no-such-folder"));
  await page.getByRole("button", { name: "Use this folder" }).click();
  const error = page.locator("#setup-error");
  await error.waitFor();
  assert.equal(await error.textContent(), "Please select a valid directory.");
  await screenshot(page, "setup-refused");

  const folder = join(host.root, "Board Reports");
  mkdirSync(folder);
  host.answerDialog(folder);
  await page.getByRole("button", { name: "Browse…" }).click();
  await page.waitForFunction((f) => document.getElementById("base-dir").value === f, folder);
  await page.getByRole("button", { name: "Use this folder" }).click();
  await page.getByRole("heading", { name: "Quillmark is ready" }).waitFor();
  assert.equal(await page.locator("#done-publish").textContent(), join(folder, "Reports"));
  assert.equal(await page.locator("#migrated").isHidden(), true, "an empty folder has nothing to migrate");
  for (const sub of ["Reports", "Archive", "Sets"]) assert.ok(existsSync(join(folder, sub)), `${sub} was created`);
  assert.deepEqual(JSON.parse(readFileSync(join(folder, "Sets", "report_sets.json"), "utf8")), []);
  await screenshot(page, "setup-done");

  await page.getByRole("link", { name: "Start building a report" }).click();
  // The builder lives at the same address as the setup page: wait for it to be wired up.
  await page.locator("html[data-ready] #documents").waitFor();
  assert.equal(await page.locator("body").getAttribute("data-default-publish-path"), join(folder, "Reports"), host.log());
  assert.equal(await page.locator("#opt-publish").inputValue(), join(folder, "Reports"));
  assert.deepEqual(page.problems, []);
});

test("the user manual is served beside the pages", async () => {
  const page = await newPage(browser);
  await page.goto(`${host.url}/`);
  const [manual] = await Promise.all([page.context().waitForEvent("page"), page.getByRole("link", { name: "User manual" }).click()]);
  await manual.getByRole("heading", { name: "Choosing pages" }).waitFor();
  assert.match(await manual.locator("main").textContent(), /1-3, 5, 8\+/);
});

test("a folder typed without a leading / is the one in the home folder, as the page's example says", async () => {
  const fresh = await startHost({ configured: false });
  try {
    const page = await newPage(browser);
    await openPage(page, `${fresh.url}/`);
    await page.getByRole("heading", { name: "Welcome to Quillmark" }).waitFor();
    assert.match(await page.getByLabel("Data folder").getAttribute("placeholder"), /Documents\/Board Reports/);
    const folder = join(fresh.root, "home", "Documents", "Board Reports");
    mkdirSync(folder, { recursive: true });
    await page.getByLabel("Data folder").fill("Documents/Board Reports");
    await page.getByRole("button", { name: "Use this folder" }).click();
    await page.getByRole("heading", { name: "Quillmark is ready" }).waitFor();
    assert.equal(await page.locator("#done-publish").textContent(), join(folder, "Reports"));
    assert.ok(existsSync(join(folder, "Reports")), "the data tree is made in the home folder");
    await screenshot(page, "setup-relative-folder");
    assert.deepEqual(page.problems, []);
  } finally {
    await fresh.stop();
  }
});
