// Saved sets, the archive and the import of an older tool's set, in the page against the
// real host: save in one tab, load in a new one, generate, open and delete the archived
// report, import a .brs.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launchBrowser, needRoutes, newPage, openPage, screenshot, startHost, waitUntil, writePdfs } from "./support.js";

let host;
let browser;
let first;
let second;
let pdfs;

const titles = (page) =>
  page.locator("#items > li").evaluateAll((lis) => lis.map((li) => li.querySelector("input.title").value));

describe("saved sets and archive", () => {
  before(async () => {
    host = await startHost();
    pdfs = writePdfs(join(host.root, "docs"), { "Alpha.pdf": 2, "Bravo.pdf": 1 });
    browser = await launchBrowser();
    first = await newPage(browser);
    await openPage(first, `${host.url}/`);
    // Every confirmation is answered yes.
    first.on("dialog", (d) => d.accept());
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("the current list is saved under its set name", async (t) => {
    if (!(await needRoutes(t, host, ["/save-set"]))) return;
    await first.locator("#file-input").setInputFiles(pdfs);
    await first.locator("#items > li").nth(1).waitFor();
    await first.locator("#add-agenda").click();
    await first.locator("#items input.agenda-name").fill("Opening");
    await first.locator("#opt-set-name").fill("Q1 Board");
    await first.locator("#show-sets").click();
    await first.locator("#save-set").click();
    await first.locator("#sets-status", { hasText: "Saved “Q1 Board”." }).waitFor();
    const row = first.locator("#sets-body tr", { hasText: "Q1 Board" });
    assert.equal(await row.locator("td").nth(2).textContent(), "2");
    await screenshot(first, "library-saved");
  });

  test("a new tab loads the set into a session of its own", async (t) => {
    if (!(await needRoutes(t, host, ["/load-set"]))) return;
    second = await newPage(browser);
    second.on("dialog", (d) => d.accept());
    await openPage(second, `${host.url}/`);
    assert.deepEqual(await titles(second), []);
    await second.locator("#show-sets").click();
    await second.locator("#sets-body tr", { hasText: "Q1 Board" }).getByRole("button", { name: "Load" }).click();
    await second.locator("#sets-dialog").waitFor({ state: "hidden" });
    assert.match(await second.locator("#sets-status").textContent(), /^Loaded “Q1 Board”\./);
    assert.deepEqual(await titles(second), ["Alpha", "Bravo", "Opening"]);
    assert.equal(await second.locator("#opt-set-name").inputValue(), "Q1 Board");
    await second.locator("#items > li").nth(1).locator(".pages", { hasText: "1 page" }).waitFor();
    await screenshot(second, "library-loaded");
  });

  test("a generated report is archived, opened and deleted from the Archive panel", async (t) => {
    if (!(await needRoutes(t, host, ["/generate", "/archive-open", "/archive-delete"]))) return;
    await second.locator("#generate").click();
    await second.locator("#result").waitFor({ state: "visible", timeout: 60000 });
    await second.locator("#show-archive").click();
    const row = second.locator("#archive-body tr", { hasText: "Q1 Board" });
    await row.waitFor();
    assert.match(await row.textContent(), /Full Report/);
    await screenshot(second, "library-archive");

    const before = host.opened().length;
    await row.getByRole("button", { name: "Open" }).click();
    await waitUntil(() => host.opened().length > before, "the archived report to be opened");
    assert.match(host.opened().at(-1) ?? "", /Archive\/Q1_Board_\d{4}-\d\d-\d\d\.pdf$/);

    await row.getByRole("button", { name: "Delete" }).click();
    await second.locator("#archive-empty").waitFor({ state: "visible" });
    assert.equal(await second.locator("#archive-body tr").count(), 0);
  });

  test("an older tool's set is read, its problems shown, then taken into the list", async (t) => {
    if (!(await needRoutes(t, host, ["/import-brs"]))) return;
    const old = join(host.root, "old");
    mkdirSync(old, { recursive: true });
    writeFileSync(join(old, "A.bre"), `v,x,[My Documents]/Alpha.pdf,,,,All\n`);
    writeFileSync(
      join(old, "Legacy Pack.brs"),
      "path,title,freq\nAgenda Item,Welcome\nA.bre,Alpha paper,Quarterly\nGone.bre,Lost paper\n",
    );
    await first.locator("#import-legacy").click();
    await first.locator("#legacy-path").fill(join(old, "Legacy Pack.brs"));
    await first.locator("#legacy-mydocs").fill(join(host.root, "docs"));
    await first.locator("#legacy-read").click();
    await first.locator("#legacy-status", { hasText: "1 of 2 documents found" }).waitFor();
    assert.match(await first.locator("#legacy-warnings").textContent(), /"Lost paper": \.bre file not found/);
    await screenshot(first, "library-import");
    await first.locator("#legacy-use").click();
    await first.locator("#legacy").waitFor({ state: "hidden" });
    await first.locator("#sets-dialog").waitFor({ state: "hidden" });
    assert.deepEqual(await titles(first), ["Welcome", "Alpha paper", "Lost paper"]);
    assert.equal(await first.locator("#opt-set-name").inputValue(), "Legacy Pack");
  });

  test("a set keeps its title block and each document's analysis through a save, a load and the next save", async (t) => {
    if (!(await needRoutes(t, host, ["/save-set", "/load-set"]))) return;
    const paper = first.locator("#items > li").nth(1);
    assert.equal(await paper.locator("input.title").inputValue(), "Alpha paper");
    await paper.locator("details.analysis > summary").click();
    await paper.locator(".an-definition").fill("Assess the cash position.");
    await paper.locator(".an-tone").selectOption("boardroom");
    await paper.locator(".an-result").fill("Cash is ample.");
    const panel = first.locator("#title-page");
    await panel.getByRole("button", { name: "Add line" }).click();
    await panel.getByRole("textbox", { name: "Text, line 1" }).fill("Annual Review");
    await first.locator("#show-sets").click();
    await first.locator("#save-set").click();
    await first.locator("#sets-status", { hasText: "Saved “Legacy Pack”." }).waitFor();
    await first.locator("#sets-close").click();

    // Loaded, and saved again from the tab that loaded it, before anything is generated.
    if (await second.locator("#archive-dialog").isVisible()) await second.locator("#archive-close").click();
    for (const page of [second, second]) {
      await page.locator("#show-sets").click();
      await page.locator("#sets-body tr", { hasText: "Legacy Pack" }).getByRole("button", { name: "Load" }).click();
      await page.locator("#sets-dialog").waitFor({ state: "hidden" });
      const loaded = page.locator("#items > li").nth(1);
      assert.equal(await loaded.locator("input.title").inputValue(), "Alpha paper");
      assert.equal(await loaded.locator(".an-definition").inputValue(), "Assess the cash position.");
      assert.equal(await loaded.locator(".an-tone").inputValue(), "boardroom");
      assert.equal(await loaded.locator(".an-result").inputValue(), "Cash is ample.");
      const lines = page.locator("#title-page");
      assert.equal(await lines.getByRole("textbox", { name: "Text, line 1" }).inputValue(), "Annual Review");
      await page.locator("#show-sets").click();
      await page.locator("#save-set").click();
      await page.locator("#sets-status", { hasText: "Saved “Legacy Pack”." }).waitFor();
      await page.locator("#sets-close").click();
    }
    assert.deepEqual(first.problems, []);
    assert.deepEqual(second.problems, []);
  });
});
