// The report builder: wires the list, the options and the generation to the host.
import { followProgress, onConnectionChange, postForm, postJson } from "./api.js";
import { keepHostAlive } from "./lifetime.js";
import { ReportList } from "./list.js";
import { OptionsForm } from "./options.js";
import { isSelectionMessage, selectionProblem } from "./selection.js";
import { loadState, newId, saveState } from "./state.js";

const $ = (id) => document.getElementById(id);
const OFFICE = /\.(docx?|dotx?|rtf|txt|html?|mht(ml)?|odt|xml|xlsx?|xltx?|csv|ods)$/i;

const body = document.body.dataset;
const defaults = { publishPath: body.defaultPublishPath || "", period: body.defaultReportPeriod || "prior_month" };
const state = loadState(defaults.publishPath);
let busy = false;

// ---- Keeping the host's session in step with the list ------------------------------------

let syncChain = Promise.resolve();
let titleTimer = null;

// The host keeps the documents in the list's order with their titles; agenda items live
// here only. Calls are queued so that they reach the host in the order they were made.
function syncSession() {
  clearTimeout(titleTimer);
  const order = state.items
    .filter((it) => it.type !== "agenda" && !it.missing)
    .map((it) => ({ id: it.id, title: it.title }));
  const token = state.token;
  syncChain = syncChain
    .then(() => postJson("/reorder", { token, order }))
    .catch((err) => {
      // A session the host does not know holds nothing to reorder.
      if (err.kind === "http" && err.status === 400) return;
      if (err.kind === "http") showBanner(`The new order could not be saved: ${err.message}`);
    });
  return syncChain;
}

function changed(kind) {
  saveState(state);
  list.render();
  if (kind === "order" || kind === "remove") syncSession();
  if (kind === "title") {
    clearTimeout(titleTimer);
    titleTimer = setTimeout(syncSession, 400);
  }
}

// ---- Banner: the host has gone, or the page is stale --------------------------------------

function showBanner(text, { reload = false, info = false } = {}) {
  $("banner-text").textContent = text;
  $("banner-reload").hidden = !reload;
  $("banner").classList.toggle("info", info);
  $("banner").hidden = false;
}

// A host that answers again clears "not answering"; a page from an earlier run stays
// stale until it is reloaded, whatever answers in between (the heartbeat needs no secret).
onConnectionChange((problem) => {
  const banner = $("banner");
  if (problem) {
    showBanner(problem.message, { reload: true });
    banner.dataset.connection = problem.kind;
  } else if (banner.dataset.connection === "offline") {
    banner.hidden = true;
    banner.dataset.connection = "";
  }
});
$("banner-reload").addEventListener("click", () => location.reload());

// ---- Per-file errors, kept until dismissed ------------------------------------------------

function addNotice(text, info = false) {
  const li = document.createElement("li");
  li.className = info ? "notice info" : "notice";
  const p = document.createElement("p");
  p.textContent = text;
  const close = document.createElement("button");
  close.type = "button";
  close.className = "small quiet";
  close.textContent = "Dismiss";
  close.setAttribute("aria-label", `Dismiss: ${text}`);
  close.addEventListener("click", () => li.remove());
  li.append(p, close);
  $("file-errors").append(li);
}

// ---- Adding documents ----------------------------------------------------------------------

function addUploaded(uploaded) {
  for (const up of uploaded) {
    state.items.push({
      type: "document",
      id: up.id,
      name: up.name,
      doc_type: up.doc_type,
      title: up.title,
      path: up.path || "",
      pages: null,
      selection: "",
      heading: "",
    });
  }
  changed("add");
  for (const up of uploaded) countPages(state.items.find((it) => it.id === up.id));
}

async function countPages(item) {
  if (!item) return;
  try {
    const answer = await postJson("/page-count", { token: state.token, file_id: item.id });
    item.pages = answer.count;
    item.pageError = "";
    item.missing = false;
  } catch (err) {
    if (err.kind === "http" && (err.status === 400 || err.status === 404)) item.missing = true;
    else item.pageError = err.kind === "http" ? err.message : "";
  }
  saveState(state);
  list.render();
}

function setAdding(text) {
  $("add-status").textContent = text;
  for (const id of ["browse", "file-input", "generate"]) $(id).disabled = !!text;
}

async function withAddProgress(names, run) {
  const converts = names.filter((n) => OFFICE.test(n)).length;
  setAdding(names.length === 1 ? `Adding ${names[0]}…` : `Adding ${names.length} files…`);
  const overlay = converts > 0 ? openOverlay("Adding documents", false) : null;
  try {
    return await run();
  } finally {
    overlay?.close();
    setAdding("");
  }
}

async function uploadFiles(files) {
  if (!files.length || busy) return;
  busy = true;
  const names = files.map((f) => f.name);
  const form = new FormData();
  form.append("token", state.token);
  // The host compares these with the files' times on disk, in seconds since the epoch.
  form.append("last_modified_json", JSON.stringify(Object.fromEntries(files.map((f) => [f.name, f.lastModified / 1000]))));
  for (const f of files) form.append("files", f, f.name);
  try {
    const answer = await withAddProgress(names, () => postForm("/upload", form));
    adoptToken(answer.token);
    for (const e of answer.errors || []) addNotice(e);
    addUploaded(answer.uploaded || []);
  } catch (err) {
    addNotice(`${names.join(", ")}: ${err.message}`);
  } finally {
    busy = false;
    $("file-input").value = "";
  }
}

async function browseFiles() {
  if (busy) return;
  busy = true;
  const form = new FormData();
  form.append("token", state.token);
  form.append("progress_key", state.token);
  // The dialog itself shows on the desktop; the overlay comes up only once the chosen
  // files need converting.
  let overlay = null;
  const stream = followProgress(state.token, (record) => {
    if (record.done || !(record.total > 0)) return;
    overlay ??= openOverlay("Adding documents", false, false);
    overlay.update(record);
  });
  try {
    setAdding("Waiting for the file dialog…");
    const answer = await postForm("/browse", form);
    adoptToken(answer.token);
    if (!answer.cancelled) {
      for (const e of answer.errors || []) addNotice(e);
      addUploaded(answer.uploaded || []);
    }
  } catch (err) {
    addNotice(err.kind === "http" ? `The file dialog could not be shown: ${err.message}` : err.message);
  } finally {
    stream.stop();
    overlay?.close();
    busy = false;
    setAdding("");
  }
}

function adoptToken(token) {
  if (token && token !== state.token) {
    state.token = token;
    saveState(state);
  }
}

// ---- Drop zone ------------------------------------------------------------------------------

function isFileDrag(e) {
  return [...(e.dataTransfer?.types || [])].includes("Files");
}

for (const target of [$("dropzone"), $("documents")]) {
  target.addEventListener("dragover", (e) => {
    if (!isFileDrag(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    $("dropzone").classList.add("dragging");
  });
  target.addEventListener("dragleave", (e) => {
    if (!target.contains(e.relatedTarget)) $("dropzone").classList.remove("dragging");
  });
  target.addEventListener("drop", (e) => {
    if (!isFileDrag(e)) return;
    e.preventDefault();
    $("dropzone").classList.remove("dragging");
    uploadFiles([...e.dataTransfer.files]);
  });
}
// A file dropped anywhere else must not make the browser leave the page.
window.addEventListener("dragover", (e) => isFileDrag(e) && e.preventDefault());
window.addEventListener("drop", (e) => isFileDrag(e) && e.preventDefault());

$("file-input").addEventListener("change", (e) => uploadFiles([...e.target.files]));
$("choose-label").addEventListener("keydown", (e) => {
  if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    $("file-input").click();
  }
});
$("browse").addEventListener("click", browseFiles);

// ---- Agenda items, clear all ----------------------------------------------------------------

$("add-agenda").addEventListener("click", () => {
  const item = { type: "agenda", id: newId(), name: "", description: "" };
  state.items.push(item);
  changed("fields");
  list.rows.get(item.id)?.querySelector(".agenda-name").focus();
});

$("clear-all").addEventListener("click", async () => {
  if (!state.items.length) return;
  if (!confirm("Remove every document and agenda item from this report?")) return;
  try {
    await postJson("/clear", { token: state.token });
  } catch (err) {
    showBanner(`The list could not be cleared: ${err.message}`);
    return;
  }
  state.items = [];
  showResult(null);
  changed("remove");
});

// ---- Properties and viewing ----------------------------------------------------------------

const PROPS = [
  ["filename", "File"], ["pages", "Pages"], ["page_size", "Page size"], ["filesize", "Size"],
  ["pdf_version", "PDF version"], ["encrypted", "Encrypted"], ["title", "Title"], ["author", "Author"],
  ["subject", "Subject"], ["keywords", "Keywords"], ["creator", "Created with"], ["producer", "Producer"],
  ["created", "Created"], ["modified", "Modified"],
];

function formatBytes(n) {
  if (n < 1024) return `${n} bytes`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

// PDF dates (D:20240101120000Z) read as 2024-01-01 12:00.
function formatPdfDate(text) {
  const m = /^D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?/.exec(text || "");
  if (!m) return text;
  return `${m[1]}-${m[2] || "01"}-${m[3] || "01"}${m[4] ? ` ${m[4]}:${m[5] || "00"}` : ""}`;
}

async function showProperties(item) {
  const dialog = $("properties");
  $("props-title").textContent = item.title || item.name;
  const tbody = $("props-body");
  tbody.replaceChildren(row("", "Reading…"));
  dialog.showModal();
  try {
    const { properties: p } = await postJson("/doc-properties", { token: state.token, file_id: item.id });
    tbody.replaceChildren(
      ...PROPS.map(([key, label]) => {
        let value = p[key];
        if (key === "filesize") value = formatBytes(value);
        if (key === "encrypted") value = value ? "Yes" : "No";
        if (key === "created" || key === "modified") value = formatPdfDate(value);
        return row(label, value === "" || value === undefined ? "—" : String(value));
      }),
    );
  } catch (err) {
    tbody.replaceChildren(row("", `The properties could not be read: ${err.message}`));
  }
  function row(label, value) {
    const tr = document.createElement("tr");
    const th = document.createElement("th");
    const td = document.createElement("td");
    th.textContent = label;
    td.textContent = value;
    tr.append(th, td);
    return tr;
  }
}
$("props-close").addEventListener("click", () => $("properties").close());

async function viewDocument(item) {
  try {
    await postJson("/view-doc", { token: state.token, file_id: item.id });
  } catch (err) {
    if (err.kind === "http") addNotice(`${item.name}: it could not be opened: ${err.message}`);
  }
}

// ---- Options: defaults and the folder picker ------------------------------------------------

$("save-period").addEventListener("click", async () => {
  const key = state.options.report_period;
  if (key === "default") return;
  try {
    await postJson("/save-default-report-period", { report_period: key });
    defaults.period = key;
    options.fillPeriods();
    $("opt-period").value = "default";
    state.options.report_period = "default";
    options.reflect();
    saveState(state);
    $("publish-status").textContent = "";
  } catch (err) {
    if (err.kind === "http") showBanner(`The default period could not be saved: ${err.message}`);
  }
});

$("browse-publish").addEventListener("click", async () => {
  try {
    const answer = await postJson("/browse-folder", { initial: state.options.publish_path });
    if (answer.path) {
      state.options.publish_path = answer.path;
      options.load();
      saveState(state);
    }
  } catch (err) {
    if (err.kind === "http") $("publish-status").textContent = `The folder dialog could not be shown: ${err.message}`;
  }
});

$("save-publish").addEventListener("click", async () => {
  try {
    await postJson("/save-default-publish-path", { publish_path: state.options.publish_path });
    defaults.publishPath = state.options.publish_path.trim();
    $("publish-status").textContent = defaults.publishPath ? "Saved as the default folder." : "No default folder now.";
  } catch (err) {
    if (err.kind === "http") $("publish-status").textContent = `Not saved: ${err.message}`;
  }
});

// ---- The progress overlay ------------------------------------------------------------------

// The overlay of a long call. It follows the host's progress for the session unless
// `follow` is false, in which case the caller feeds it records through update().
function openOverlay(title, cancellable, follow = true) {
  $("overlay-title").textContent = title;
  $("overlay-step").textContent = "Starting…";
  $("overlay-name").textContent = "";
  $("cancel").hidden = !cancellable;
  $("cancel").disabled = false;
  $("cancel").textContent = "Cancel";
  const bar = $("overlay-bar");
  bar.classList.add("indeterminate");
  bar.querySelector(".bar").style.width = "";
  $("overlay").hidden = false;
  // Nothing behind the overlay can be reached while it is up, by mouse or by Tab.
  for (const el of document.querySelectorAll("main, header")) el.inert = true;
  const started = Date.now();
  const tick = () => ($("overlay-elapsed").textContent = `${Math.floor((Date.now() - started) / 1000)} s elapsed`);
  tick();
  const timer = setInterval(tick, 1000);
  const update = (record) => {
    // A finished record of an earlier operation says nothing about this one.
    if (record.done) return;
    const { step, total, name } = record;
    // Counted work shows its step and the item; uncounted work its one line of text.
    if (total > 0) {
      $("overlay-step").textContent = `Step ${Math.max(step, 0)} of ${total}`;
      $("overlay-name").textContent = name || "";
      bar.classList.remove("indeterminate");
      bar.querySelector(".bar").style.width = `${Math.min(100, (100 * Math.max(step, 0)) / total)}%`;
    } else {
      $("overlay-step").textContent = name || "Working…";
      $("overlay-name").textContent = "";
      bar.classList.add("indeterminate");
    }
  };
  const stream = follow ? followProgress(state.token, update) : null;
  if (cancellable) $("cancel").focus();
  return {
    update,
    close() {
      clearInterval(timer);
      stream?.stop();
      $("overlay").hidden = true;
      for (const el of document.querySelectorAll("main, header")) el.inert = false;
    },
  };
}

$("cancel").addEventListener("click", async () => {
  $("cancel").disabled = true;
  $("cancel").textContent = "Cancelling…";
  $("overlay-step").textContent = "Cancelling…";
  try {
    await postJson("/cancel-generation", { token: state.token });
  } catch {
    // The generation's own answer, or its failure, closes the overlay.
  }
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && !$("overlay").hidden && !$("cancel").hidden && !$("cancel").disabled) $("cancel").click();
});

// ---- Generating ------------------------------------------------------------------------------

function generationRequest() {
  const docs = state.items.filter((it) => it.type !== "agenda");
  const page_selections = {};
  const section_headings = {};
  for (const d of docs) {
    if (d.selection?.trim()) page_selections[d.id] = d.selection.trim();
    if (d.heading?.trim()) section_headings[d.id] = d.heading.trim();
  }
  const item_order = state.items.filter((it) => !it.missing).map((it) =>
    it.type === "agenda"
      ? { type: "agenda", id: it.id, name: it.name.trim(), description: it.description.trim() }
      : { type: "document", id: it.id },
  );
  return { token: state.token, item_order, page_selections, section_headings, ...options.request() };
}

// What the user can do about a refused generation.
function advice(err) {
  if (err.kind === "offline" || err.kind === "forbidden") return "";
  const m = err.message;
  if (m === "No files in session")
    return "Add at least one document. If Quillmark was restarted, remove the documents marked as no longer held and add them again.";
  if (m === "No included files for this month") return "Include at least one document in the report.";
  if (err.body?.failed_doc) return `Check the analysis of “${err.body.failed_doc}”, then generate again.`;
  if (isSelectionMessage(m)) return "Correct the page selection marked in the list, then generate again.";
  return "Check that every document opens in a PDF viewer; remove or replace the one that does not, then generate again.";
}

function showResult(kind, parts = {}) {
  const box = $("result");
  box.dataset.kind = kind || "";
  if (!kind) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  box.className = `result ${kind}`;
  const nodes = [];
  const p = (text, cls) => {
    const el = document.createElement("p");
    el.textContent = text;
    if (cls) el.className = cls;
    nodes.push(el);
    return el;
  };
  const strong = document.createElement("strong");
  strong.textContent = parts.title;
  nodes.push(strong);
  for (const line of parts.lines || []) p(line.text, line.cls);
  if (parts.open) {
    const row = document.createElement("div");
    row.className = "row";
    const open = document.createElement("button");
    open.type = "button";
    open.id = "open-report";
    open.textContent = "Open report";
    open.addEventListener("click", async () => {
      try {
        await postJson("/view-generated", { token: state.token });
      } catch (err) {
        showResult("failed", { title: "The report could not be opened", lines: [{ text: err.message }] });
      }
    });
    row.append(open);
    nodes.push(row);
  }
  box.replaceChildren(...nodes);
  box.hidden = false;
}

function firstRefusedSelection(message) {
  for (const it of state.items) {
    if (it.type === "agenda") continue;
    if (selectionProblem(it.selection, it.pages) === message) return it;
  }
  return state.items.find((it) => it.type !== "agenda" && selectionProblem(it.selection, it.pages)) || null;
}

async function generate() {
  if (busy) return;
  const docs = state.items.filter((it) => it.type !== "agenda");
  if (!docs.length) {
    showResult("failed", { title: "Nothing to generate yet", lines: [{ text: "Add at least one document to the report." }] });
    return;
  }
  busy = true;
  $("generate").disabled = true;
  showResult(null);
  list.clearProblems();
  const overlay = openOverlay("Generating report", true);
  let answer = null;
  let failure = null;
  try {
    await syncSession();
    answer = await postJson("/generate", generationRequest());
  } catch (err) {
    failure = err;
  }
  // The overlay goes first, so that focus can move to what the answer points at.
  overlay.close();
  busy = false;
  $("generate").disabled = false;
  if (answer) {
    const lines = answer.published_to
      ? [{ text: "Published to" }, { text: answer.published_to, cls: "path" }]
      : [{ text: "It was archived but not written to a folder: choose a publish folder to have a copy written there." }];
    showResult("ok", { title: "Report ready", lines, open: true });
    $("open-report").focus();
    return;
  }
  if (failure.kind === "cancelled") {
    showResult("cancelled", { title: "Generation cancelled", lines: [{ text: "Nothing was published. Your list and options are unchanged." }] });
    $("generate").focus();
    return;
  }
  const lines = [{ text: failure.message }];
  const what = advice(failure);
  if (what) lines.push({ text: what });
  showResult("failed", { title: "The report was not made", lines });
  const refused = isSelectionMessage(failure.message) ? firstRefusedSelection(failure.message) : null;
  if (refused) list.setProblem(refused, failure.message);
  else $("generate").focus();
}
$("generate").addEventListener("click", generate);

// ---- Start ---------------------------------------------------------------------------------

const list = new ReportList(state, {
  changed,
  properties: showProperties,
  view: viewDocument,
});
const options = new OptionsForm(state, defaults, () => saveState(state));
list.render();

// A reloaded list names documents the host may no longer hold (it was restarted in
// between): ask for each one's page count, which also says whether it is still there.
async function verifyRestored() {
  const docs = state.items.filter((it) => it.type !== "agenda");
  await Promise.all(docs.map((d) => countPages(d)));
  if (docs.some((d) => d.missing)) {
    showBanner(
      "Some documents of this list are no longer held by Quillmark, which was restarted since they were added. " +
        "They are marked below: remove them and add them again.",
      { info: true },
    );
  }
}

keepHostAlive();
verifyRestored();
// The page is wired up: anything that waits for it (a test, an extension) may go on.
document.documentElement.dataset.ready = "true";
