// The progress window says what is happening: the Office file being converted, the document
// being analysed with its seconds. Esc asks before it cancels a generation; after a cancel
// no stray key starts one again; an analysis the host finished before the cancel shows in
// its row.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { openAnalysisPage, setTestKey } from "./fake_messages_api.js";
import { assertAccessible, makeDocx, screenshot, waitUntil, writePdfs } from "./support.js";

describe("what the progress window says", () => {
  let world;
  let api;
  let host;
  let page;
  const rowOf = (fileName) => page.locator("#items > li").filter({ has: page.locator(".filename", { hasText: fileName }) });

  before(async () => {
    world = await openAnalysisPage();
    ({ api, host, page } = world);
    await setTestKey(page);
  });

  after(async () => {
    await world?.close();
  });

  test("an Office file being converted is named", async () => {
    const notes = join(host.root, "14_Notes.docx");
    writeFileSync(notes, makeDocx(["Notes of the committee"]));
    host.hold("office.convert");
    await page.locator("#file-input").setInputFiles(notes);
    await host.reached("office.convert");
    await page.locator("#overlay-name", { hasText: "Converting 14_Notes.docx" }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator("#overlay-step").textContent(), "Step 1 of 1");
    await assertAccessible(page, "progress-converting");
    host.release("office.convert");
    await rowOf("14_Notes.docx").locator(".pages", { hasText: "1 page" }).waitFor({ timeout: 120000 });
  });

  test("an analysis counts its seconds; Esc asks first, and a second Esc keeps it going", async () => {
    await page.locator("#file-input").setInputFiles(writePdfs(join(host.root, "docs"), { "Minutes.pdf": 1, "02_CEO_report.pdf": 2 }));
    await rowOf("02_CEO_report.pdf").locator(".pages", { hasText: "2 pages" }).waitFor();
    for (const [name, instruction] of [["Minutes.pdf", "List the decisions."], ["02_CEO_report.pdf", "Summarise the outlook."]]) {
      await rowOf(name).locator("details.analysis > summary").click();
      await rowOf(name).locator(".an-definition").fill(instruction);
    }
    // The minutes are analysed at once; the CEO report's answer waits for the test.
    api.replies.push("Two decisions were taken.");
    api.replies.push({ text: "Too late to matter.", held: true });
    await page.locator("#generate").click();
    await waitUntil(() => api.heldCount() === 1, "the second analysis request");
    const name = page.locator("#overlay-name");
    await name.locator(":scope", { hasText: /^Analysing 02 CEO report \(([1-9]|\d\d+) s\)$/ }).waitFor({ timeout: 30000 });
    // A busy machine may draw a second late, so any later count will do; past the host's own
    // count of seconds (from the third on) the name stays the document's.
    await name.locator(":scope", { hasText: /^Analysing 02 CEO report \(([2-9]|\d\d+) s\)$/ }).waitFor({ timeout: 30000 });
    await name.locator(":scope", { hasText: /^Analysing 02 CEO report \(([4-9]|\d\d+) s\)$/ }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator("#overlay-step").textContent(), "Step 2 of 2");

    await page.keyboard.press("Escape");
    const confirm = page.locator("#overlay-confirm");
    await confirm.waitFor();
    assert.match(await confirm.textContent(), /Cancel the generation\? Nothing will be published\./);
    assert.equal(await page.evaluate(() => document.activeElement.id), "overlay-keep");
    await assertAccessible(page, "progress-esc-asks");
    await page.keyboard.press("Escape");
    await confirm.waitFor({ state: "hidden" });
    assert.equal(await page.locator("#overlay").isVisible(), true, "still generating");
    assert.equal(api.heldCount(), 1);
  });

  test("confirmed, it cancels; no key starts it again, and the analysis made before shows in its row", async () => {
    await page.keyboard.press("Escape");
    await page.locator("#overlay-confirm").waitFor();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "overlay-stop");
    await page.keyboard.press("Enter");
    const result = page.locator("#result");
    await result.locator(":scope", { hasText: "Generation cancelled" }).waitFor({ timeout: 30000 });
    await page.locator("#overlay").waitFor({ state: "hidden" });
    // The keys that confirmed, pressed again, reach the result, not Generate: a generation
    // would empty the result box at once.
    assert.equal(await page.evaluate(() => document.activeElement.id), "result");
    for (const key of ["Enter", " ", "Enter"]) await page.keyboard.press(key);
    assert.match(await result.textContent(), /Generation cancelled/);
    assert.equal(await page.locator("#overlay").isHidden(), true);

    const minutes = rowOf("Minutes.pdf");
    await minutes.locator(".an-status", { hasText: "Made during the last generation." }).waitFor({ timeout: 30000 });
    assert.equal(await minutes.locator(".an-result").inputValue(), "Two decisions were taken.");
    assert.equal(await rowOf("02_CEO_report.pdf").locator(".an-result").inputValue(), "");
    await screenshot(page, "progress-cancelled-analysis-kept");
    api.answerHeld();
    assert.deepEqual(page.problems, []);
  });
});
