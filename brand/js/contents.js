// The report contents' own actions: Add agenda item and Clear all.
import { postJson } from "./api.js";
import { $ } from "./dom.js";
import { newId } from "./state.js";

// page: the shared state (see app.js); panels: list, result, banner and changed(kind).
export function wireContentActions(page, { list, result, banner, changed }) {
  $("add-agenda").addEventListener("click", () => {
    const item = { type: "agenda", id: newId(), name: "", description: "" };
    page.state.items.push(item);
    changed("fields");
    list.rows.get(item.id)?.querySelector(".agenda-name").focus();
  });

  $("clear-all").addEventListener("click", async () => {
    const state = page.state;
    if (!state.items.length) return;
    if (!confirm("Remove every document and agenda item from this report?")) return;
    try {
      await postJson("/clear", { token: state.token });
    } catch (err) {
      banner.show(`The list could not be cleared: ${err.message}`);
      return;
    }
    state.items = [];
    result.show(null);
    changed("remove");
  });
}
