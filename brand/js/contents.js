// The report contents' own actions: Sort by file name, Compact list, Add agenda item and
// Clear all.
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

  $("sort-by-name").addEventListener("click", () => list.sortByFileName());
  const compact = $("compact-view");
  const showCompact = (on) => {
    list.root.classList.toggle("compact", on);
    compact.setAttribute("aria-pressed", String(on));
  };
  showCompact(sessionStorage.getItem("quillmark.compact") === "1");
  compact.addEventListener("click", () => {
    const on = compact.getAttribute("aria-pressed") !== "true";
    showCompact(on);
    sessionStorage.setItem("quillmark.compact", on ? "1" : "0");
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
