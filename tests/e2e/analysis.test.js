// Executive analysis in the page, against a stand-in for the Anthropic Messages API on the
// loopback address: set a key, analyse one document, edit the result, generate, and the
// analysis page leads the published report.
import assert from "node:assert/strict";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { openAnalysisPage } from "./fake_messages_api.js";
import { makePdf, pageTexts, screenshot, writePdfs } from "./support.js";

const KEY = "sk-ant-e2e-0123456789abcdefgh";

describe("executive analysis", () => {
  let world;
  let api;
  let host;
  let page;

  before(async () => {
    world = await openAnalysisPage();
    ({ api, host, page } = world);
  });

  after(async () => {
    await world?.close();
  });

  test("a key is set, one document analysed and edited, and its analysis page leads the report", async () => {
    await page.locator("#api-key-input").fill(KEY);
    await page.locator("#api-key-accept").check();
    await page.locator("#api-key-set").click();
    await page.locator("#api-key-state", { hasText: "Key set: sk-ant-e" }).waitFor();
    assert.equal(await page.locator("#api-key-input").inputValue(), "", "the key does not stay in the page");

    const pdfs = writePdfs(join(host.root, "docs"), { "Treasury.pdf": 2, "Minutes.pdf": 1 });
    await page.locator("#file-input").setInputFiles(pdfs);
    const row = page.locator("#items > li").first();
    await page.locator("#items > li").nth(1).waitFor();
    await row.locator("details.analysis > summary").click();
    await row.locator(".an-definition").fill("Assess the cash position.");
    api.replies.push("Cash is ample for two quarters.");
    await row.locator(".an-run").click();
    await row.locator(".an-status", { hasText: "Done: 120 tokens of 350" }).waitFor();
    assert.equal(await row.locator(".an-result").inputValue(), "Cash is ample for two quarters.");
    assert.equal(api.received.length, 1);
    assert.equal(api.received[0].path, "/v1/messages");
    assert.equal(api.received[0].key, KEY);
    assert.match(api.received[0].body.messages[0].content, /Analysis task: Assess the cash position\./);
    await row.locator(".an-result").fill("Cash is ample for three quarters.");
    await screenshot(page, "analysis-section");

    await page.locator("#generate").click();
    await page.locator("#result.ok").waitFor({ timeout: 60000 });
    assert.equal(api.received.length, 1, "the held, edited analysis is used as it stands");
    const [report] = readdirSync(host.reports);
    const texts = await pageTexts(join(host.reports, report));
    assert.equal(texts.length, 1 + 1 + 2 + 1, "the analysis page, the index page, the documents");
    assert.match(texts[0], /Executive Analysis/);
    assert.match(texts[0], /three quarters/);
    assert.match(texts[1], /Treasury[\s\S]*Minutes/);
    assert.match(texts[2], /Treasury page 1/);
  });

  test("an analysis names the limit that cut it, and a whole one says nothing of limits", async () => {
    // One document of more text than the read limit of a paragraph (12,000 characters) and
    // one well within it; both leave the list again.
    const [long, short] = [join(host.root, "docs", "Long read.pdf"), join(host.root, "docs", "Short read.pdf")];
    writeFileSync(long, makePdf("A long board paper of many pages", 400));
    writeFileSync(short, makePdf("Short", 1));
    await page.locator("#file-input").setInputFiles([long, short]);
    await page.locator("#items > li").nth(3).waitFor();
    const [longRow, shortRow] = [page.locator("#items > li").nth(2), page.locator("#items > li").nth(3)];
    assert.equal(await longRow.locator("input.title").inputValue(), "Long read");
    for (const row of [longRow, shortRow]) {
      await row.locator("details.analysis > summary").click();
      await row.locator(".an-definition").fill("Assess it.");
    }
    const cut = { stopReason: "max_tokens", outputTokens: 350 };
    const cases = [
      [longRow, "Read in part.", "Done: 120 tokens of 350: only the first 12,000 characters of the document were read (the document read limit). See Advice."],
      [shortRow, { text: "Half a", ...cut }, "Done: 350 tokens of 350: the reply was cut short at its limit of 350 tokens. See Advice."],
      [shortRow, "Whole.", "Done: 120 tokens of 350."],
    ];
    for (const [row, reply, status] of cases) {
      api.replies.push(reply);
      await row.locator(".an-run").click();
      await row.locator(".an-status", { hasText: "Done:" }).waitFor();
      assert.equal(await row.locator(".an-status").textContent(), status);
      assert.equal(await row.locator(".an-advice").isVisible(), status.endsWith("See Advice."), status);
    }
    for (const row of [shortRow, longRow]) await row.locator(".act-remove").click();
    assert.equal(await page.locator("#items > li").count(), 2);
  });

  test("an API that cannot be reached is named, and the report can be made without analyses", async () => {
    api.close();
    const row = page.locator("#items > li").nth(1);
    await row.locator("details.analysis > summary").click();
    await row.locator(".an-definition").fill("List the decisions.");
    await page.locator("#generate").click();
    const failed = page.locator("#result.failed");
    await failed.waitFor({ timeout: 60000 }).catch((e) => {
      console.log(host.log());
      throw e;
    });
    assert.match(await failed.textContent(), new RegExp(`Analysis failed for "Minutes": .*${api.url}/v1/messages`));
    await screenshot(page, "analysis-unreachable");
    await page.locator("#result-action", { hasText: "Generate without analyses" }).click();
    await page.locator("#result.ok").waitFor({ timeout: 60000 });
    const [report] = readdirSync(host.reports);
    const texts = await pageTexts(join(host.reports, report));
    assert.equal(texts.length, 1 + 2 + 1, "the index page, the documents");
    assert.doesNotMatch(texts.join(" "), /Executive Analysis/);
  });
});
