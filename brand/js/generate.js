// Generate report: the request from the list and the options, the overlay while the host
// builds, and what the answer says in the result box (or next to a refused selection).
import { analysisRequest } from "./analysis_panel.js";
import { onConnectionChange, postJson } from "./api.js";
import { $ } from "./dom.js";
import { isSelectionMessage, selectionProblem } from "./selection.js";
import { sheetSelections } from "./sheets.js";

// What the user can do about a refused generation.
function advice(err) {
  if (err.kind === "offline" || err.kind === "forbidden") return "";
  const m = err.message;
  if (m === "No files in session")
    return "Add at least one document. If Quillmark was restarted, the documents it no longer holds are marked: drop them again to restore them.";
  if (m === "No included files for this month") return "Include at least one document in the report.";
  if (err.body?.failed_doc) return `Check the analysis of “${err.body.failed_doc}”, then generate again.`;
  if (isSelectionMessage(m)) return "Correct the page selection marked in the list, then generate again.";
  return "Check that every document opens in a PDF viewer; remove or replace the one that does not, then generate again.";
}

// The host's message as the user should read it: a source that cannot be read is damaged,
// and the reader's technical reason is there to fold open, not to read first.
export function inUserWords(message) {
  const unreadable = /^Cannot read the PDF of "(.*)": ([\s\S]*)$/.exec(message);
  if (unreadable) {
    return [{ text: `This PDF is damaged and could not be read (${unreadable[1]}).` }, { detail: unreadable[2] }];
  }
  return [{ text: message }];
}

function documentName(item) {
  return item.title?.trim() || item.name;
}

function documentCount(n) {
  return n === 1 ? "1 document" : `${n} documents`;
}

// What a report made without the missing documents lacks, said again beside it.
function madeWithout(names) {
  if (!names.length) return [];
  return [{ text: `Made without ${documentCount(names.length)}, as you chose: ${names.join(", ")}.`, cls: "problem" }];
}

// A report shorter than the day's archived copy of its set leaves that copy in the archive.
function archiveKept(kept) {
  if (!kept) return [];
  return [
    {
      text: `The archive keeps today's earlier copy of this set (${kept.pages} pages): this report has ${kept.report_pages}. Remove it from the Archive panel first to keep this one there instead.`,
    },
  ];
}

export class Generation {
  // page: the shared state (see app.js); panels: list, options, overlay, result, session, undo,
  // archived (called after a report is made) and refreshed (after documents were read again
  // from disk, with their new page counts applied).
  // analysesMade: the host may hold analyses made during the generation (see analysis_panel.js).
  constructor(page, { list, options, overlay, result, session, undo, archived, refreshed, analysesMade }) {
    this.refreshed = refreshed;
    this.analysesMade = analysesMade;
    this.page = page;
    this.undo = undo;
    this.list = list;
    this.options = options;
    this.overlay = overlay;
    this.result = result;
    this.session = session;
    // While a refusal is shown, what it was about; it goes once that is put right.
    this.refusal = null;
    this.lostHost = false;
    // "Not answering" is over once a host answers again.
    onConnectionChange((problem) => {
      if (problem || !this.lostHost) return;
      this.lostHost = false;
      this.result.show(null);
    });
    this.archived = archived;
    // Set by the saved-sets panel: sets(name) says whether a saved set exists, and
    // loadSet(name) loads it in place of the list (see app.js).
    this.savedSets = null;
    $("generate").addEventListener("click", () => this.generate());
    // Generate from anywhere on the page, without tabbing through a long list.
    document.addEventListener("keydown", (e) => {
      if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.altKey) {
        e.preventDefault();
        this.generate();
      }
    });
  }

  // What must be put right before the report can be made, as {field, message}.
  problems() {
    const fields = this.options.problems();
    for (const it of this.page.state.items) {
      if (it.type === "agenda" || it.missing) continue;
      const message = selectionProblem(it.selection, it.pages);
      if (message) fields.push({ item: it, message });
    }
    return fields;
  }

  // After any change: the button says how many fields need fixing, and a refusal whose
  // cause is gone is taken away.
  refresh() {
    const count = this.problems().length;
    $("generate-label").textContent = count
      ? `Generate report (${count} field${count === 1 ? "" : "s"} to fix)`
      : "Generate report";
    if (this.refusal && !this.refusal()) {
      this.refusal = null;
      this.result.show(null);
    }
  }

  // Refuses, before anything is sent, a report the fields would make wrong.
  refuseFields(problems) {
    const lines = problems.map((p) => ({ text: p.message }));
    this.result.show("failed", { title: problems.length === 1 ? "One field needs fixing" : `${problems.length} fields need fixing`, lines });
    this.refusal = () => this.problems().length > 0;
    const first = problems[0];
    if (first.item) this.list.setProblem(first.item, first.message);
    else first.field.focus();
  }

  // The documents of the list that the host no longer holds.
  missing() {
    return this.page.state.items.filter((it) => it.type !== "agenda" && it.missing);
  }

  // A report made now would lack the missing documents: it is refused, naming them, with the
  // ways on: restore them (drop them again, or load the saved set the list came from) or
  // choose, knowingly, to make the report without them.
  async refuseMissing(missing) {
    const names = missing.map(documentName);
    const count = missing.length;
    const setName = this.page.state.loaded_set || "";
    const offerSet = !!this.savedSets && (await this.savedSets.exists(setName));
    const restore = offerSet
      ? `Drop each file again (or choose it with Browse…) to restore it in place with its settings, or load the saved set “${setName}” again, which restores every document it holds.`
      : "Drop each file again (or choose it with Browse…) to restore it in place with its settings.";
    const actions = [];
    if (offerSet) actions.push({ label: `Load the saved set “${setName}”`, run: () => this.savedSets.load(setName) });
    actions.push({
      label: `Generate without ${documentCount(count)}`,
      run: () => this.generate({}, { without: names }),
    });
    this.result.show("failed", {
      title: count === 1 ? "A document of the list is missing" : `${count} documents of the list are missing`,
      lines: [
        { text: `Quillmark no longer holds ${count === 1 ? "this document" : "these documents"} (it was restarted since ${count === 1 ? "it was" : "they were"} added):` },
        ...names.map((name) => ({ text: name, cls: "missing-name" })),
        { text: restore },
      ],
      actions,
    });
    // The refusal names these documents: it goes once one of them is back (pressing Generate
    // again names those still missing).
    const named = missing.map((it) => it.id).join(" ");
    this.refusal = () => this.missing().map((it) => it.id).join(" ") === named;
    $("result-action").focus();
  }

  request() {
    const state = this.page.state;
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
    return {
      token: state.token,
      item_order,
      page_selections,
      section_headings,
      sheet_selections: sheetSelections(docs),
      ...analysisRequest(state),
      ...this.options.request(),
    };
  }

  firstRefusedSelection(message) {
    const items = this.page.state.items;
    for (const it of items) {
      if (it.type === "agenda") continue;
      if (selectionProblem(it.selection, it.pages) === message) return it;
    }
    return items.find((it) => it.type !== "agenda" && selectionProblem(it.selection, it.pages)) || null;
  }

  // A report of this name in the publish folder that this session did not write (an earlier
  // meeting's, a colleague's) is replaced only once the user says so. Returns whether to go on.
  async mayReplace(request, extra, without) {
    if (!request.publish_path) return true;
    let target;
    try {
      target = await postJson("/publish-target", {
        token: request.token,
        set_name: request.set_name,
        filename_label: request.filename_label,
        report_period: request.options.report_period,
        analysis_only: !!request.analysis_only,
        publish_path: request.publish_path,
      });
    } catch {
      // The generation itself will say what is wrong with the host.
      return true;
    }
    if (!target.exists || target.made_by_session) return true;
    const asked = JSON.stringify([request.set_name, request.filename_label, request.publish_path, request.options.report_period]);
    this.result.show("warning", {
      title: "A file of that name is already in the publish folder",
      lines: [
        { text: target.path, cls: "path" },
        { text: "It was not made in this session. Generating replaces it; to keep it, change the set name, the file-name label or the publish folder." },
      ],
      action: { label: "Replace it and generate", run: () => this.generate(extra, { replaceConfirmed: true, without }) },
    });
    // The question goes once the name or folder it was about changes.
    this.refusal = () => {
      const now = this.request();
      return JSON.stringify([now.set_name, now.filename_label, now.publish_path, now.options.report_period]) === asked;
    };
    $("result-action").focus();
    return false;
  }

  // What the generation of a saved set will mark as changed or new since the set's last
  // pack, listed under the button before the report is made; nothing for a set without an
  // earlier pack, without a name, or with the marks turned off.
  async showChanges(request) {
    const box = $("changes-since");
    box.replaceChildren();
    box.hidden = true;
    if (request.options?.mark_changes === false || !request.set_name?.trim()) return;
    let answer;
    try {
      answer = await postJson("/changes-since-last", {
        token: request.token,
        set_name: request.set_name,
        item_order: request.item_order,
        included_ids: request.included_ids,
      });
    } catch {
      return;  // the generation itself will say what is wrong with the host
    }
    if (!answer.since || !answer.changed?.length) return;
    const heading = document.createElement("p");
    heading.textContent = `Changed since ${answer.since}`;
    const list = document.createElement("ul");
    for (const doc of answer.changed) {
      const li = document.createElement("li");
      li.textContent = `${doc.title} (${doc.change})`;
      list.append(li);
    }
    box.append(heading, list);
    box.hidden = false;
  }

  // extra: members that override the request's (no_summary for a report without analyses).
  // replaceConfirmed: the user has agreed to replace a file this session did not write.
  // without: the names of the missing documents the user chose to make the report without.
  async generate(extra = {}, { replaceConfirmed = false, without = null } = {}) {
    const page = this.page;
    if (page.busy) return;
    const docs = page.state.items.filter((it) => it.type !== "agenda");
    if (!docs.length) {
      this.result.show("failed", { title: "Nothing to generate yet", lines: [{ text: "Add at least one document to the report." }] });
      this.refusal = () => !this.page.state.items.some((it) => it.type !== "agenda");
      return;
    }
    const problems = this.problems();
    if (problems.length) {
      this.refuseFields(problems);
      return;
    }
    const missing = this.missing();
    // The choice was about these documents; one lost since is asked about again.
    const chosen = without && missing.every((it) => without.includes(documentName(it)));
    if (missing.length && !chosen) {
      await this.refuseMissing(missing);
      return;
    }
    const omitted = missing.map(documentName);
    // A report made knowingly without some documents may replace the day's longer copy in the archive.
    const request = { ...this.request(), ...(omitted.length ? { replace_longer_archive: true } : {}), ...extra };
    // What the box said of the last report is no longer the news, whatever comes next.
    this.refusal = null;
    this.result.show(null);
    page.busy = true;
    const goOn = replaceConfirmed || (await this.mayReplace(request, extra, without));
    page.busy = false;
    if (!goOn) return;
    page.busy = true;
    $("generate").disabled = true;
    this.refusal = null;
    this.lostHost = false;
    this.result.show(null);
    this.list.clearProblems();
    const overlay = this.overlay.open("Generating report", true);
    let answer = null;
    let failure = null;
    try {
      // A removal still open to Undo is final once a report is made without it.
      this.undo.commit();
      await this.session.sync();
      await this.showChanges(request);
      answer = await postJson("/generate", request);
    } catch (err) {
      failure = err;
    }
    // The overlay goes first, so that focus can move to what the answer points at.
    overlay.close();
    page.busy = false;
    $("generate").disabled = false;
    if (answer) {
      this.followDisk(answer.refreshed);
      this.showMade(answer, request.publish_path, omitted);
      this.archived?.();
    }
    else this.showFailure(failure);
    if (Object.values(request.file_summaries || {}).some(Boolean)) this.analysesMade?.();
  }

  // Says what was done and only that: published (and whether an earlier file was
  // replaced), or made but not published, and why.
  // Documents the host read again from disk before the build: their rows, strips, selections
  // and the header's total follow the new PDF, whose page count the host gave.
  followDisk(refreshed) {
    if (!Array.isArray(refreshed) || !refreshed.length) return;
    for (const { id, pages } of refreshed) {
      const item = this.page.state.items.find((it) => it.type !== "agenda" && it.id === id);
      if (!item || !Number.isInteger(pages)) continue;
      item.pages = pages;
      // A new address for its pictures: the browser's copies show the old PDF.
      item.revision = (item.revision || 0) + 1;
    }
    this.refreshed?.();
  }

  // omitted: the names of the missing documents the report was made without.
  showMade(answer, folder, omitted = []) {
    const kept = answer.temp_path || answer.report_path || "";
    // The session's own copy could not be kept either: there is nothing to open.
    const tempProblem = [...madeWithout(omitted), ...archiveKept(answer.archive_kept)];
    if (answer.temp_error) tempProblem.push({ text: answer.temp_error, cls: "problem" });
    const open = !answer.temp_error;
    const copy = kept
      ? [{ text: "The report that exists is this copy:" }, { text: kept, cls: "path" }]
      : [{ text: "Open report shows the copy that was made; save it from the viewer if you need it elsewhere." }];
    if (answer.published_to) {
      const lines = [{ text: "Published to" }, { text: answer.published_to, cls: "path" }];
      if (answer.replaced) lines.push({ text: "It replaced the earlier file of that name." });
      this.result.show("ok", { title: "Report ready", lines: [...lines, ...tempProblem], open, path: answer.published_to });
    } else if (folder) {
      const why = answer.publish_error ? [{ text: answer.publish_error, cls: "problem" }] : [];
      this.result.show("failed", {
        title: "The report was made but not published",
        lines: [
          { text: `It could not be written to the publish folder ${folder}.` },
          ...why,
          ...copy,
          ...tempProblem,
          { text: "Check that the folder exists and can be written to (or choose another), then generate again." },
        ],
        open,
        path: kept,
      });
      this.refusal = null;
    } else {
      this.result.show("ok", {
        title: "Report made, not published",
        lines: [{ text: "No publish folder is chosen, so no copy was written to a folder: choose one to have it written there." }, ...copy, ...tempProblem],
        open,
        path: kept,
      });
    }
    $(open ? "open-report" : "generate").focus();
  }

  showFailure(failure) {
    if (failure.kind === "cancelled") {
      this.result.show("cancelled", {
        title: "Generation cancelled",
        lines: [{ text: "Nothing was published. Your list and options are unchanged." }],
      });
      // Not on Generate: the Enter or Space that confirmed the cancel, pressed again, would
      // start the generation just cancelled. Generate and Ctrl+Enter stay one step away.
      $("result").focus();
      return;
    }
    this.lostHost = failure.kind === "offline" || failure.kind === "forbidden";
    const lines = inUserWords(failure.message);
    const what = advice(failure);
    if (what) lines.push({ text: what });
    // A failed analysis (the API refused, or cannot be reached) need not stop the report.
    const action = failure.body?.failed_doc
      ? { label: "Generate without analyses", run: () => this.generate({ no_summary: true }) }
      : null;
    this.result.show("failed", { title: "The report was not made", lines, action });
    const refused = isSelectionMessage(failure.message) ? this.firstRefusedSelection(failure.message) : null;
    if (refused) {
      this.list.setProblem(refused, failure.message);
      const selection = refused.selection;
      this.refusal = () => this.page.state.items.includes(refused) && refused.selection === selection;
    } else {
      if (failure.message === "No files in session" || failure.message === "No included files for this month") {
        const items = [...this.page.state.items];
        this.refusal = () => items.length === this.page.state.items.length && items.every((it, i) => it === this.page.state.items[i]);
      }
      $("generate").focus();
    }
  }
}
