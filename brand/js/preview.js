// "Preview report": the report a generation would make, built by the host from the list and
// the options (without analysis pages) and shown inside the page before anything is
// published: the index pages as they print, then every page in a grid. A click on a
// document's page takes it out of (or back into) that document's selection; "Larger" shows
// one page whole, landscape ones too, with Previous and Next.
import { postJson } from "./api.js";
import { $ } from "./dom.js";
import { selectedPages, selectionProblem } from "./selection.js";

const GRID_WIDTH = 160;
const LARGE_WIDTH = 800;

// The selection text that takes exactly `chosen` of a document's `pages` pages: "" for all.
export function selectionFor(chosen, pages) {
  const sorted = [...chosen].filter((p) => p >= 1 && p <= pages).sort((a, b) => a - b);
  if (sorted.length === pages) return "";
  const parts = [];
  for (let i = 0; i < sorted.length; ) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    parts.push(j === i ? String(sorted[i]) : `${sorted[i]}-${sorted[j]}`);
    i = j + 1;
  }
  return parts.join(", ");
}

export class ReportPreview {
  // page: the shared state (see app.js); hooks: request() (the generation request),
  // overlay, changed() after a selection changed here, followDisk(refreshed) (documents the
  // host read again from disk), sync() (the host has the list's order and titles).
  constructor(page, hooks) {
    this.page = page;
    this.hooks = hooks;
    this.origins = [];
    this.built = 0; // which build the pictures are of, so that the browser asks again
    this.at = 0; // the page shown larger, from 1; 0 for the grid
    $("preview-report").addEventListener("click", () => this.open());
    $("preview-close").addEventListener("click", () => $("preview").close());
    $("preview-back").addEventListener("click", () => this.showGrid());
    $("preview-prev").addEventListener("click", () => this.showLarge(this.at - 1));
    $("preview-next").addEventListener("click", () => this.showLarge(this.at + 1));
    $("preview-rebuild").addEventListener("click", () => this.open());
    // In the larger view the arrow keys turn the pages.
    $("preview").addEventListener("keydown", (e) => {
      if (!this.at) return;
      if (e.key === "ArrowLeft") this.showLarge(this.at - 1);
      if (e.key === "ArrowRight") this.showLarge(this.at + 1);
    });
  }

  status(text) {
    $("preview-status").textContent = text;
  }

  async open() {
    const page = this.page;
    if (page.busy) return;
    const docs = page.state.items.filter((it) => it.type !== "agenda" && !it.missing);
    if (!docs.length) {
      if (!$("preview").open) $("preview").showModal();
      this.origins = [];
      this.showGrid();
      this.status("Add at least one document to see the report.");
      return;
    }
    page.busy = true;
    if ($("preview").open) $("preview").close();
    const overlay = this.hooks.overlay.open("Building the preview", true);
    let answer = null;
    let failure = null;
    try {
      await this.hooks.sync();
      answer = await postJson("/preview-report", this.hooks.request());
    } catch (err) {
      failure = err;
    }
    overlay.close();
    page.busy = false;
    $("preview").showModal();
    if (!answer) {
      this.origins = [];
      this.showGrid();
      this.status(failure.kind === "cancelled" ? "The preview was cancelled." : `The preview could not be built: ${failure.message}`);
      return;
    }
    this.hooks.followDisk(answer.refreshed);
    this.origins = answer.origins || [];
    this.built++;
    this.showGrid();
    const front = this.origins.findIndex((o) => o);
    const index = front < 0 ? this.origins.length : front;
    this.status(
      `${answer.pages} page${answer.pages === 1 ? "" : "s"}` +
        (index ? `, the first ${index === 1 ? "one" : index} the index` : "") +
        ". Analysis pages are not shown. Click a document's page to take it out of the report or put it back.",
    );
    $("preview-grid").querySelector("button.preview-page")?.focus();
  }

  url(number, width) {
    const q = new URLSearchParams({ token: this.page.state.token, page: String(number), width: String(width), build: String(this.built) });
    return `/preview-page?${q}`;
  }

  // What a page of the report is: the index, a blank, or a page of a document of the list.
  describe(number) {
    const origin = this.origins[number - 1];
    if (!origin) {
      const firstDocument = this.origins.findIndex((o) => o);
      return { label: firstDocument < 0 || number <= firstDocument ? "Index" : "Blank page" };
    }
    const item = this.page.state.items.find((it) => it.type !== "agenda" && it.id === origin.id);
    const name = item ? item.title || item.name : "A document";
    return { item, page: origin.page, label: `${name}, page ${origin.page}` };
  }

  // Whether the page is still in its document's selection (a click may have taken it out).
  inSelection(info) {
    if (!info.item) return true;
    const chosen = selectedPages(info.item.selection, info.item.pages);
    return !chosen || chosen.has(info.page);
  }

  showGrid() {
    this.at = 0;
    $("preview-large").hidden = true;
    const grid = $("preview-grid");
    grid.hidden = false;
    grid.replaceChildren(
      ...this.origins.map((_, i) => {
        const number = i + 1;
        const info = this.describe(number);
        const tile = document.createElement("li");
        tile.className = "preview-tile";
        const pick = document.createElement("button");
        pick.type = "button";
        pick.className = "preview-page";
        pick.dataset.page = String(number);
        const img = document.createElement("img");
        img.loading = "lazy";
        img.alt = "";
        img.src = this.url(number, GRID_WIDTH);
        const caption = document.createElement("span");
        caption.className = "preview-caption";
        pick.append(img, caption);
        if (info.item) pick.addEventListener("click", () => this.toggle(number));
        else pick.disabled = true;
        const larger = document.createElement("button");
        larger.type = "button";
        larger.className = "small quiet preview-larger";
        larger.textContent = "Larger";
        larger.setAttribute("aria-label", `Show page ${number} larger`);
        larger.addEventListener("click", () => this.showLarge(number));
        tile.append(pick, larger);
        this.markTile(tile, number);
        return tile;
      }),
    );
  }

  markTile(tile, number) {
    const info = this.describe(number);
    const kept = this.inSelection(info);
    tile.classList.toggle("out", !kept);
    const pick = tile.querySelector(".preview-page");
    pick.querySelector(".preview-caption").textContent = `${number} · ${info.label}${kept ? "" : " (taken out)"}`;
    pick.setAttribute(
      "aria-label",
      info.item
        ? `Page ${number}: ${info.label}; ${kept ? "in the report, press to take it out" : "taken out, press to put it back"}`
        : `Page ${number}: ${info.label}`,
    );
  }

  // Takes a document's page out of its selection, or puts it back.
  toggle(number) {
    const info = this.describe(number);
    const item = info.item;
    if (!item || !Number.isInteger(item.pages) || selectionProblem(item.selection, item.pages)) return;
    const chosen = selectedPages(item.selection, item.pages);
    if (chosen.has(info.page)) chosen.delete(info.page);
    else chosen.add(info.page);
    if (!chosen.size) {
      this.status(`${item.title || item.name} keeps at least one page; remove it from the list to leave it out.`);
      return;
    }
    item.selection = selectionFor(chosen, item.pages);
    this.hooks.changed();
    for (const tile of $("preview-grid").children) {
      const n = Number(tile.querySelector(".preview-page").dataset.page);
      if (this.describe(n).item === item) this.markTile(tile, n);
    }
    $("preview-rebuild").hidden = false;
    this.status(`${item.title || item.name}: pages ${item.selection || "all"}. Build the preview again to see the report as it is now.`);
  }

  showLarge(number) {
    if (number < 1 || number > this.origins.length) return;
    this.at = number;
    const info = this.describe(number);
    $("preview-grid").hidden = true;
    $("preview-large").hidden = false;
    const img = $("preview-large-image");
    img.src = this.url(number, LARGE_WIDTH);
    img.alt = `Page ${number} of the report: ${info.label}`;
    $("preview-large-caption").textContent = `Page ${number} of ${this.origins.length}: ${info.label}`;
    $("preview-prev").disabled = number <= 1;
    $("preview-next").disabled = number >= this.origins.length;
    $(number >= this.origins.length ? "preview-prev" : "preview-next").focus();
  }
}
