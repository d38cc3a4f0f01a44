// Remove and Clear all can be undone for a few seconds. Until then the host keeps the
// removed documents (the session sync still names them, after the list), so Undo puts the
// rows back as they were; once the toast goes, the removal is sent for good.
import { $ } from "./dom.js";

export const UNDO_MS = 8000;

export class UndoRemoval {
  // page: the shared state (see app.js); changed(kind) after the list changes.
  constructor(page, changed) {
    this.page = page;
    this.changed = changed;
    this.pending = null;
    this.timer = null;
    $("toast-undo").addEventListener("click", () => this.undo());
  }

  // The documents the host must still hold although the list no longer shows them.
  held() {
    return this.pending ? this.pending.removed.map(({ item }) => item).filter((it) => it.type !== "agenda") : [];
  }

  // removed: [{item, index}] in list order; cleared: the whole list went (Clear all).
  offer(removed, cleared) {
    // An earlier removal becomes final, but what this one removed is still held meanwhile.
    const earlier = this.pending !== null;
    clearTimeout(this.timer);
    this.pending = { removed, cleared };
    if (earlier) this.changed("remove");
    const what = cleared ? "The list was cleared." : `${label(removed[0].item)} was removed.`;
    $("toast-text").textContent = what;
    $("toast").hidden = false;
    this.timer = setTimeout(() => this.commit(), UNDO_MS);
  }

  undo() {
    const pending = this.pending;
    if (!pending) return;
    this.pending = null;
    clearTimeout(this.timer);
    $("toast").hidden = true;
    const items = this.page.state.items;
    for (const { item, index } of pending.removed) items.splice(Math.min(index, items.length), 0, item);
    this.changed("order");
    const first = pending.removed[0].item;
    document.querySelector(`#items > li[data-id="${CSS.escape(first.id)}"] .handle`)?.focus();
  }

  // Makes the pending removal final, at once (before a generation, or when the toast goes):
  // the session sync without them drops them from the host. (Not /clear: documents added
  // since a Clear all must stay.)
  commit() {
    if (!this.pending) return;
    this.pending = null;
    clearTimeout(this.timer);
    $("toast").hidden = true;
    this.changed("remove");
  }
}

function label(item) {
  return item.type === "agenda" ? `Agenda item “${item.name || "untitled"}”` : `“${item.title || item.name}”`;
}
