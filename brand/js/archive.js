// The "Archive" panel: every generated report, one per set and day, newest first; open,
// save a copy, download or delete one.
import { getJson, postJson } from "./api.js";
import { $ } from "./dom.js";
import { button, cell } from "./saved_sets.js";

export class ArchivePanel {
  constructor(page) {
    this.page = page;
    $("archive-refresh").addEventListener("click", () => this.refresh());
    $("show-archive").addEventListener("click", () => {
      $("archive-dialog").showModal();
      this.refresh();
    });
    $("archive-close").addEventListener("click", () => $("archive-dialog").close());
  }

  status(text) {
    $("archive-status").textContent = text;
  }

  async refresh() {
    try {
      this.render((await getJson("/archive-list")).entries || []);
    } catch (err) {
      this.status(err.message);
    }
  }

  render(entries) {
    const newestFirst = [...entries].sort(
      (a, b) => (b.generated_at || b.date).localeCompare(a.generated_at || a.date) || a.set_name.localeCompare(b.set_name),
    );
    const body = $("archive-body");
    body.replaceChildren();
    $("archive-empty").hidden = entries.length > 0;
    for (const e of newestFirst) {
      const tr = document.createElement("tr");
      tr.dataset.key = e.key;
      tr.classList.toggle("gone", !e.exists);
      const actions = cell("");
      actions.className = "row-actions";
      if (e.exists) {
        const download = document.createElement("a");
        download.className = "button small quiet";
        download.href = `/archive-download?key=${encodeURIComponent(e.key)}`;
        download.textContent = "Download";
        actions.append(button("Open", () => this.act("/archive-open", e, "Opened")),
          button("Save copy…", () => this.saveCopy(e)), download);
      }
      actions.append(button("Delete", () => this.remove(e), "small quiet danger"));
      // The day, the time and the pages stay on one line; the set name and kind may wrap.
      const whole = (text) => {
        const td = cell(text);
        td.className = "nowrap";
        return td;
      };
      tr.append(whole(e.date), cell(e.set_name || "Unsaved"), whole(e.generated_at), whole(String(e.pages)),
        cell(e.exists ? e.report_type : `${e.report_type} (file missing)`), actions);
      body.append(tr);
    }
  }

  async act(path, entry, done) {
    try {
      await postJson(path, { key: entry.key });
      this.status(`${done}: ${entry.set_name || "Unsaved"}, ${entry.date}.`);
    } catch (err) {
      this.status(err.message);
    }
  }

  async saveCopy(entry) {
    try {
      const answer = await postJson("/archive-save", { key: entry.key });
      this.status(answer.cancelled ? "Nothing was saved." : `Saved a copy to ${answer.saved_to}`);
    } catch (err) {
      this.status(`The copy could not be saved: ${err.message}`);
    }
  }

  async remove(entry) {
    if (!confirm(`Delete the archived report of “${entry.set_name || "Unsaved"}” made ${entry.generated_at || entry.date}?`)) return;
    try {
      await postJson("/archive-delete", { key: entry.key });
      this.status("Deleted from the archive.");
    } catch (err) {
      this.status(err.message);
    }
    this.refresh();
  }
}
