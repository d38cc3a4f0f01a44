// A document's properties dialog, and its View (the host opens a copy in the PDF viewer).
import { postJson } from "./api.js";
import { $ } from "./dom.js";

const PROPS = [
  ["filename", "File"], ["pages", "Pages"], ["page_size", "Page size"], ["filesize", "Size"],
  ["pdf_version", "PDF version"], ["encrypted", "Encrypted"], ["title", "Title"], ["author", "Author"],
  ["subject", "Subject"], ["keywords", "Keywords"], ["creator", "Created with"], ["producer", "Producer"],
  ["created", "Created"], ["modified", "Modified"],
];

function formatBytes(n) {
  if (n < 1024) return `${n} bytes`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

// PDF dates (D:20240101120000Z) read as 2024-01-01 12:00.
function formatPdfDate(text) {
  const m = /^D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?/.exec(text || "");
  if (!m) return text;
  return `${m[1]}-${m[2] || "01"}-${m[3] || "01"}${m[4] ? ` ${m[4]}:${m[5] || "00"}` : ""}`;
}

function row(label, value) {
  const tr = document.createElement("tr");
  const th = document.createElement("th");
  const td = document.createElement("td");
  th.textContent = label;
  td.textContent = value;
  tr.append(th, td);
  return tr;
}

export class PropertiesView {
  // page: the shared state (see app.js); notices: where a failed View is reported.
  constructor(page, notices) {
    this.page = page;
    this.notices = notices;
    $("props-close").addEventListener("click", () => $("properties").close());
  }

  async show(item) {
    const dialog = $("properties");
    $("props-title").textContent = item.title || item.name;
    const tbody = $("props-body");
    tbody.replaceChildren(row("", "Reading…"));
    dialog.showModal();
    try {
      const { properties: p } = await postJson("/doc-properties", { token: this.page.state.token, file_id: item.id });
      tbody.replaceChildren(
        ...PROPS.map(([key, label]) => {
          let value = p[key];
          if (key === "filesize") value = formatBytes(value);
          if (key === "encrypted") value = value ? "Yes" : "No";
          if (key === "created" || key === "modified") value = formatPdfDate(value);
          return row(label, value === "" || value === undefined ? "—" : String(value));
        }),
      );
    } catch (err) {
      tbody.replaceChildren(row("", `The properties could not be read: ${err.message}`));
    }
  }

  async view(item) {
    try {
      await postJson("/view-doc", { token: this.page.state.token, file_id: item.id });
    } catch (err) {
      if (err.kind === "http") this.notices.add(`${item.name}: it could not be opened: ${err.message}`);
    }
  }
}
