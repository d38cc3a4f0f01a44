// Per-file errors under the drop zone, kept until dismissed.
import { $ } from "./dom.js";

export class Notices {
  add(text, info = false) {
    const li = document.createElement("li");
    li.className = info ? "notice info" : "notice";
    const p = document.createElement("p");
    p.textContent = text;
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
