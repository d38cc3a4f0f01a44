// The "Saved sets" panel: saves the list and options under the set name, lists the saved
// sets, loads one into this tab (a new session on the host) and deletes one.
import { analysisDefaults, analysisRequest } from "./analysis_panel.js";
import { getJson, postJson } from "./api.js";
import { documentItem } from "./items.js";
import { $ } from "./dom.js";
import { sheetSelections } from "./sheets.js";
import { saveState } from "./state.js";

function cell(text) {
  const td = document.createElement("td");
  td.textContent = text;
  return td;
}

function button(text, onClick, cls = "small quiet") {
  const b = document.createElement("button");
  b.type = "button";
  b.className = cls;
  b.textContent = text;
  b.addEventListener("click", onClick);
  return b;
}

export { button, cell };

// A loaded or imported set becomes this tab's report: its session, its items (missing ones
// marked), and the options it carries.
export function applyLoadedSet(page, answer, setName, { changed, countPages, reloadOptions }) {
  const state = page.state;
  state.token = answer.token;
  state.items = answer.uploaded.map((up) =>
    up.type === "agenda"
      ? { type: "agenda", id: up.id, name: up.name || "", description: up.description || "" }
      : { ...documentItem(up), analysis: savedAnalysis(up) },
  );
  const o = state.options;
  o.set_name = setName;
  if (answer.index_title !== undefined) o.index_title = answer.index_title || "Board Report";
  for (const key of ["watermark", "publish_path", "filename_label"]) {
    if (typeof answer[key] === "string") o[key] = answer[key];
  }
  if (answer.options && typeof answer.options === "object") {
    const { security, ...rest } = answer.options;
    Object.assign(o, rest);
    if (security) o.security = { ...o.security, ...security, user_password: "", owner_password: "" };
  }
  // The set's title block (an empty record is a set saved without one).
  const title = answer.title_config;
  if (title && typeof title === "object" && Object.keys(title).length) o.title_config = title;
  reloadOptions();
  changed("add");
  for (const item of state.items) if (item.type !== "agenda" && !item.missing) countPages(item);
}

// A loaded document's executive analysis as the set kept it: its instruction, its settings
// and the analysis text it had.
function savedAnalysis(up) {
  return {
    definition: up.summary_definition || "",
    length: up.summary_length || analysisDefaults().length,
    tone: up.summary_tone || analysisDefaults().tone,
    operation: up.summary_operation || analysisDefaults().operation,
    cached: up.summary_cached || "",
    summary_only: !!up.summary_only,
    heading: up.summary_heading || "",
    cached_at: up.summary_cached_at ?? null,
    max_tokens: up.summary_max_tokens ?? null,
    max_chars: up.summary_max_chars ?? null,
  };
}

// Where a loaded set's Word and Excel documents came from ("" for a set without any).
function cacheText({ total = 0, hits = 0, misses = 0, all_cached: allCached = false }) {
  if (allCached) {
    return total === 1
      ? "Its Word or Excel document came from its saved conversion."
      : `All ${total} Word and Excel documents came from their saved conversions.`;
  }
  if (!total) return "";
  return `${hits} of ${total} Word and Excel documents came from the saved conversions; ${misses} went to LibreOffice.`;
}

export class SavedSets {
  // hooks: changed, countPages, reloadOptions, session (SessionSync), banner
  constructor(page, hooks) {
    this.page = page;
    this.hooks = hooks;
    $("save-set").addEventListener("click", () => this.save());
    $("show-sets").addEventListener("click", () => {
      // What the last save or load said belongs to that visit, not this one.
      this.status("");
      $("sets-dialog").showModal();
      this.refresh();
    });
    $("sets-close").addEventListener("click", () => $("sets-dialog").close());
  }

  status(text) {
    $("sets-status").textContent = text;
  }

  async refresh() {
    try {
      this.render((await getJson("/list-sets")).sets || []);
    } catch (err) {
      this.status(err.message);
    }
  }

  render(sets) {
    const body = $("sets-body");
    body.replaceChildren();
    $("sets-empty").hidden = sets.length > 0;
    for (const set of sets) {
      const tr = document.createElement("tr");
      tr.dataset.name = set.name;
      const docs = (set.files || []).filter((f) => f.type !== "agenda").length;
      const actions = cell("");
      actions.className = "row-actions";
      actions.append(
        button("Load", () => this.load(set.name)),
        button("Delete", () => this.remove(set.name), "small quiet danger"),
      );
      tr.append(cell(set.name), cell((set.saved_at || "").replace("T", " ")), cell(String(docs)), actions);
      body.append(tr);
    }
  }

  request(name) {
    const state = this.page.state;
    const file_pages = {};
    const file_sections = {};
    for (const it of state.items) {
      if (it.type === "agenda") continue;
      if (it.selection?.trim()) file_pages[it.id] = it.selection.trim();
      if (it.heading?.trim()) file_sections[it.id] = it.heading.trim();
    }
    const item_order = state.items.filter((it) => !it.missing).map((it) =>
      it.type === "agenda"
        ? { type: "agenda", id: it.id, name: it.name.trim(), description: it.description.trim() }
        : { type: "document", id: it.id },
    );
    const { set_name, filename_label, publish_path, watermark, index_title, security, title_config, ...options } =
      state.options;
    const { user_password, owner_password, ...kept } = security || {};
    const { file_summaries, summary_only_ids } = analysisRequest(state);
    return {
      token: state.token,
      name,
      index_title: index_title.trim() || "Board Report",
      watermark: watermark.trim(),
      publish_path: publish_path.trim(),
      filename_label: filename_label.trim(),
      options: { ...options, security: kept },
      title_config: title_config || {},
      file_summaries,
      file_summary_only: Object.fromEntries(summary_only_ids.map((id) => [id, true])),
      item_order,
      file_pages,
      file_sections,
      file_sheet_selections: sheetSelections(state.items.filter((it) => it.type !== "agenda")),
    };
  }

  async save() {
    const name = this.page.state.options.set_name.trim();
    if (!name) {
      this.status("Type a set name in the report options first.");
      $("opt-set-name").focus();
      return;
    }
    try {
      await this.hooks.session.sync();
      const answer = await postJson("/save-set", this.request(name));
      this.render(answer.sets || []);
      this.status(`Saved “${name}”.`);
      // The set now holds this list: it can restore what a restarted host lost.
      this.page.state.loaded_set = name;
      saveState(this.page.state);
    } catch (err) {
      this.status(`The set could not be saved: ${err.message}`);
    }
  }

  // asked: the user has already chosen to replace the list with this set (to restore the
  // documents the host lost). Returns whether the set was loaded.
  async load(name, { asked = false } = {}) {
    if (this.page.busy) return false;
    if (!asked && this.page.state.items.length && !confirm(`Replace the current list with the set “${name}”?`)) return false;
    this.page.busy = true;
    this.status(`Loading “${name}”…`);
    try {
      const answer = await postJson("/load-set", { name });
      this.page.state.loaded_set = name;
      applyLoadedSet(this.page, answer, name, this.hooks);
      const cache = answer.cache_summary || {};
      const parts = [`Loaded “${name}”.`];
      parts.push(cacheText(cache));
      if (answer.warning) parts.push(answer.warning);
      const said = parts.filter(Boolean).join(" ");
      this.status(said);
      // The dialog closes on the loaded list, so what was loaded (and any warning) stays in
      // view in the banner.
      this.hooks.banner.show(said, { info: true, about: "loaded" });
      $("sets-dialog").close();
      return true;
    } catch (err) {
      this.status(`The set could not be loaded: ${err.message}`);
      if (asked) this.hooks.banner.show(`The set “${name}” could not be loaded: ${err.message}`);
      return false;
    } finally {
      this.page.busy = false;
    }
  }

  // Whether a saved set of this name exists now.
  async exists(name) {
    if (!name) return false;
    try {
      return ((await getJson("/list-sets")).sets || []).some((set) => set.name === name);
    } catch {
      return false;
    }
  }

  async remove(name) {
    if (!confirm(`Delete the saved set “${name}”? Its saved files stay on disk.`)) return;
    try {
      this.render((await postJson("/delete-set", { name })).sets || []);
      this.status(`Deleted “${name}”.`);
    } catch (err) {
      this.status(`The set could not be deleted: ${err.message}`);
    }
  }
}
