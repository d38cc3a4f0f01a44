// The banner across the top: the host has gone, the page is stale, or a note about the list.
import { onConnectionChange } from "./api.js";
import { $ } from "./dom.js";

export class Banner {
  constructor() {
    // A host that answers again (with the secret the page now holds) clears the message.
    onConnectionChange((problem) => {
      const banner = $("banner");
      if (problem) {
        this.show(problem.message);
        banner.dataset.connection = problem.kind;
      } else if (banner.dataset.connection) {
        banner.hidden = true;
        banner.dataset.connection = "";
      }
    });
    $("banner-reload").addEventListener("click", () => location.reload());
  }

  show(text, { reload = false, info = false } = {}) {
    $("banner-text").textContent = text;
    $("banner-reload").hidden = !reload;
    $("banner").classList.toggle("info", info);
    $("banner").dataset.connection = "";
    $("banner").hidden = false;
  }
}
