// The manual says what the running host does: the word for its copy in the top bar, where
// it installs itself, where the analyses go and what Browse… needs. The host runs without a
// desktop session, as one started in a remote terminal does.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, newPage, openPage, startHost } from "./support.js";

let host;
let browser;
let page;
let manual;

describe("the manual and the running host", () => {
  before(async () => {
    host = await startHost({ env: { DISPLAY: "" } });
    browser = await launchBrowser();
    page = await newPage(browser);
    await openPage(page, `${host.url}/`);
    const html = await page.evaluate(async () => (await fetch("/docs")).text());
    manual = html.replace(/<[^>]+>/g, "").replace(/\s+/g, " ");
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("the top bar's word for this copy and the install folder are the ones the manual explains", async () => {
    const [, word] = /^Version\s+\S+\s+(\S+)/.exec((await page.locator(".topbar .version").textContent()).trim());
    await page.locator("#about-open").click();
    await page.locator("#about-channel").filter({ hasText: /\w/ }).waitFor();
    const label = (await page.locator("#about-channel").textContent()).trim();
    assert.match(manual, new RegExp(`one word for the kind of copy that runs: .*\\b${word} \\((an |a |the )?${label}`));
    const install = await page.locator("#about-install").textContent();
    assert.ok(install.startsWith(`${host.root}/appdata/Programs/Quillmark`), install);
    assert.match(manual, /The install folder is Programs\/Quillmark in your user account's application data folder/);
    assert.match(manual, /normally ~\/\.local\/share\/Programs\/Quillmark/);
    await page.keyboard.press("Escape");
    await page.locator("#about-channel").waitFor({ state: "hidden" });
  });

  test("the analyses go to the configured base address, as the manual says", () => {
    assert.match(manual, /Messages API at the configured base address/);
    assert.match(manual, /https:\/\/api\.anthropic\.com, unless the environment variable ANTHROPIC_BASE_URL/);
  });

  test("without a desktop session Browse… says what the manual says it says", async () => {
    await page.getByRole("button", { name: "Browse…", exact: true }).first().click();
    const notice = page.locator("#file-errors .notice p").first();
    await notice.waitFor();
    const said = await notice.textContent();
    assert.equal(said, "The file dialog could not be shown: The file dialog toolkit is not available on this computer.");
    assert.ok(manual.includes(`the page says ${said}`), "the manual quotes it");
    assert.match(manual, /The dialog needs a desktop session/);
  });
});
