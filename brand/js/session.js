// Keeps the host's session in step with the list. The host keeps the documents in the
// list's order with their titles; agenda items live in the page only. Calls are queued so
// that they reach the host in the order they were made.
import { postJson } from "./api.js";

export class SessionSync {
  // page: the shared state (see app.js); banner: where a failed call is reported.
  // held(): documents removed from the list that the host must keep for now (see undo.js).
  constructor(page, banner, held = () => []) {
    this.page = page;
    this.held = held;
    this.banner = banner;
    this.chain = Promise.resolve();
    this.titleTimer = null;
  }

  // Sends the order and titles now; the answer settles once the host has them.
  sync() {
    clearTimeout(this.titleTimer);
    const state = this.page.state;
    const order = [...state.items, ...this.held()]
      .filter((it) => it.type !== "agenda" && !it.missing)
      .map((it) => ({ id: it.id, title: it.title }));
    const token = state.token;
    this.chain = this.chain
      .then(() => postJson("/reorder", { token, order }))
      .catch((err) => {
        // A session the host does not know holds nothing to reorder.
        if (err.kind === "http" && err.status === 400) return;
        if (err.kind === "http") this.banner.show(`The new order could not be saved: ${err.message}`);
      });
    return this.chain;
  }

  // Sends them once typing in a title has paused.
  syncSoon() {
    clearTimeout(this.titleTimer);
    this.titleTimer = setTimeout(() => this.sync(), 400);
  }
}
