// The "Title page" panel: the title block of the index page (the title_config record of the
// generation request), its logo with a thumbnail as the report draws it (background knocked
// out or kept, as logo_knockout says), and "Preview index": the report's preview
// (preview.js), index first, when the list has documents, else the index page drawn by the
// host for sample entries and opened in the PDF viewer.
// The record lives in page.state.options.title_config, so it is kept with the other options.
import { postJson } from "./api.js";

const NUMBERS = ["logo_size", "logo_opacity", "logo_nudge_x", "logo_nudge_y"];
const VISIBILITY = [["all", "Every index page"], ["first", "First page only"], ["cont", "Continuation pages only"]];

function newLine(text = "") {
  return { text, font_family: "Arial", font_size: 14, bold: true, italic: false, visibility: "all" };
}

// What a field shows before anything is typed or chosen in it.
function defaultOf(input) {
  if (input.tagName !== "SELECT") return input.defaultValue;
  return ([...input.options].find((option) => option.defaultSelected) ?? input.options[0])?.value ?? "";
}

export class TitlePagePanel {
  // page: the shared record (see app.js); changed() after any edit.
  constructor(page, changed) {
    this.page = page;
    this.changed = changed;
    this.box = document.getElementById("title-page");
    this.linesBox = document.getElementById("title-lines");
    this.status = document.getElementById("title-status");
    this.thumb = document.getElementById("title-logo-thumb");
    this.load();
    this.box.addEventListener("input", (e) => this.read(e.target));
    this.box.addEventListener("change", (e) => this.read(e.target));
    document.getElementById("title-add-line").addEventListener("click", () => {
      this.config.lines.push(newLine());
      this.renderLines();
      this.changed();
      this.linesBox.querySelector("[role=listitem]:last-child input")?.focus();
    });
    document.getElementById("title-preview").addEventListener("click", () => this.preview());
    document.getElementById("title-browse-logo").addEventListener("click", () => this.browseLogo());
  }

  get config() {
    return this.page.state.options.title_config;
  }

  // Shows the record the state holds now (at start, or after a set was loaded). A record from
  // a saved or imported set may give its title lines as plain strings or leave members out.
  load() {
    const o = this.page.state.options;
    if (!o.title_config || typeof o.title_config !== "object") o.title_config = { lines: [], logo_pos: "none" };
    const lines = Array.isArray(o.title_config.lines) ? o.title_config.lines : [];
    o.title_config.lines = lines.map((line) => (typeof line === "string" ? newLine(line) : { ...newLine(), ...line }));
    for (const input of this.box.querySelectorAll("[data-title]")) {
      const value = this.config[input.dataset.title];
      // A member the record leaves out shows its default (the knock-out is on).
      if (input.type === "checkbox") input.checked = value === undefined || value === null ? input.defaultChecked : !!value;
      else input.value = value ?? defaultOf(input);
    }
    this.renderLines();
    this.showThumb();
  }

  read(input) {
    const key = input.dataset.title;
    if (!key) return;
    if (input.type === "checkbox") this.config[key] = input.checked;
    else if (NUMBERS.includes(key)) this.config[key] = input.value === "" ? 0 : Number.parseInt(input.value, 10) || 0;
    else this.config[key] = input.value;
    if (key === "logo_path" || key === "logo_opacity" || key === "logo_knockout") this.showThumb();
    this.changed();
  }

  renderLines() {
    this.linesBox.replaceChildren(...this.config.lines.map((line, i) => this.lineRow(line, i)));
  }

  lineRow(line, i) {
    const row = document.createElement("div");
    row.className = "title-line";
    row.setAttribute("role", "listitem");
    // Each control under its visible name; the name it is read out by also says the line.
    const field = (type, value, label, apply) => {
      const input = document.createElement(type === "select" ? "select" : "input");
      if (type !== "select") input.type = type;
      input.setAttribute("aria-label", `${label}, line ${i + 1}`);
      const named = document.createElement("label");
      named.className = `title-field title-field-${type}`;
      const caption = document.createElement("span");
      caption.textContent = label;
      if (type === "checkbox") named.append(input, caption);
      else named.append(caption, input);
      if (type === "checkbox") input.checked = !!value;
      else if (type !== "select") input.value = value;
      input.addEventListener(type === "checkbox" || type === "select" ? "change" : "input", (e) => {
        e.stopPropagation();
        apply(input);
        this.changed();
      });
      row.append(named);
      return input;
    };
    field("text", line.text, "Text", (el) => (line.text = el.value)).placeholder = "Board Report {month} {year}";
    field("text", line.font_family, "Font", (el) => (line.font_family = el.value.trim() || "Arial"));
    const size = field("number", line.font_size, "Size", (el) => (line.font_size = Number.parseInt(el.value, 10) || 14));
    size.min = "6";
    size.max = "72";
    field("checkbox", line.bold, "Bold", (el) => (line.bold = el.checked));
    field("checkbox", line.italic, "Italic", (el) => (line.italic = el.checked));
    const shown = field("select", null, "Shown on", (el) => (line.visibility = el.value));
    shown.replaceChildren(...VISIBILITY.map(([value, label]) => new Option(label, value)));
    shown.value = line.visibility || "all";
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "small";
    remove.textContent = "Remove";
    remove.setAttribute("aria-label", `Remove line ${i + 1}`);
    remove.addEventListener("click", () => {
      this.config.lines.splice(i, 1);
      this.renderLines();
      this.changed();
    });
    row.append(remove);
    return row;
  }

  // A local file's prepared image; addresses are fetched only when a report is made.
  showThumb() {
    const path = (this.config.logo_path || "").trim();
    const local = path && !/^https?:\/\//i.test(path);
    this.thumb.hidden = !local;
    if (!local) return;
    const opacity = this.config.logo_opacity || 100;
    const knockout = this.config.logo_knockout === false ? 0 : 1;
    this.thumb.src = `/logo-image?path=${encodeURIComponent(path)}&opacity=${opacity}&knockout=${knockout}`;
  }

  async browseLogo() {
    try {
      const answer = await postJson("/browse-logo");
      if (answer.cancelled) return;
      this.config.logo_path = answer.path;
      document.getElementById("title-logo-path").value = answer.path;
      if (!this.config.logo_pos || this.config.logo_pos === "none") {
        this.config.logo_pos = "center";
        document.getElementById("title-logo-pos").value = "center";
      }
      this.showThumb();
      this.changed();
    } catch (err) {
      this.status.textContent = err.message;
    }
  }

  async preview() {
    // With documents in the list the index is the report's own, shown in the page with the
    // titles as they print; without, the host draws it for sample entries.
    const docs = this.page.state.items.some((it) => it.type !== "agenda" && !it.missing);
    if (docs && this.showReport) {
      this.status.textContent = "The preview shows the report, its index first.";
      await this.showReport();
      return;
    }
    this.status.textContent = "Drawing the index page for sample entries…";
    try {
      await postJson("/preview-index", { title_config: this.request(), report_period: this.page.state.options.report_period });
      this.status.textContent = "The sample index opened in your PDF viewer.";
    } catch (err) {
      this.status.textContent = `The preview could not be drawn: ${err.message}`;
    }
  }

  // The record as the host reads it: null (the plain title) without lines or a logo.
  request() {
    const c = this.config;
    const lines = c.lines.filter((line) => line.text.trim());
    if (!lines.length && !(c.logo_path || "").trim()) return null;
    return { ...c, lines };
  }
}
