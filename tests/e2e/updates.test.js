// A newer build on disk: the quiet bar offers it, "Install and restart" copies it into the
// install folder and relaunches onto it, and the page reconnects to the new host by itself
// with its list intact. The host runs from a distribution folder of its own, so the real
// install and relaunch happen inside the test's world.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";

import { BINARY, launchBrowser, newPage, openPage, screenshot, startHost } from "./support.js";

const tree = resolve(dirname(fileURLToPath(import.meta.url)), "../..");

// A build folder as scripts/dist.sh makes one, stamped `version`.
function buildFolder(folder, version) {
  mkdirSync(folder, { recursive: true });
  copyFileSync(BINARY, join(folder, "quillmark"));
  chmodSync(join(folder, "quillmark"), 0o755);
  for (const sub of ["templates", "brand"]) cpSync(join(tree, sub), join(folder, sub), { recursive: true });
  copyFileSync(join(tree, "docs.html"), join(folder, "docs.html"));
  writeFileSync(join(folder, "version.txt"), `${version}\n`);
}

let root;
let host;
let browser;
let page;

// The host that took over the port is no child of the test: end it by the pid it recorded.
function endRecordedHost() {
  try {
    const { pid } = JSON.parse(readFileSync(join(root, "appdata", "Quillmark", "quillmark.pid"), "utf8"));
    if (pid > 0) process.kill(pid, "SIGKILL");
  } catch {
    // nothing recorded, or gone already
  }
}

describe("updates", () => {
  before(async () => {
    root = mkdtempSync(join(tmpdir(), "quillmark-e2e-"));
    const running = join(root, "dev", "dist", "Quillmark");
    buildFolder(running, "1.98.28");
    buildFolder(join(root, "pf", "Quillmark"), "2.1.0");
    host = await startHost({
      root,
      binary: join(running, "quillmark"),
      env: { ProgramFiles: join(root, "pf"), QUILLMARK_XDG_MIME: "" },
    });
    browser = await launchBrowser();
    page = await newPage(browser);
  });

  after(async () => {
    await browser?.close();
    endRecordedHost();
    await host?.stop();
  });

  test("the bar offers the newer build and the page follows the relaunch", async () => {
    await openPage(page, host.url);
    const bar = page.locator("#update-bar");
    await bar.waitFor({ state: "visible" });
    assert.match(await page.locator("#update-text").textContent(), /^A newer Quillmark \(v2\.1\.0\) is available\./);
    assert.equal(await page.locator("#update-action").textContent(), "Install and restart");
    await screenshot(page, "update-bar");

    // Something in the list that must survive the reload onto the new host.
    await page.locator("#add-agenda").click();
    await page.locator("#items .agenda-name").fill("Approval of minutes");
    await page.locator("#items .agenda-name").blur();
    const before = await page.locator('meta[name="quillmark-token"]').getAttribute("content");

    await page.locator("#update-action").click();
    await page.waitForFunction(
      (old) => document.querySelector('meta[name="quillmark-token"]')?.content !== old &&
        document.documentElement.dataset.ready === "true",
      before,
      { timeout: 30000 },
    );
    const install = join(root, "appdata", "Programs", "Quillmark");
    assert.equal(readFileSync(join(install, "version.txt"), "utf8"), "2.1.0\n");
    assert.equal(await page.locator("#items .agenda-name").inputValue(), "Approval of minutes");

    await page.locator("#about-open").click();
    await page.locator("#about-path").filter({ hasText: install }).waitFor();
    assert.equal(await page.locator("#about-channel").textContent(), "per-user install");
    assert.equal(await page.locator("#about-version").textContent(), "1.98.28");
    assert.match(await page.locator("#about-install").textContent(), /\(v2\.1\.0\)$/);
    // The install registered the installed build as the quillmark:// handler.
    assert.match(await page.locator("#about-handler").textContent(), /^Registered/);
    await screenshot(page, "about-after-update");
  });
});
