// "Keep the documents' form fields fillable": on by default, a report of two fillable
// documents whose fields share a name holds both fields, the later renamed; turned off, the
// report's form has no fields.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";

import { generateReport, launchBrowser, makePdf, needRoutes, newPage, openPage, screenshot, startHost } from "./support.js";

const run = promisify(execFile);

let host;
let browser;
let page;

// The fully qualified names of the report's fields, as qpdf reads them (which warns of
// widgets that belong to no field, as in a report without fields).
async function fieldNames(file) {
  const { stdout } = await run("qpdf", ["--warning-exit-0", "--json", "--json-key=acroform", file]);
  return JSON.parse(stdout).acroform.fields.map((field) => field.fullname).sort();
}

// The fields the report's catalog lists in its /AcroForm.
async function catalogFields(file) {
  const { stdout } = await run("qpdf", ["--json", "--json-key=qpdf", file]);
  const objects = JSON.parse(stdout).qpdf[1];
  const value = (ref) => objects[`obj:${ref}`].value;
  const catalog = value(objects.trailer.value["/Root"]);
  const form = typeof catalog["/AcroForm"] === "string" ? value(catalog["/AcroForm"]) : catalog["/AcroForm"];
  return form["/Fields"];
}

before(async () => {
  host = await startHost();
  mkdirSync(host.reports, { recursive: true });
  browser = await launchBrowser();
  page = await newPage(browser);
  await openPage(page, `${host.url}/`);
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

test("fields stay fillable with unique names, and the option turns them into pictures", async (t) => {
  if (!(await needRoutes(t, host, ["/upload", "/generate"]))) return;
  const docs = join(host.root, "docs");
  mkdirSync(docs, { recursive: true });
  const files = [];
  for (const name of ["Proxy", "Ballot"]) {
    const file = join(docs, `${name}.pdf`);
    writeFileSync(file, makePdf(name, 1, { fields: ["member_name"] }));
    files.push(file);
  }
  await page.locator("#file-input").setInputFiles(files);
  await page.locator("#items > li").nth(1).waitFor();

  const option = page.locator("#opt-form-fields");
  assert.equal(await option.isChecked(), true, "on by default");
  assert.match(await generateReport(page), /Report ready/);
  const published = await page.locator("#result .path").textContent();
  assert.deepEqual(await fieldNames(published), ["member_name", "member_name (2)"]);
  assert.equal((await catalogFields(published)).length, 2);
  await screenshot(page, "forms-kept");

  await option.uncheck();
  assert.match(await generateReport(page), /Report ready/);
  assert.deepEqual(await catalogFields(await page.locator("#result .path").textContent()), []);
});
