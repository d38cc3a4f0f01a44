// The report list: documents and agenda items in report order, each row kept by id so
// that typing in a row is never disturbed by a redraw elsewhere. Moving is by drag on the
// handle, by the arrow keys on the handle, or by Alt+Up/Down anywhere in a row.
import { selectedCount, selectionProblem } from "./selection.js";
import { offersSheetChoice } from "./sheets.js";

const TYPE_CLASS = { PDF: "pdf", Word: "word", Excel: "excel" };

export class ReportList {
  // hooks: changed(kind) after any change ("order", "title", "fields", "remove"),
  // removed([{item, index}]) after a Remove, properties(item), view(item), strip(row, item)
  // after a document's row changed, sheets(item) (a workbook's sheet choice), and
  // decorate(row, item) for each new document row (the executive analysis section),
  // indexPages() (the number of index pages, null while unknown) and countPending()
  // (whether the index pages are being counted again).
  constructor(state, hooks) {
    this.state = state;
    this.hooks = hooks;
    this.root = document.getElementById("items");
    this.empty = document.getElementById("empty");
    this.summary = document.getElementById("list-summary");
    this.moveStatus = document.getElementById("move-status");
    this.rows = new Map();
    this.dragId = null;
    this.root.addEventListener("dragover", (e) => this.onDragOver(e));
    this.root.addEventListener("drop", (e) => this.onDrop(e));
    // A press on a handle that never became a drag leaves its row undraggable again.
    document.addEventListener("pointerup", () => {
      if (this.dragId) return;
      for (const row of this.rows.values()) row.draggable = false;
    });
    this.root.addEventListener("dragleave", (e) => {
      if (!this.root.contains(e.relatedTarget)) this.clearDropMarks();
    });
  }

  // Only the header line, for a change that leaves the rows as they are.
  renderSummary() {
    this.summary.textContent = this.summaryText();
    // Busy while a count is on its way: the number shown may still change.
    this.summary.setAttribute("aria-busy", this.hooks.countPending?.() ? "true" : "false");
  }

  render() {
    const items = this.state.items;
    const keep = new Set(items.map((it) => it.id));
    for (const [id, row] of this.rows) {
      if (!keep.has(id)) {
        row.remove();
        this.rows.delete(id);
      }
    }
    items.forEach((item, index) => {
      let row = this.rows.get(item.id);
      if (!row) {
        row = item.type === "agenda" ? this.agendaRow(item) : this.documentRow(item);
        this.rows.set(item.id, row);
      }
      if (this.root.children[index] !== row) this.root.insertBefore(row, this.root.children[index] || null);
      row.querySelector(".position").textContent = `${index + 1}`;
      if (item.type !== "agenda") this.refreshDocument(row, item);
      else this.nameControls(row, item.name || `agenda item ${index + 1}`);
    });
    this.empty.hidden = items.length > 0;
    this.renderSummary();
  }

  // The report's length as it will be made: the index pages, the selected pages of each
  // document and, in duplex, the blank that follows an odd-length document (all but the
  // last).
  summaryText() {
    const items = this.state.items;
    const docs = items.filter((it) => it.type !== "agenda" && !it.missing);
    if (!docs.length) return "";
    const duplex = !!this.state.options.pg_duplex;
    let pages = 0;
    let unknown = 0;
    docs.forEach((d, i) => {
      const count = selectedCount(d.selection, d.pages);
      if (count === null) {
        unknown += 1;
        return;
      }
      pages += count + (duplex && i + 1 < docs.length && count % 2 === 1 ? 1 : 0);
    });
    const index = this.hooks.indexPages?.() ?? null;
    pages += index ?? 0;
    let length = `${pages} page${pages === 1 ? "" : "s"} in the report`;
    if (unknown) length = `at least ${pages} pages (${unknown} to check)`;
    else if (index === null) length = `at least ${pages} pages (counting the index pages)`;
    const agenda = items.filter((it) => it.type === "agenda").length;
    return (
      `${docs.length} document${docs.length === 1 ? "" : "s"}, ` +
      length +
      (agenda ? `, ${agenda} agenda item${agenda === 1 ? "" : "s"}` : "")
    );
  }

  // The same file twice (same name and page count, or the same place on disk) is most
  // often a slip; it is pointed out, not refused.
  addedTwice(item) {
    return this.state.items.some(
      (other) =>
        other !== item &&
        other.type !== "agenda" &&
        ((item.path && other.path === item.path) || (other.name === item.name && other.pages === item.pages && Number.isInteger(item.pages))),
    );
  }

  // Documents in the order of their file names, numbers compared as numbers; agenda
  // items keep their places.
  sortByFileName() {
    const items = this.state.items;
    const slots = items.map((it, i) => (it.type === "agenda" ? -1 : i)).filter((i) => i >= 0);
    const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
    const docs = slots.map((i) => items[i]).sort((a, b) => collator.compare(a.name, b.name));
    slots.forEach((slot, k) => (items[slot] = docs[k]));
    this.render();
    this.hooks.changed("order");
  }

  // How many page selections the report would refuse now.
  selectionsToFix() {
    return this.state.items.filter((it) => it.type !== "agenda" && !it.missing && selectionProblem(it.selection, it.pages)).length;
  }

  documentRow(item) {
    const row = document.getElementById("doc-template").content.firstElementChild.cloneNode(true);
    row.dataset.id = item.id;
    const badge = row.querySelector(".badge");
    badge.textContent = item.doc_type || "PDF";
    badge.classList.add(TYPE_CLASS[item.doc_type] || "pdf");
    row.querySelector(".filename").textContent = item.name;
    row.querySelector(".filename").title = item.path || item.name;

    const title = row.querySelector(".title");
    title.value = item.title;
    title.addEventListener("input", () => {
      item.title = title.value;
      this.nameControls(row, item.title || item.name);
      this.hooks.changed("title");
    });

    const [selLabel, headLabel] = row.querySelectorAll(".item-fields label");
    const sel = row.querySelector(".selection");
    const head = row.querySelector(".heading");
    sel.id = `sel-${item.id}`;
    head.id = `head-${item.id}`;
    selLabel.htmlFor = sel.id;
    headLabel.htmlFor = head.id;
    const err = row.querySelector(".field-error");
    err.id = `sel-err-${item.id}`;
    sel.setAttribute("aria-describedby", err.id);
    sel.value = item.selection || "";
    head.value = item.heading || "";
    sel.addEventListener("input", () => {
      item.selection = sel.value;
      // A message from a refused generation stays until the selection is changed.
      item.problem = "";
      this.showProblem(row, item, false);
      this.refreshDocument(row, item);
      this.hooks.changed("fields");
    });
    sel.addEventListener("change", () => this.showProblem(row, item, true));
    head.addEventListener("input", () => {
      item.heading = head.value;
      this.hooks.changed("fields");
    });

    const sheets = row.querySelector(".act-sheets");
    sheets.hidden = !offersSheetChoice(item);
    sheets.addEventListener("click", () => this.hooks.sheets(item));
    row.querySelector(".act-props").addEventListener("click", () => this.hooks.properties(item));
    row.querySelector(".act-view").addEventListener("click", () => this.hooks.view(item));
    row.querySelector(".act-remove").addEventListener("click", () => this.remove(item));
    this.wireMoving(row, item);
    this.showProblem(row, item, true);
    this.hooks.decorate?.(row, item);
    return row;
  }

  agendaRow(item) {
    const row = document.getElementById("agenda-template").content.firstElementChild.cloneNode(true);
    row.dataset.id = item.id;
    const name = row.querySelector(".agenda-name");
    const desc = row.querySelector(".agenda-description");
    name.value = item.name || "";
    desc.value = item.description || "";
    name.addEventListener("input", () => {
      item.name = name.value;
      this.hooks.changed("fields");
    });
    desc.addEventListener("input", () => {
      item.description = desc.value;
      this.hooks.changed("fields");
    });
    row.querySelector(".act-remove").addEventListener("click", () => this.remove(item));
    this.wireMoving(row, item);
    return row;
  }

  refreshDocument(row, item) {
    const pages = row.querySelector(".pages");
    if (Number.isInteger(item.pages)) {
      const chosen = selectedCount(item.selection, item.pages);
      pages.textContent =
        `${item.pages} page${item.pages === 1 ? "" : "s"}` +
        (chosen === null ? " · selection to fix" : chosen !== item.pages ? ` · ${chosen} selected` : "");
    } else {
      pages.textContent = item.pageError ? `Pages unknown: ${item.pageError}` : "Counting pages…";
    }
    row.classList.toggle("missing", !!item.missing);
    const note = row.querySelector(".missing-note");
    note.hidden = !item.missing;
    // A document of a loaded set that was not found says why; the note's own text is for
    // a document the host no longer holds.
    if (item.missing_reason) note.textContent = `Missing: ${item.missing_reason}. Remove it, or add the file again.`;
    row.querySelector(".twice-note").hidden = !this.addedTwice(item);
    this.hooks.strip?.(row, item);
    this.nameControls(row, item.title || item.name);
  }

  // A screen reader user moving between rows hears which row a button acts on.
  nameControls(row, label) {
    const names = {
      ".act-sheets": "Sheets of",
      ".act-props": "Properties of",
      ".act-view": "View",
      ".act-remove": "Remove",
      ".handle": "Move",
    };
    for (const [selector, verb] of Object.entries(names)) {
      const el = row.querySelector(selector);
      if (!el) continue;
      const name = selector === ".handle" ? `Move ${label}; use the arrow keys` : `${verb} ${label}`;
      if (el.getAttribute("aria-label") !== name) el.setAttribute("aria-label", name);
    }
  }

  // The selection's message: the host's, when a generation refused it, else the one the
  // grammar gives for what is typed (shown once the field is left).
  showProblem(row, item, checkTyped) {
    const sel = row.querySelector(".selection");
    const err = row.querySelector(".field-error");
    const text = item.problem || (checkTyped ? selectionProblem(item.selection, item.pages) : "");
    err.textContent = text;
    err.hidden = !text;
    sel.setAttribute("aria-invalid", text ? "true" : "false");
  }

  // Drops every message a refused generation left, keeping what the grammar says now.
  clearProblems() {
    for (const item of this.state.items) {
      if (item.type === "agenda") continue;
      item.problem = "";
      const row = this.rows.get(item.id);
      if (row) this.showProblem(row, item, true);
    }
  }

  setProblem(item, message) {
    item.problem = message;
    const row = this.rows.get(item.id);
    if (row) {
      this.showProblem(row, item, true);
      row.querySelector(".selection").focus();
    }
  }

  // Drops the row of an item whose id is about to change, so that it is made afresh.
  forget(item) {
    this.rows.get(item.id)?.remove();
    this.rows.delete(item.id);
  }

  remove(item) {
    const index = this.state.items.indexOf(item);
    if (index < 0) return;
    this.state.items.splice(index, 1);
    this.render();
    this.hooks.removed([{ item, index }]);
    const next = this.state.items[Math.min(index, this.state.items.length - 1)];
    if (next) this.rows.get(next.id)?.querySelector(".handle").focus();
    else document.getElementById("choose-label").focus();
  }

  move(item, to) {
    const items = this.state.items;
    const from = items.indexOf(item);
    if (from < 0 || to < 0 || to >= items.length || to === from) return false;
    items.splice(from, 1);
    items.splice(to, 0, item);
    this.render();
    const label = item.type === "agenda" ? item.name || "Agenda item" : item.title || item.name;
    this.moveStatus.textContent = `${label}: position ${to + 1} of ${items.length}`;
    this.hooks.changed("order");
    return true;
  }

  wireMoving(row, item) {
    const handle = row.querySelector(".handle");
    handle.addEventListener("keydown", (e) => {
      const index = this.state.items.indexOf(item);
      const target = { ArrowUp: index - 1, ArrowDown: index + 1, Home: 0, End: this.state.items.length - 1 }[e.key];
      if (target === undefined) return;
      e.preventDefault();
      if (this.move(item, target)) handle.focus();
    });
    row.addEventListener("keydown", (e) => {
      if (!e.altKey || (e.key !== "ArrowUp" && e.key !== "ArrowDown")) return;
      e.preventDefault();
      const focused = document.activeElement;
      const index = this.state.items.indexOf(item);
      if (this.move(item, e.key === "ArrowUp" ? index - 1 : index + 1)) focused?.focus();
    });
    // Only the handle starts a drag, so that text in the fields can still be selected.
    handle.addEventListener("pointerdown", () => (row.draggable = true));
    row.addEventListener("dragstart", (e) => {
      if (!row.draggable) return;
      this.dragId = item.id;
      e.dataTransfer.effectAllowed = "move";
      e.dataTransfer.setData("application/x-quillmark-item", item.id);
      row.classList.add("dragged");
    });
    row.addEventListener("dragend", () => {
      row.draggable = false;
      row.classList.remove("dragged");
      this.dragId = null;
      this.clearDropMarks();
    });
  }

  dropTarget(e) {
    let row = e.target.closest?.(".item");
    // Below the last row (the list's padding) is the end of the list.
    if (!row && this.root.lastElementChild && e.clientY > this.root.lastElementChild.getBoundingClientRect().bottom) {
      row = this.root.lastElementChild;
      return { row, after: true };
    }
    if (!row || !this.root.contains(row)) return null;
    const box = row.getBoundingClientRect();
    return { row, after: e.clientY > box.top + box.height / 2 };
  }

  clearDropMarks() {
    for (const el of this.root.querySelectorAll(".drop-before, .drop-after")) el.classList.remove("drop-before", "drop-after");
  }

  onDragOver(e) {
    if (!this.dragId) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    const target = this.dropTarget(e);
    this.clearDropMarks();
    if (target && target.row.dataset.id !== this.dragId) target.row.classList.add(target.after ? "drop-after" : "drop-before");
  }

  onDrop(e) {
    if (!this.dragId) return;
    e.preventDefault();
    e.stopPropagation();
    const target = this.dropTarget(e);
    const item = this.state.items.find((it) => it.id === this.dragId);
    this.clearDropMarks();
    if (!target || !item || target.row.dataset.id === item.id) return;
    const items = this.state.items;
    const over = items.findIndex((it) => it.id === target.row.dataset.id);
    let to = over + (target.after ? 1 : 0);
    if (items.indexOf(item) < to) to -= 1;
    this.move(item, to);
  }
}
