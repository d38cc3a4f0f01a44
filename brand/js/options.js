// The report options form, bound both ways to state.options; its choices are the host's.
import { $ } from "./dom.js";

import { getJson } from "./api.js";

const SECURITY_KEYS = ["encrypt", "user_password", "owner_password", "can_print", "can_copy", "can_modify", "can_extract"];

function fill(select, pairs) {
  select.replaceChildren(...pairs.map(([value, label]) => new Option(label, value)));
}

export class OptionsForm {
  // page: the shared state, defaults and host tables (see app.js); changed() after any edit.
  constructor(page, changed) {
    this.state = page.state;
    this.defaults = page.defaults;
    this.tables = page.tables;
    this.changed = changed;
    this.form = document.getElementById("options");
    fill(this.form.elements.pg_format, this.tables.page_number_formats);
    fill(this.form.elements.pg_location, this.tables.page_number_locations);
    fill(this.form.elements.pg_font, this.tables.page_number_fonts);
    this.fillPeriods();
    this.load();
    this.clearProtectionWithoutPasswords();
    this.form.addEventListener("input", (e) => this.read(e.target));
    this.form.addEventListener("change", (e) => this.read(e.target));
    this.form.addEventListener("submit", (e) => e.preventDefault());
    for (const button of this.form.querySelectorAll(".show-pw")) {
      button.addEventListener("click", () => {
        const input = document.getElementById(button.getAttribute("aria-controls"));
        const show = input.type === "password";
        input.type = show ? "text" : "password";
        button.textContent = show ? "Hide" : "Show";
        button.setAttribute("aria-pressed", String(show));
      });
    }
  }

  periodLabel(key) {
    return (this.tables.periods.find(([k]) => k === key) || [key, key])[1];
  }

  fillPeriods() {
    const select = this.form.elements.report_period;
    const current = select.value || this.state.options.report_period;
    fill(select, [["default", `Default (${this.periodLabel(this.defaults.period)})`], ...this.tables.periods]);
    select.value = current;
  }

  load() {
    const o = this.state.options;
    const el = this.form.elements;
    for (const input of this.form.querySelectorAll("input, select")) {
      const key = input.name;
      if (!key) continue;
      const value = SECURITY_KEYS.includes(key) ? o.security[key] : o[key];
      if (input.type === "checkbox") input.checked = !!value;
      else input.value = value ?? "";
    }
    if (![...el.report_period.options].some((opt) => opt.value === o.report_period)) el.report_period.value = "default";
    this.titlePage?.load();
    this.reflect();
  }

  read(input) {
    const key = input.name;
    if (!key) return;
    let value = input.type === "checkbox" ? input.checked : input.value;
    if (key === "pg_font_size") {
      // A size out of range stays in the field, marked, and the last good one in the report.
      const size = this.checkFontSize();
      if (size === null) {
        this.changed();
        return;
      }
      value = size;
    }
    if (key === "encrypt" || key === "user_password" || key === "owner_password") $("security-note").hidden = true;
    if (SECURITY_KEYS.includes(key)) this.state.options.security[key] = value;
    else this.state.options[key] = value;
    this.reflect();
    this.changed();
  }

  // The font size typed, or null (and the field marked) when it is not a whole number
  // within the field's limits.
  checkFontSize() {
    const input = this.form.elements.pg_font_size;
    const min = Number(input.min);
    const max = Number(input.max);
    const text = input.value.trim();
    const size = /^\d+$/.test(text) ? Number(text) : NaN;
    const ok = Number.isInteger(size) && size >= min && size <= max;
    const error = $("opt-pg-size-error");
    error.textContent = ok ? "" : `Type a size from ${min} to ${max} points.`;
    error.hidden = ok;
    input.setAttribute("aria-invalid", String(!ok));
    return ok ? size : null;
  }

  // What must be put right in the options before the report can be made: one entry per
  // field, with the element to take the user to.
  problems() {
    const out = [];
    const el = this.form.elements;
    if (!el.pg_font_size.disabled && this.checkFontSize() === null) {
      out.push({ field: el.pg_font_size, message: $("opt-pg-size-error").textContent });
    }
    const s = this.state.options.security;
    if (s.encrypt && !s.user_password && !s.owner_password) {
      out.push({
        field: el.user_password,
        message:
          "The report would not be protected: no password is set. Type a password to open it or one to change " +
          "its permissions, or untick “Protect the report with a password”.",
      });
    }
    return out;
  }

  // Passwords are never kept, so a protection ticked before a reload would protect nothing now.
  clearProtectionWithoutPasswords() {
    const s = this.state.options.security;
    if (!s.encrypt || s.user_password || s.owner_password) return;
    s.encrypt = false;
    this.form.elements.encrypt.checked = false;
    $("security-note").hidden = false;
    this.reflect();
    this.changed();
  }

  reflect() {
    const o = this.state.options;
    const on = !!o.security.encrypt;
    for (const input of document.querySelectorAll("#security-fields input, #security-fields button")) input.disabled = !on;
    document.getElementById("security-fields").classList.toggle("muted", !on);
    const numbers = o.pg_format !== "None";
    for (const name of ["pg_location", "pg_font", "pg_font_size", "pg_landscape_rotate"]) this.form.elements[name].disabled = !numbers;
    document.getElementById("save-period").disabled = o.report_period === "default";
    this.previewName();
  }

  // The name the host will publish under, asked of the host so that its naming rule has
  // one home; the latest question wins when answers cross.
  previewName() {
    const o = this.state.options;
    const query = new URLSearchParams({
      set_name: o.set_name || "",
      filename_label: o.filename_label || "",
      report_period: o.report_period || "default",
    }).toString();
    this.nameQuery = query;
    const preview = document.getElementById("file-name-preview");
    // Busy until the answer to the latest question is shown.
    preview.setAttribute("aria-busy", "true");
    clearTimeout(this.nameTimer);
    this.nameTimer = setTimeout(async () => {
      try {
        const { name } = await getJson(`/publish-name?${query}`);
        if (this.nameQuery === query) preview.textContent = `Published as ${name}`;
      } catch {
        // The connection banner says what went wrong; the last name shown stays.
      }
      if (this.nameQuery === query) preview.setAttribute("aria-busy", "false");
    }, 150);
  }

  // The options record and the other report fields, as the generation request takes them.
  request() {
    const o = this.state.options;
    const { set_name, filename_label, publish_path, watermark, index_title, security, title_config, ...options } = o;
    return {
      title_config: this.titlePage ? this.titlePage.request() : null,
      set_name: set_name.trim(),
      filename_label: filename_label.trim(),
      publish_path: publish_path.trim(),
      watermark: watermark.trim(),
      index_title: index_title.trim() || "Board Report",
      options: {
        ...options,
        publish_path: publish_path.trim(),
        security: {
          encrypt: !!security.encrypt,
          user_password: security.user_password || "",
          owner_password: security.owner_password || "",
          can_print: !!security.can_print,
          can_copy: !!security.can_copy,
          can_modify: !!security.can_modify,
          can_extract: !!security.can_extract,
        },
      },
    };
  }
}
