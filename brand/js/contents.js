// The report contents' own actions: Add agenda item and Clear all.
import { $ } from "./dom.js";
import { newId } from "./state.js";

// page: the shared state (see app.js); panels: list, result, undo and changed(kind).
export function wireContentActions(page, { list, result, undo, changed }) {
  $("add-agenda").addEventListener("click", () => {
    const item = { type: "agenda", id: newId(), name: "", description: "" };
    page.state.items.push(item);
    changed("fields");
    list.rows.get(item.id)?.querySelector(".agenda-name").focus();
  });

  $("clear-all").addEventListener("click", () => {
    const state = page.state;
    if (!state.items.length) return;
    const removed = state.items.map((item, index) => ({ item, index }));
    state.items.splice(0, state.items.length);
    result.show(null);
    changed("fields");
    undo.offer(removed, true);
  });
}
