// The result box under Generate: the report made (with Open report and Show in folder),
// cancelled or refused.
import { postJson } from "./api.js";
import { $ } from "./dom.js";

export class ResultBox {
  // page: the shared state (see app.js); Open report opens its session's report.
  constructor(page) {
    this.page = page;
  }

  // kind: "ok", "failed", "cancelled", "warning" (a question before generating), or null to
  // empty the box. parts: `title`, `lines` ({text, cls} or {detail}: technical text folded
  // away), `open` (show Open report and Show in folder) and
  // `path` (a file the user may want to paste somewhere: Copy path) and `action`
  // ({label, run}: one more button) or `actions` (several, the first the one to focus).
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
    for (const line of parts.lines || []) {
      if (line.detail) nodes.push(folded(line.detail));
      else p(line.text, line.cls);
    }
    if (parts.open || parts.path) nodes.push(this.actionRow(parts));
    const actions = parts.actions || (parts.action ? [parts.action] : []);
    if (actions.length) {
      const row = document.createElement("div");
      row.className = "row actions-row";
      actions.forEach((action, i) => {
        const button = document.createElement("button");
        button.type = "button";
        if (i === 0) button.id = "result-action";
        button.textContent = action.label;
        button.addEventListener("click", action.run);
        row.append(button);
      });
      nodes.push(row);
    }
    box.replaceChildren(...nodes);
    box.hidden = false;
  }

  actionRow(parts) {
    const row = document.createElement("div");
    row.className = "row actions-row";
    if (parts.open) row.append(this.openButton(), this.folderButton());
    if (parts.path) row.append(copyButton(parts.path));
    return row;
  }

  openButton() {
    return this.hostButton("open-report", "Open report", "/view-generated", "The report could not be opened");
  }

  // The host opens the folder of the report it made for this session, never a path of the page's.
  folderButton() {
    return this.hostButton("show-in-folder", "Show in folder", "/show-in-folder", "The folder could not be shown");
  }

  // A button that asks the host to open something of this session's report.
  hostButton(id, label, route, failure) {
    return actionButton(id, label, async () => {
      try {
        await postJson(route, { token: this.page.state.token });
      } catch (err) {
        // A host that went away is told by the banner, and the report may be opened once it is back.
        if (err.kind === "offline" || err.kind === "forbidden") return;
        this.show("failed", { title: failure, lines: [{ text: err.message }] });
      }
    });
  }
}

function folded(text) {
  const details = document.createElement("details");
  const summary = document.createElement("summary");
  summary.textContent = "Technical detail";
  const body = document.createElement("p");
  body.className = "path";
  body.textContent = text;
  details.append(summary, body);
  return details;
}

function actionButton(id, text, onClick) {
  const button = document.createElement("button");
  button.type = "button";
  button.id = id;
  button.textContent = text;
  button.addEventListener("click", () => onClick(button));
  return button;
}

function copyButton(path) {
  return actionButton("copy-path", "Copy path", async (button) => {
    try {
      await navigator.clipboard.writeText(path);
      button.textContent = "Path copied";
    } catch {
      button.textContent = "Could not copy: select the path above";
    }
  });
}
