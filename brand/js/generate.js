// Generate report: the request from the list and the options, the overlay while the host
// builds, and what the answer says in the result box (or next to a refused selection).
import { postJson } from "./api.js";
import { $ } from "./dom.js";
import { isSelectionMessage, selectionProblem } from "./selection.js";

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

export class Generation {
  // page: the shared state (see app.js); panels: list, options, overlay, result and session.
  constructor(page, { list, options, overlay, result, session }) {
    this.page = page;
    this.list = list;
    this.options = options;
    this.overlay = overlay;
    this.result = result;
    this.session = session;
    $("generate").addEventListener("click", () => this.generate());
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
    return { token: state.token, item_order, page_selections, section_headings, ...this.options.request() };
  }

  firstRefusedSelection(message) {
    const items = this.page.state.items;
    for (const it of items) {
      if (it.type === "agenda") continue;
      if (selectionProblem(it.selection, it.pages) === message) return it;
    }
    return items.find((it) => it.type !== "agenda" && selectionProblem(it.selection, it.pages)) || null;
  }

  async generate() {
    const page = this.page;
    if (page.busy) return;
    const docs = page.state.items.filter((it) => it.type !== "agenda");
    if (!docs.length) {
      this.result.show("failed", { title: "Nothing to generate yet", lines: [{ text: "Add at least one document to the report." }] });
      return;
    }
    page.busy = true;
    $("generate").disabled = true;
    this.result.show(null);
    this.list.clearProblems();
    const overlay = this.overlay.open("Generating report", true);
    let answer = null;
    let failure = null;
    try {
      await this.session.sync();
      answer = await postJson("/generate", this.request());
    } catch (err) {
      failure = err;
    }
    // The overlay goes first, so that focus can move to what the answer points at.
    overlay.close();
    page.busy = false;
    $("generate").disabled = false;
    if (answer) this.showMade(answer);
    else this.showFailure(failure);
  }

  showMade(answer) {
    const lines = answer.published_to
      ? [{ text: "Published to" }, { text: answer.published_to, cls: "path" }]
      : [{ text: "It was archived but not written to a folder: choose a publish folder to have a copy written there." }];
    this.result.show("ok", { title: "Report ready", lines, open: true });
    $("open-report").focus();
  }

  showFailure(failure) {
    if (failure.kind === "cancelled") {
      this.result.show("cancelled", {
        title: "Generation cancelled",
        lines: [{ text: "Nothing was published. Your list and options are unchanged." }],
      });
      $("generate").focus();
      return;
    }
    const lines = [{ text: failure.message }];
    const what = advice(failure);
    if (what) lines.push({ text: what });
    this.result.show("failed", { title: "The report was not made", lines });
    const refused = isSelectionMessage(failure.message) ? this.firstRefusedSelection(failure.message) : null;
    if (refused) this.list.setProblem(refused, failure.message);
    else $("generate").focus();
  }
}
