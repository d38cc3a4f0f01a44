// A strip of page pictures under each document: its first pages, more on demand, drawn by
// the host as they will print (a landscape or turned page lies sideways), with the pages of
// the selection marked. A click shows a page larger. The pictures load as they scroll into
// view, so a long list draws only what is seen.
import { $ } from "./dom.js";
import { selectedPages } from "./selection.js";

export const STRIP_PAGES = 8;
const STRIP_WIDTH = 120;
const LARGE_WIDTH = 700;

export class ThumbnailStrips {
  // page: the shared state (see app.js).
  constructor(page) {
    this.page = page;
    this.shown = new Map(); // document id -> how many pages its strip shows
    $("page-view-close").addEventListener("click", () => $("page-view").close());
  }

  url(item, number, width) {
    const q = new URLSearchParams({
      token: this.page.state.token,
      id: item.id,
      page: String(number),
      width: String(width),
      revision: String(item.revision || 0),
    });
    return `/page-thumbnail?${q}`;
  }

  // Brings the strip of `row` up to date with its document: pages, selection, held or not.
  refresh(row, item) {
    const strip = row.querySelector(".thumbs");
    if (!strip) return;
    if (item.missing || !Number.isInteger(item.pages) || item.pages < 1) {
      strip.hidden = true;
      strip.replaceChildren();
      return;
    }
    strip.hidden = false;
    // A document read again from disk is another PDF: its pictures are drawn afresh.
    const drawn = `${item.id} ${item.revision || 0}`;
    if (strip.dataset.drawn !== drawn) {
      strip.replaceChildren();
      strip.dataset.drawn = drawn;
    }
    const count = Math.min(item.pages, this.shown.get(item.id) || STRIP_PAGES);
    const chosen = selectedPages(item.selection, item.pages);
    const label = item.title || item.name;
    const buttons = [...strip.querySelectorAll("button.thumb")].filter((button) => {
      if (Number(button.dataset.page) <= count) return true;
      button.remove();
      return false;
    });
    for (let n = buttons.length + 1; n <= count; n++) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "thumb";
      button.dataset.page = String(n);
      const img = document.createElement("img");
      img.loading = "lazy";
      img.alt = "";
      img.src = this.url(item, n, STRIP_WIDTH);
      button.append(img);
      button.addEventListener("click", () => this.showLarge(item, n));
      const more = strip.querySelector(".more");
      if (more) more.before(button);
      else strip.append(button);
      buttons.push(button);
    }
    for (const button of buttons) {
      const n = Number(button.dataset.page);
      const inReport = !chosen || chosen.has(n);
      button.classList.toggle("out", !inReport);
      button.setAttribute("aria-label", `Page ${n} of ${label}${inReport ? "" : " (not in the report)"}: show larger`);
    }
    this.refreshMore(strip, item, count);
  }

  refreshMore(strip, item, count) {
    let more = strip.querySelector(".more");
    if (count >= item.pages) {
      more?.remove();
      return;
    }
    if (!more) {
      more = document.createElement("button");
      more.type = "button";
      more.className = "small quiet more";
      more.addEventListener("click", () => {
        this.shown.set(item.id, (this.shown.get(item.id) || STRIP_PAGES) + STRIP_PAGES);
        this.refresh(strip.closest(".item"), item);
      });
      strip.append(more);
    }
    more.textContent = `More pages (${item.pages - count} not shown)`;
  }

  showLarge(item, number) {
    $("page-view-title").textContent = `${item.title || item.name}: page ${number} of ${item.pages}`;
    $("page-view-image").src = this.url(item, number, LARGE_WIDTH);
    $("page-view-image").alt = `Page ${number} of ${item.title || item.name}`;
    $("page-view").showModal();
  }
}
