// The sheet choice of a workbook: which of its worksheets go into the report, and whether
// each is fitted to the page width. The host converts the workbook again with the chosen
// sheets and fitting (/reconv-excel, which keeps the fitting with the document), and
// generation passes the sheets on, so that a workbook refreshed from disk keeps them.
// Choosing none means the first sheet. The fitting is null until the user changes it: the
// host then fits only the sheets wider than their page.
import { postJson } from "./api.js";
import { $ } from "./dom.js";
import { saveState } from "./state.js";

// Whether the row of `item` offers the choice: workbooks whose sheet names the host read
// (one sheet is enough: it can still be fitted to the page).
export function offersSheetChoice(item) {
  return item.doc_type === "Excel" && Array.isArray(item.sheets) && item.sheets.length > 0;
}

// The sheets of a workbook that go into the report: those chosen, else the first. Null for
// a document without sheet names.
export function sheetsGoingIn(item) {
  if (item.doc_type !== "Excel" || !Array.isArray(item.sheets) || !item.sheets.length) return null;
  const chosen = Array.isArray(item.sheet_selection) ? item.sheet_selection.filter((name) => item.sheets.includes(name)) : [];
  return chosen.length ? chosen : item.sheets.slice(0, 1);
}

// What the row says of them: "1 of 5 sheets: Summary".
export function sheetsText(item) {
  const going = sheetsGoingIn(item);
  if (!going) return "";
  const all = item.sheets.length;
  return `${going.length} of ${all} sheet${all === 1 ? "" : "s"}: ${going.join(", ")}`;
}

// A workbook of several sheets whose sheets nobody chose yet takes its first alone; the row
// says so plainly until a choice is made.
export function firstSheetOnly(item) {
  return offersSheetChoice(item) && item.sheets.length > 1 && !(Array.isArray(item.sheet_selection) && item.sheet_selection.length);
}

// The choice of each workbook that has one, by id, as the generation request takes it.
export function sheetSelections(items) {
  const selections = {};
  for (const it of items) {
    if (Array.isArray(it.sheet_selection) && it.sheet_selection.length) selections[it.id] = it.sheet_selection;
  }
  return selections;
}

export class SheetChoice {
  // page: the shared record (see app.js); notices: where a failure is reported;
  // converted(item): the workbook's PDF changed (its page count is read again).
  constructor(page, { notices, converted }) {
    this.page = page;
    this.notices = notices;
    this.converted = converted;
    this.item = null;
    $("sheets-close").addEventListener("click", () => $("sheets").close());
    $("sheets-apply").addEventListener("click", () => this.apply());
  }

  show(item) {
    this.item = item;
    const chosen = new Set(item.sheet_selection?.length ? item.sheet_selection : item.sheets.slice(0, 1));
    $("sheets-title").textContent = `Sheets of ${item.name}`;
    $("sheets-list").replaceChildren(
      ...item.sheets.map((name) => {
        const label = document.createElement("label");
        const box = document.createElement("input");
        box.type = "checkbox";
        box.value = name;
        box.checked = chosen.has(name);
        label.append(box, ` ${name}`);
        return label;
      }),
    );
    $("sheets-fit").checked = item.fit_width !== false;
    $("sheets-status").textContent = "";
    $("sheets-apply").disabled = false;
    $("sheets").showModal();
  }

  async apply() {
    const item = this.item;
    if (!item || this.page.busy) return;
    const selected = [...$("sheets-list").querySelectorAll("input:checked")].map((box) => box.value);
    const fit = $("sheets-fit").checked;
    // Left as shown, the fitting stays what it was (the host's default when never changed).
    const fitWidth = fit === (item.fit_width !== false) ? (item.fit_width ?? null) : fit;
    this.page.busy = true;
    $("sheets-apply").disabled = true;
    $("sheets-status").textContent = "Converting the workbook…";
    try {
      await postJson("/reconv-excel", {
        token: this.page.state.token,
        file_id: item.id,
        selected_sheets: selected,
        fit_width: fitWidth,
      });
      item.sheet_selection = selected;
      item.fit_width = fitWidth;
      saveState(this.page.state);
      $("sheets").close();
      this.converted(item);
    } catch (err) {
      $("sheets-status").textContent = `The sheets could not be converted: ${err.message}`;
      this.notices.add(`${item.name}: ${err.message}`);
    } finally {
      this.page.busy = false;
      $("sheets-apply").disabled = false;
    }
  }
}
