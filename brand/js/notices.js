// Per-file errors under the drop zone, kept until dismissed.
import { userText } from "./api.js";
import { $ } from "./dom.js";

// What the host says about a file it could not add, in the user's words: a PDF it cannot
// read is damaged, and the reader's reason is folded away. Returns {text, detail}.
const PLAIN_REASONS = [/^unsupported file type\.$/, /^the file is empty\.$/, /conversion is not available/, /^the file could not be read\.$/];

export function fileProblem(line) {
  const m = /^(.+?\.pdf): ([\s\S]+)$/i.exec(line);
  if (!m || PLAIN_REASONS.some((re) => re.test(m[2]))) return { text: userText(line), detail: "" };
  return { text: `This PDF is damaged and could not be read (${m[1]}).`, detail: m[2] };
}

export class Notices {
  add(text, info = false, detail = "") {
    const li = document.createElement("li");
    li.className = info ? "notice info" : "notice";
    const p = document.createElement("p");
    p.textContent = text;
    if (detail) {
      const more = document.createElement("details");
      const summary = document.createElement("summary");
      summary.textContent = "Technical detail";
      const body = document.createElement("span");
      body.textContent = ` ${detail}`;
      more.append(summary, body);
      p.append(more);
    }
    const close = document.createElement("button");
    close.type = "button";
    close.className = "small quiet";
    close.textContent = "Dismiss";
    close.setAttribute("aria-label", `Dismiss: ${text}`);
    close.addEventListener("click", () => li.remove());
    li.append(p, close);
    $("file-errors").append(li);
  }
}
