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
    this.run = null;
    $("banner-action").addEventListener("click", () => this.run?.());
  }

  // about: what the note is about, so that it can go once that is settled (see settled);
  // action: {label, run}, one button beside the text.
  show(text, { reload = false, info = false, about = "", action = null } = {}) {
    $("banner-text").textContent = text;
    $("banner-reload").hidden = !reload;
    this.run = action?.run ?? null;
    $("banner-action").hidden = !action;
    $("banner-action").textContent = action?.label ?? "";
    $("banner").classList.toggle("info", info);
    $("banner").dataset.connection = "";
    $("banner").dataset.about = about;
    $("banner").hidden = false;
  }

  // Takes away a note about `about`, whose cause has gone.
  settled(about) {
    const banner = $("banner");
    if (banner.hidden || banner.dataset.about !== about) return;
    banner.hidden = true;
    banner.dataset.about = "";
  }
}
