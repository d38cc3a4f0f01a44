// The report options form, bound both ways to state.options; its choices are the host's.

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
    fill(this.form.elements.pg_font, this.tables.page_number_fonts.map((f) => [f, f]));
    this.fillPeriods();
    this.load();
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
    this.reflect();
  }

  read(input) {
    const key = input.name;
    if (!key) return;
    let value = input.type === "checkbox" ? input.checked : input.value;
    if (key === "pg_font_size") value = Number.parseInt(value, 10) || 9;
    if (SECURITY_KEYS.includes(key)) this.state.options.security[key] = value;
    else this.state.options[key] = value;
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
    document.getElementById("file-name-preview").textContent = `Published as ${this.fileName()}`;
  }

  // The name the host will give the published file (its cleaning rules, in short).
  fileName() {
    const clean = (text) => text.replace(/[<>:/\\|?*"\u0000-\u001f]/g, "").trim().replace(/\s+/g, "_").slice(0, 50);
    const label = clean(this.state.options.filename_label || "") || this.periodFileLabel();
    const set = clean(this.state.options.set_name || "") || "Un-named_Set";
    return `${set}_${label}.pdf`;
  }

  // The month part of the file name: the period's reference month and year.
  periodFileLabel() {
    const key = this.state.options.report_period === "default" ? this.defaults.period : this.state.options.report_period;
    const today = new Date();
    let year = today.getFullYear();
    let month = today.getMonth();
    if (key === "current_week" || key === "prior_week") {
      const sunday = new Date(year, month, today.getDate() - ((today.getDay() + 7) % 7) - (key === "prior_week" ? 7 : 0));
      year = sunday.getFullYear();
      month = sunday.getMonth();
    } else if (key === "current_quarter" || key === "prior_quarter") {
      month -= month % 3;
      if (key === "prior_quarter") month -= 3;
    } else if (key === "current_year" || key === "prior_year") {
      month = 0;
      if (key === "prior_year") year -= 1;
    } else if (key !== "current_month") {
      month -= 1;
    }
    const ref = new Date(year, month, 1);
    return `${this.tables.month_names[ref.getMonth()]}_${ref.getFullYear()}`;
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
