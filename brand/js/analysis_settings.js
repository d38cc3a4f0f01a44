// The Analysis panel of the options: the stored Anthropic API key (shown only masked), set
// and cleared, and the user's acceptance of sending document text to the API.
import { getJson, postJson } from "./api.js";
import { $ } from "./dom.js";

export class AnalysisSettings {
  // page: the shared state (see app.js); page.analysis holds { hasKey, accepted }.
  constructor(page) {
    this.page = page;
    page.analysis = { hasKey: false, accepted: false };
    $("api-key-set").addEventListener("click", () => this.store($("api-key-input").value));
    $("api-key-clear").addEventListener("click", () => this.store(""));
    this.refresh();
  }

  async refresh() {
    try {
      const status = await getJson("/api-key");
      this.page.analysis = { hasKey: status.has_key, accepted: status.accepted };
      $("api-key-accept").checked = status.accepted;
      $("api-key-state").textContent = status.has_key
        ? `Key set: ${status.masked}`
        : status.masked
          ? `The stored key (${status.masked}) is too short to be an Anthropic API key.`
          : "No key set: reports are made without analysis pages.";
    } catch (err) {
      $("api-key-state").textContent = `The key could not be read: ${err.message}`;
    }
  }

  async store(key) {
    const accepted = $("api-key-accept").checked;
    if (key.trim() && !accepted && !this.page.analysis.accepted) {
      $("api-key-state").textContent = "Tick the acceptance above before setting a key.";
      return;
    }
    try {
      const answer = await postJson("/api-key", { key, accepted });
      $("api-key-input").value = "";
      await this.refresh();
      if (key.trim() && !answer.valid) $("api-key-state").textContent = "That is not an Anthropic API key (too short).";
    } catch (err) {
      $("api-key-state").textContent = `The key was not stored: ${err.message}`;
    }
  }
}
