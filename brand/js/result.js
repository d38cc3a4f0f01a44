// The result box under Generate: the report made (with Open report), cancelled or refused.
import { postJson } from "./api.js";
import { $ } from "./dom.js";

export class ResultBox {
  // page: the shared state (see app.js); Open report opens its session's report.
  constructor(page) {
    this.page = page;
  }

  // kind: "ok", "failed", "cancelled", or null to empty the box. parts: `title`, `lines`
  // ({text, cls}) and `open` (show Open report).
  show(kind, parts = {}) {
    const box = $("result");
    box.dataset.kind = kind || "";
    if (!kind) {
      box.hidden = true;
      box.replaceChildren();
      return;
    }
    box.className = `result ${kind}`;
    const nodes = [];
    const p = (text, cls) => {
      const el = document.createElement("p");
      el.textContent = text;
      if (cls) el.className = cls;
      nodes.push(el);
      return el;
    };
    const strong = document.createElement("strong");
    strong.textContent = parts.title;
    nodes.push(strong);
    for (const line of parts.lines || []) p(line.text, line.cls);
    if (parts.open) nodes.push(this.openRow());
    box.replaceChildren(...nodes);
    box.hidden = false;
  }

  openRow() {
    const row = document.createElement("div");
    row.className = "row";
    const open = document.createElement("button");
    open.type = "button";
    open.id = "open-report";
    open.textContent = "Open report";
    open.addEventListener("click", async () => {
      try {
        await postJson("/view-generated", { token: this.page.state.token });
      } catch (err) {
        this.show("failed", { title: "The report could not be opened", lines: [{ text: err.message }] });
      }
    });
    row.append(open);
    return row;
  }
}
