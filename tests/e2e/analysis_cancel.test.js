// While the Messages API takes its time: "Analyse now" counts its seconds in the page until
// the result comes, and a generation cancelled during its analysis pass says so; the next
// generation works.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { openAnalysisPage } from "./fake_messages_api.js";
import { pageTexts, screenshot, waitUntil, writePdfs } from "./support.js";

const KEY = "sk-ant-e2e-0123456789abcdefgh";

describe("slow analyses", () => {
  let world;
  let api;
  let host;
  let page;

  before(async () => {
    world = await openAnalysisPage();
    ({ api, host, page } = world);
    await page.locator("#api-key-input").fill(KEY);
    await page.locator("#api-key-accept").check();
    await page.locator("#api-key-set").click();
    await page.locator("#api-key-state", { hasText: "Key set: sk-ant-e" }).waitFor();
    const pdfs = writePdfs(join(host.root, "docs"), { "Treasury.pdf": 2, "Minutes.pdf": 1 });
    await page.locator("#file-input").setInputFiles(pdfs);
    await page.locator("#items > li").nth(1).waitFor();
  });

  after(async () => {
    await world?.close();
  });

  test("a slow Analyse now counts its seconds in the page, then shows the result", async () => {
    const row = page.locator("#items > li").first();
    await row.locator("details.analysis > summary").click();
    await row.locator(".an-definition").fill("Assess the cash position.");
    // The reply waits until the page has been seen counting.
    api.replies.push({ text: "Cash is ample for two quarters.", held: true });
    await row.locator(".an-run").click();
    const status = row.locator(".an-status");
    await waitUntil(() => api.heldCount() === 1, "the analysis request");
    await status.locator(":scope", { hasText: "Analysing Treasury (1s)" }).waitFor({ timeout: 30000 });
    await status.locator(":scope", { hasText: "Analysing Treasury (2s)" }).waitFor({ timeout: 30000 });
    assert.equal(await row.locator(".an-run").isDisabled(), true);
    assert.equal(await row.getByRole("button", { name: /cancel/i }).count(), 0, "the analysis cannot be cancelled");
    await status.scrollIntoViewIfNeeded();
    await screenshot(page, "analysis-now-progress");

    api.answerHeld();
    await status.locator(":scope", { hasText: "Done: 120 tokens of 350" }).waitFor({ timeout: 30000 });
    assert.equal(await row.locator(".an-result").inputValue(), "Cash is ample for two quarters.");
    assert.equal(await row.locator(".an-run").isDisabled(), false);
    // The count ticks each second while it runs: a second and more without a change shows
    // it stopped.
    await page.waitForTimeout(1500);
    assert.equal(await status.textContent(), "Done: 120 tokens of 350.", "the count stops with the answer");
    assert.equal(api.received.length, 1);
  });

  test("a generation cancelled during its analyses says so, and the next one has the analysis pages", async () => {
    const row = page.locator("#items > li").nth(1);
    await row.locator("details.analysis > summary").click();
    await row.locator(".an-definition").fill("List the decisions.");
    // The reply never comes: the generation waits on it until the test cancels.
    api.replies.push({ text: "Too late to matter.", held: true });
    await page.locator("#generate").click();
    await waitUntil(() => api.heldCount() === 1, "the analysis request");
    // The kept analysis of the first document counts as done; the second is being made.
    await page.locator("#overlay-step", { hasText: "Step 2 of 2" }).waitFor({ timeout: 30000 });
    await page.locator("#overlay-name", { hasText: "Minutes" }).waitFor();
    await screenshot(page, "analysis-generation-progress");
    await page.getByRole("button", { name: "Cancel" }).click();
    const result = page.locator("#result");
    await result.locator(":scope", { hasText: "Generation cancelled" }).waitFor({ timeout: 30000 });
    await page.locator("#overlay").waitFor({ state: "hidden" });
    assert.equal(readdirSync(host.reports).length, 0, "nothing was published");
    assert.equal(await row.locator(".an-result").inputValue(), "");

    api.replies.push("Two decisions were taken.");
    await page.locator("#generate").click();
    await page.locator("#result.ok").waitFor({ timeout: 60000 });
    const [report] = readdirSync(host.reports);
    const texts = await pageTexts(join(host.reports, report));
    assert.match(texts[0], /Executive Analysis/);
    assert.match(texts.join(" "), /two quarters[\s\S]*Two decisions were taken/);
    assert.equal(api.received.length, 3, "the held analysis is not asked for again");
  });
});
