// "Import old set…": reads a set of the older desktop tool (.brs) and shows what was found
// and what was not, before the user takes it into this tab and saves it as a set.
import { getJson, postJson } from "./api.js";
import { $ } from "./dom.js";
import { newId } from "./state.js";
import { applyLoadedSet } from "./saved_sets.js";

export class LegacyImport {
  // hooks: as SavedSets' (changed, countPages, reloadOptions)
  constructor(page, hooks) {
    this.page = page;
    this.hooks = hooks;
    this.answer = null;
    $("import-legacy").addEventListener("click", () => this.open());
    $("legacy-close").addEventListener("click", () => $("legacy").close());
    $("legacy-browse").addEventListener("click", () => this.browse());
    $("legacy-read").addEventListener("click", () => this.read());
    $("legacy-use").addEventListener("click", () => this.use());
  }

  async open() {
    this.answer = null;
    $("legacy-use").hidden = true;
    $("legacy-warnings").replaceChildren();
    $("legacy-items").replaceChildren();
    $("legacy-status").textContent = "";
    $("legacy").showModal();
    try {
      const legacy = await getJson("/check-legacy");
      if (legacy.legacy && !$("legacy-mydocs").value) $("legacy-mydocs").value = legacy.my_docs;
    } catch {
      // Without the older tool's settings the folder is simply left to the user.
    }
  }

  async browse() {
    try {
      const answer = await postJson("/browse-brs");
      if (answer.path) $("legacy-path").value = answer.path;
    } catch (err) {
      $("legacy-status").textContent = err.message;
    }
  }

  async read() {
    $("legacy-status").textContent = "Reading…";
    try {
      const answer = await postJson("/import-brs", {
        brs_path: $("legacy-path").value,
        my_docs: $("legacy-mydocs").value,
        token: newId(),
      });
      this.show(answer);
    } catch (err) {
      $("legacy-status").textContent = err.message;
    }
  }

  show(answer) {
    this.answer = answer;
    const docs = answer.uploaded.filter((u) => u.type !== "agenda");
    const found = docs.filter((u) => !u.missing).length;
    $("legacy-status").textContent = `“${answer.set_name}”: ${found} of ${docs.length} documents found. ${answer.warning || ""}`;
    const warnings = $("legacy-warnings");
    warnings.replaceChildren();
    for (const text of answer.warnings) {
      const li = document.createElement("li");
      li.className = "notice";
      li.textContent = text;
      warnings.append(li);
    }
    const items = $("legacy-items");
    items.replaceChildren();
    for (const u of answer.uploaded) {
      const li = document.createElement("li");
      li.textContent = u.type === "agenda" ? `Agenda: ${u.name}` : u.missing ? `${u.title} — ${u.missing_reason}` : u.title;
      li.classList.toggle("missing", !!u.missing);
      items.append(li);
    }
    $("legacy-use").hidden = false;
  }

  use() {
    if (!this.answer) return;
    if (this.page.state.items.length && !confirm("Replace the current list with the imported set?")) return;
    applyLoadedSet(this.page, this.answer, this.answer.set_name, this.hooks);
    $("legacy").close();
    $("sets-dialog").close();
  }
}
