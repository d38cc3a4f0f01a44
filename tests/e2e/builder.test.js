// The report builder from adding documents to the published report, then a reload and a
// host that has gone away. The steps build on each other, in one tab of one host.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { launchBrowser, openPage, makePdf, needRoutes, newPage, pageCountOf, pageTexts, screenshot, sleep, startHost, waitUntil, writePdfs } from "./support.js";

let host;
let browser;
let page;
let pdfs;

const rows = () => page.locator("#items > li");

// The titles (or agenda names) of the list, in order, as the inputs show them.
async function listOrder() {
  return rows().evaluateAll((lis) => lis.map((li) => li.querySelector("input.title").value));
}

// The row whose title (or agenda name) is `title`, where it is now.
async function row(title) {
  const at = (await listOrder()).indexOf(title);
  assert.ok(at >= 0, `${title} is in the list`);
  return rows().nth(at);
}

// A part of that row.
async function part(title, selector) {
  return (await row(title)).locator(selector);
}

async function waitForResult() {
  const result = page.locator("#result");
  await result.waitFor({ state: "visible", timeout: 60000 });
  await page.locator("#overlay").waitFor({ state: "hidden" });
  return result;
}

describe("report builder", () => {
  before(async () => {
    host = await startHost();
    // Goodbyes are answered but ignored, and the host says so: the test can see the
    // goodbye arrive without the host ending under it.
    writeFileSync(
      join(host.root, "appdata", "Quillmark", "settings.json"),
      JSON.stringify({ base_dir: host.base, default_publish_path: host.reports, keep_host_alive: true }, null, 2),
    );
    mkdirSync(host.reports, { recursive: true });
    pdfs = writePdfs(join(host.root, "docs"), { "Alpha.pdf": 3, "Bravo.pdf": 2, "Charlie_Report.pdf": 5 });
    browser = await launchBrowser();
    page = await newPage(browser);
    await openPage(page, `${host.url}/`);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("the page sends a heartbeat when it loads, with the page's secret", async (t) => {
    if (!(await needRoutes(t, host, ["/heartbeat"]))) return;
    const beat = page.waitForRequest((req) => req.url().endsWith("/heartbeat") && req.method() === "POST");
    await openPage(page);
    const req = await beat;
    assert.equal(req.headers()["x-quillmark-token"], host.secret);
    assert.equal((await req.response()).status(), 200);
    await page.getByRole("heading", { name: "Report contents" }).waitFor();
    await screenshot(page, "builder-empty");
  });

  test("three PDFs added by the file input appear in order with type and page count", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/page-count"]))) return;
    await page.locator("#file-input").setInputFiles(pdfs);
    await rows().nth(2).waitFor();
    assert.deepEqual(await listOrder(), ["Alpha", "Bravo", "Charlie Report"]);
    for (const [title, pages] of [["Alpha", 3], ["Bravo", 2], ["Charlie Report", 5]]) {
      await (await row(title)).locator(".pages", { hasText: `${pages} page` }).waitFor();
      assert.equal(await (await part(title, ".badge")).textContent(), "PDF");
    }
    // The documents' ten pages and the index page.
    await page.locator("#list-summary", { hasText: "3 documents, 11 pages in the report" }).waitFor();
    await screenshot(page, "builder-three-documents");
  });

  test("Properties shows a document's details and View opens a copy of it", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/doc-properties", "/view-doc"]))) return;
    await (await part("Bravo", ".act-props")).click();
    const dialog = page.locator("#properties");
    await dialog.locator("td", { hasText: "Bravo.pdf" }).waitFor();
    const value = (label) => dialog.locator("tr", { has: page.locator("th", { hasText: label }) }).locator("td").textContent();
    assert.equal(await value("Pages"), "2");
    assert.equal(await value("Page size"), "8.5 × 11.0 in  (612.0 × 792.0 pt)");
    assert.equal(await value("Encrypted"), "No");
    await screenshot(page, "builder-properties");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });

    const before = host.opened().length;
    await (await part("Bravo", ".act-view")).click();
    await waitUntil(() => host.opened().length > before, "the document to be opened");
    assert.match(host.opened().at(-1) ?? "", /quillmark_.*\.pdf$/, "an uploaded document opens as a temporary copy");
  });

  test("a refused file is reported by name and stays until dismissed", async (t) => {
    if (!(await needRoutes(t, host, ["/upload"]))) return;
    await page.locator("#file-input").setInputFiles({ name: "notes.zip", mimeType: "application/zip", buffer: Buffer.from("PK") });
    const notice = page.locator("#file-errors .notice");
    await notice.waitFor();
    assert.equal(await notice.locator("p").textContent(), "notes.zip: unsupported file type.");
    assert.equal(await rows().count(), 3, "the list is unchanged");
    await sleep(500);
    assert.equal(await notice.count(), 1, "the message stays");
    await screenshot(page, "builder-refused-file");
    await notice.getByRole("button", { name: /Dismiss/ }).click();
    assert.equal(await notice.count(), 0);
  });

  test("a PDF dropped on the page is added, and Remove takes it out again", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/page-count", "/reorder"]))) return;
    const bytes = makePdf("Delta", 1).toString("base64");
    const dataTransfer = await page.evaluateHandle((b64) => {
      const dt = new DataTransfer();
      const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      dt.items.add(new File([data], "Delta.pdf", { type: "application/pdf", lastModified: 1767225600000 }));
      return dt;
    }, bytes);
    await page.dispatchEvent("#dropzone", "dragover", { dataTransfer });
    await page.dispatchEvent("#dropzone", "drop", { dataTransfer });
    await rows().nth(3).waitFor();
    assert.deepEqual(await listOrder(), ["Alpha", "Bravo", "Charlie Report", "Delta"]);
    await (await row("Delta")).locator(".pages", { hasText: "1 page" }).waitFor();

    await (await part("Delta", ".act-remove")).click();
    assert.deepEqual(await listOrder(), ["Alpha", "Bravo", "Charlie Report"]);
  });

  test("documents and agenda items are reordered by drag and by keyboard", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/reorder"]))) return;
    // Rows with their page strips are tall: the whole list in view, so that the drag
    // starts and ends where the test means (a user's browser scrolls while dragging).
    await page.setViewportSize({ width: 1280, height: 1400 });
    t.after(() => page.setViewportSize({ width: 1280, height: 800 }));
    // The drag step by step, as a hand makes it: the pointer moves over the target until the
    // page marks where the row will go, which a busy machine may take several moves to show.
    // On a loaded machine the browser driver has been seen to lose the release of such a
    // drag, so a drag that has not dropped after a while is made again, as a user would; the
    // row is then dragged to where it already is, which changes nothing.
    const dropped = ["Charlie Report", "Alpha", "Bravo"];
    const droppedNow = async () => JSON.stringify(await listOrder()) === JSON.stringify(dropped);
    await waitUntil(async () => {
      await (await part("Charlie Report", ".handle")).hover();
      await page.mouse.down();
      const alpha = await row("Alpha");
      await waitUntil(async () => {
        for (const y of [12, 8, 4]) await alpha.hover({ position: { x: 200, y } });
        return (await droppedNow()) || alpha.evaluate((el) => el.classList.contains("drop-before"));
      }, "the drop mark above Alpha");
      await page.mouse.up();
      const until = Date.now() + 15000;
      while (Date.now() < until && !(await droppedNow())) await sleep(50);
      return droppedNow();
    }, "the dropped order", 120000);
    assert.deepEqual(await listOrder(), dropped);

    await page.getByRole("button", { name: "Add agenda item" }).click();
    await page.locator(".agenda-name").fill("Approval of minutes");
    await page.locator(".agenda-description").fill("Minutes of the meeting of 12 May");
    const agenda = page.locator("#items > li.agenda");
    await agenda.locator(".handle").focus();
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Home");
    assert.deepEqual(await listOrder(), ["Approval of minutes", "Charlie Report", "Alpha", "Bravo"]);
    assert.ok(await agenda.locator(".handle").evaluate((el) => el === document.activeElement), "focus stays on the moved item");

    // Alt+Arrow from inside a field moves its row too.
    await (await part("Bravo", "input.title")).focus();
    await page.keyboard.press("Alt+ArrowUp");
    assert.deepEqual(await listOrder(), ["Approval of minutes", "Charlie Report", "Bravo", "Alpha"]);
    await page.keyboard.press("Alt+ArrowDown");
    assert.deepEqual(await listOrder(), ["Approval of minutes", "Charlie Report", "Alpha", "Bravo"]);
  });

  test("an invalid page selection is refused, before anything is sent, with the exact message next to its document", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/generate"]))) return;
    await (await part("Charlie Report", "input.selection")).fill("2-4, 9");
    await (await part("Alpha", "input.heading")).fill("Finance");
    await page.locator("#opt-duplex").check();
    await page.locator("#opt-pg-format").selectOption("Page # of ##");
    await page.locator("#opt-set-name").fill("Board Pack");
    await page.locator("#opt-label").fill("E2E run");
    await page.getByRole("button", { name: "Generate report" }).click();
    const result = await waitForResult();
    assert.match(await result.textContent(), /One field needs fixing/);
    assert.match(await result.textContent(), /This PDF does not contain page 9\./);
    assert.match(await (await part("Charlie Report", ".pages")).textContent(), /selection to fix/);
    assert.equal(await page.locator("#generate").textContent(), "Generate report (1 field to fix)");
    const fieldError = await part("Charlie Report", ".field-error");
    assert.equal(await fieldError.textContent(), "This PDF does not contain page 9.");
    assert.equal(await fieldError.isVisible(), true);
    assert.ok(await (await part("Charlie Report", "input.selection")).evaluate((el) => el === document.activeElement), "focus is on the field to correct");
    assert.equal(await rows().count(), 4, "the list is intact");
    await screenshot(page, "builder-invalid-selection");
  });

  test("the Published as preview is the host's name, also for a set name of removed characters only", async () => {
    const preview = page.locator("#file-name-preview");
    await page.locator("#opt-set-name").fill("???");
    await page.locator("#opt-label").fill("Run 7");
    await page.waitForFunction(() => document.getElementById("file-name-preview").textContent === "Published as Board_Report_Run_7.pdf");
    await page.locator("#opt-set-name").fill("Q2 Board / Final");
    await page.waitForFunction(() => document.getElementById("file-name-preview").textContent === "Published as Q2_Board_Final_Run_7.pdf");
    await page.locator("#opt-set-name").fill("Board Pack");
    await page.locator("#opt-label").fill("E2E run");
    await page.waitForFunction(() => document.getElementById("file-name-preview").textContent === "Published as Board_Pack_E2E_run.pdf");
    assert.equal(await preview.textContent(), "Published as Board_Pack_E2E_run.pdf");
  });

  test("the manual's promise of an archive is kept by the host", async () => {
    // The manual says every report is kept; the host must have the archive it describes.
    const docs = await page.evaluate(async () => (await fetch("/docs")).text());
    assert.match(docs.replace(/<[^>]+>/g, " "), /copy of every report/i);
    const listed = await page.evaluate(async () => (await fetch("/archive-list")).status);
    assert.equal(listed, 200);
  });

  test("the page-number font choices and the manual name the face the numbers print in", async () => {
    const choices = await page.locator("#opt-pg-font option").evaluateAll((options) => options.map((o) => [o.value, o.textContent]));
    assert.deepEqual(choices, [
      ["Helvetica", "Helvetica (printed in Helvetica Bold)"],
      ["Helvetica Bold", "Helvetica Bold (printed in Times Bold)"],
      ["Times Roman", "Times Roman (printed in Times Bold)"],
      ["Times Bold", "Times Bold"],
      ["Courier", "Courier (printed in Courier Bold)"],
      ["Courier Bold", "Courier Bold"],
    ]);
    const docs = await page.evaluate(async () => (await fetch("/docs")).text());
    assert.match(docs.replace(/<[^>]+>/g, "").replace(/\s+/g, " "), /bold form of the chosen font, except that Helvetica Bold prints them in Times Bold/);
  });

  test("a report with duplex and page numbers is published with the expected pages", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/reorder", "/generate"]))) return;
    await (await part("Charlie Report", "input.selection")).fill("2-4");
    assert.equal(await (await part("Charlie Report", ".field-error")).isHidden(), true, "changing the selection clears the message");
    // A small report can be done before a look at the page would catch the overlay: its
    // comings and goings are recorded instead.
    await page.evaluate(() => {
      const overlay = document.getElementById("overlay");
      window.overlayShown = [];
      new MutationObserver(() => window.overlayShown.push(!overlay.hidden)).observe(overlay, { attributes: true });
    });
    await page.getByRole("button", { name: "Generate report" }).click();
    const result = await waitForResult();
    assert.deepEqual(await page.evaluate(() => window.overlayShown), [true, false], "the overlay came and went");
    assert.match(await result.textContent(), /Report ready/);
    const published = join(host.reports, "Board_Pack_E2E_run.pdf");
    assert.equal(await result.locator(".path").textContent(), published);
    assert.ok(existsSync(published));
    await screenshot(page, "builder-report-ready");

    // The index pages (as many as the index takes), then Charlie 2-4 and a blank, Alpha 1-3
    // and a blank, Bravo 1-2: ten pages after the index, numbered on from it.
    const texts = await pageTexts(published);
    const n = texts.findIndex((text) => text.includes("Charlie_Report page 2"));
    assert.ok(n >= 0 && n <= 2, `index pages first: ${JSON.stringify(texts)}`);
    const total = n + 10;
    assert.equal(await pageCountOf(published), total);
    if (n > 0) assert.match(texts.slice(0, n).join(" "), /Approval of minutes/i, "the agenda item is on the index");
    const expected = [
      [1, new RegExp(`Charlie_Report page 2.*Page ${n + 1} of ${total}`)],
      [2, /Charlie_Report page 3/],
      [3, /Charlie_Report page 4/],
      [4, /^$/],
      [5, new RegExp(`Alpha page 1.*Page ${n + 5} of ${total}`)],
      [7, /Alpha page 3/],
      [8, /^$/],
      [9, /Bravo page 1/],
      [10, new RegExp(`Bravo page 2.*Page ${total} of ${total}`)],
    ];
    for (const [k, re] of expected) assert.match(texts[n + k - 1], re, `page ${n + k} of ${JSON.stringify(texts)}`);
  });

  test("Open report asks the host to open the report it made", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/generate", "/view-generated"]))) return;
    const before = host.opened().length;
    await page.getByRole("button", { name: "Open report" }).click();
    await waitUntil(() => host.opened().length > before, "the report to be opened");
    const opened = host.opened();
    assert.ok(opened.length > before, "the opener was called");
    assert.match(opened.at(-1), /quillmark_report_.*\.pdf$/);
  });

  test("a report that cannot be published says why in the result box", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/generate"]))) return;
    const publish = page.locator("#opt-publish");
    const before = await publish.inputValue();
    const gone = join(host.root, "no-such-reports");
    await publish.fill(gone);
    await page.getByRole("button", { name: "Generate report" }).click();
    const result = await waitForResult();
    assert.match(await result.textContent(), /The report was made but not published/);
    assert.equal(
      await result.locator(".problem").textContent(),
      `The report was not published: the folder ${gone} does not exist.`,
    );
    await screenshot(page, "builder-publish-failed");
    await publish.fill(before);
  });

  test("a reload keeps the list, its fields and the options", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/page-count"]))) return;
    // The values of the steps before, set again so that this step stands on its own.
    await (await part("Charlie Report", "input.selection")).fill("2-4");
    await (await part("Alpha", "input.heading")).fill("Finance");
    await page.locator("#opt-duplex").check();
    await page.locator("#opt-set-name").fill("Board Pack");
    await openPage(page);
    assert.deepEqual(await listOrder(), ["Approval of minutes", "Charlie Report", "Alpha", "Bravo"]);
    assert.equal(await (await part("Charlie Report", "input.selection")).inputValue(), "2-4");
    assert.equal(await (await part("Alpha", "input.heading")).inputValue(), "Finance");
    assert.equal(await page.locator(".agenda-description").inputValue(), "Minutes of the meeting of 12 May");
    assert.equal(await page.locator("#opt-duplex").isChecked(), true);
    assert.equal(await page.locator("#opt-set-name").inputValue(), "Board Pack");
    await (await row("Charlie Report")).locator(".pages", { hasText: "5 pages" }).waitFor();
    assert.equal(await page.locator(".item.missing").count(), 0, "the host still holds every document");
    await screenshot(page, "builder-reloaded");
  });

  test("Browse… adds the files chosen in the file dialog, with their place on disk", async (t) => {
    if (!(await needRoutes(t, host, ["/browse", "/page-count", "/reorder"]))) return;
    const [echo] = writePdfs(join(host.root, "on disk"), { "Echo.pdf": 2 });
    host.answerDialog(echo);
    await page.getByRole("button", { name: "Browse…", exact: true }).first().click();
    await rows().nth(4).waitFor();
    assert.equal(await (await part("Echo", ".filename")).getAttribute("title"), echo);
    await (await row("Echo")).locator(".pages", { hasText: "2 pages" }).waitFor();

    // A dialog closed without a choice adds nothing and says nothing.
    await page.getByRole("button", { name: "Browse…", exact: true }).first().click();
    await page.locator("#add-status:empty").waitFor({ state: "attached" });
    assert.equal(await rows().count(), 5);
    assert.equal(await page.locator("#file-errors .notice").count(), 0);

    await (await part("Echo", ".act-remove")).click();
    assert.equal(await rows().count(), 4);
  });

  test("the publish folder is chosen in the folder dialog and saved as the default, and so is the period", async (t) => {
    if (!(await needRoutes(t, host, ["/browse-folder", "/save-default-publish-path", "/save-default-report-period"]))) return;
    const folder = join(host.root, "Board papers");
    mkdirSync(folder);
    host.answerDialog(folder);
    await page.locator("#browse-publish").click();
    await page.waitForFunction((f) => document.getElementById("opt-publish").value === f, folder);
    await page.locator("#save-publish").click();
    await page.locator("#publish-status", { hasText: "Saved as the default folder." }).waitFor();

    await page.locator("#opt-period").selectOption("prior_quarter");
    await page.locator("#save-period").click();
    await page.locator("#opt-period option[value=default]", { hasText: "Prior quarter" }).waitFor({ state: "attached" });
    const settings = JSON.parse(readFileSync(join(host.root, "appdata", "Quillmark", "settings.json"), "utf8"));
    assert.equal(settings.default_publish_path, folder);
    assert.equal(settings.default_report_period, "prior_quarter");

    // A new tab starts from the saved defaults.
    const other = await newPage(browser);
    await openPage(other, `${host.url}/`);
    assert.equal(await other.locator("#opt-publish").inputValue(), folder);
    assert.match(await other.locator("#opt-period option[value=default]").textContent(), /Prior quarter/);
    await other.close();
  });

  test("closing the tab says goodbye with the page's secret", async (t) => {
    if (!(await needRoutes(t, host, ["/goodbye"]))) return;
    const other = await newPage(browser);
    await openPage(other, `${host.url}/`);
    await other.close({ runBeforeUnload: true });
    await waitUntil(() => host.log().includes("goodbye ignored"), "the goodbye to be heard");
    assert.match(host.log(), /\[heartbeat\] goodbye ignored/);
  });

  test("after Quillmark was restarted, the page reconnects by itself and marks the documents it lost", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/page-count", "/generate"]))) return;
    await host.restart();
    await page.getByRole("button", { name: "Generate report" }).click();
    // The stale secret is refused; the page takes the new one from the host's front page.
    await page.locator("#items > li.missing").nth(2).waitFor({ timeout: 60000 });
    assert.equal(await page.locator("#items > li.missing").count(), 3, "the three documents, not the agenda item");
    assert.match(await page.locator("#banner").textContent(), /no longer holds them/);
    assert.deepEqual(await listOrder(), ["Approval of minutes", "Charlie Report", "Alpha", "Bravo"]);
    assert.equal(await page.locator("meta[name=quillmark-token]").getAttribute("content"), host.secret);
    await screenshot(page, "builder-host-restarted");

    // Generate names what would be left out rather than sending a report without it.
    await page.getByRole("button", { name: "Generate report" }).click();
    const refused = await waitForResult();
    assert.match(await refused.textContent(), /3 documents of the list are missing/);
    assert.match(await refused.textContent(), /Charlie Report.*Alpha.*Bravo/);
    // Made without all of them, nothing is left for the host to make.
    await refused.getByRole("button", { name: "Generate without 3 documents" }).click();
    await page.locator("#result", { hasText: "No files in session" }).waitFor();
    assert.match(await page.locator("#result").textContent(), /drop them again/);
  });

  test("when the host has gone, the page says so and keeps the list", async (t) => {
    if (!(await needRoutes(t, host, ["/upload", "/generate"]))) return;
    await host.stop();
    // The documents the restart lost are named first; made without them, the call finds no host.
    await page.getByRole("button", { name: "Generate report" }).click();
    await page.locator("#result", { hasText: "3 documents of the list are missing" }).waitFor();
    await page.getByRole("button", { name: "Generate without 3 documents" }).click();
    const result = page.locator("#result", { hasText: "Quillmark is not answering" });
    await result.waitFor({ timeout: 60000 });
    await page.locator("#overlay").waitFor({ state: "hidden" });
    await page.locator("#banner").waitFor();
    assert.match(await page.locator("#banner").textContent(), /Quillmark is not answering/);
    assert.equal(await page.locator("#overlay").isHidden(), true, "no spinner is left behind");
    assert.deepEqual(await listOrder(), ["Approval of minutes", "Charlie Report", "Alpha", "Bravo"]);
    await screenshot(page, "builder-host-gone");
    assert.deepEqual(page.problems, []);
  });
});
