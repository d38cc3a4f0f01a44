// Adding documents: the file input, the drop zone and Browse… (the desktop's file dialog),
// then each new document's page count, which also tells whether the host still holds it.
import { followProgress, postForm, postJson } from "./api.js";
import { $ } from "./dom.js";
import { documentItem } from "./items.js";
import { fileProblem } from "./notices.js";
import { saveState } from "./state.js";
import { officeTest } from "./tables.js";

function isFileDrag(e) {
  return [...(e.dataTransfer?.types || [])].includes("Files");
}

export class DocumentAdding {
  // page: the shared state (see app.js); panels: list, notices, overlay, banner and
  // changed(kind), the page's hook after a change to the list.
  constructor(page, { list, notices, overlay, banner, changed }) {
    this.page = page;
    this.list = list;
    this.notices = notices;
    this.overlay = overlay;
    this.banner = banner;
    this.changed = changed;
    this.isOffice = officeTest(page.tables);
    this.wireDropZone();
    $("file-input").addEventListener("change", (e) => this.uploadFiles([...e.target.files]));
    $("choose-label").addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        $("file-input").click();
      }
    });
    $("browse").addEventListener("click", () => this.browseFiles());
  }

  wireDropZone() {
    for (const target of [$("dropzone"), $("documents")]) {
      target.addEventListener("dragover", (e) => {
        if (!isFileDrag(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "copy";
        $("dropzone").classList.add("dragging");
      });
      target.addEventListener("dragleave", (e) => {
        if (!target.contains(e.relatedTarget)) $("dropzone").classList.remove("dragging");
      });
      target.addEventListener("drop", (e) => {
        if (!isFileDrag(e)) return;
        e.preventDefault();
        $("dropzone").classList.remove("dragging");
        this.uploadFiles([...e.dataTransfer.files]);
      });
    }
    // A file dropped anywhere else must not make the browser leave the page.
    window.addEventListener("dragover", (e) => isFileDrag(e) && e.preventDefault());
    window.addEventListener("drop", (e) => isFileDrag(e) && e.preventDefault());
  }

  // New documents join the end of the list; one whose file name is that of a document the
  // host no longer holds takes that row's place instead, keeping its title, selection and
  // heading.
  addUploaded(uploaded) {
    const state = this.page.state;
    let restored = false;
    for (const up of uploaded) {
      const lost = state.items.find((it) => it.missing && it.type !== "agenda" && it.name === up.name);
      if (lost) {
        this.list.forget(lost);
        Object.assign(lost, { id: up.id, doc_type: up.doc_type, path: up.path || lost.path || "", pages: null, missing: false, pageError: "" });
        restored = true;
        continue;
      }
      state.items.push(documentItem(up));
    }
    this.changed("add");
    // The host keeps the order and titles of its own session: a restored row is sent where it stands.
    if (restored) this.changed("order");
    for (const up of uploaded) this.countPages(state.items.find((it) => it.id === up.id));
  }

  async countPages(item) {
    if (!item) return;
    const state = this.page.state;
    try {
      const answer = await postJson("/page-count", { token: state.token, file_id: item.id });
      item.pages = answer.count;
      item.pageError = "";
      item.missing = false;
    } catch (err) {
      if (err.kind === "http" && (err.status === 400 || err.status === 404)) item.missing = true;
      else item.pageError = err.kind === "http" ? err.message : "";
    }
    saveState(state);
    this.list.render();
  }

  setAdding(text) {
    $("add-status").textContent = text;
    for (const id of ["browse", "file-input", "generate"]) $(id).disabled = !!text;
  }

  async withAddProgress(names, run) {
    const converts = names.filter((n) => this.isOffice(n)).length;
    this.setAdding(names.length === 1 ? `Adding ${names[0]}…` : `Adding ${names.length} files…`);
    const overlay = converts > 0 ? this.overlay.open("Adding documents", false) : null;
    try {
      return await run();
    } finally {
      overlay?.close();
      this.setAdding("");
    }
  }

  async uploadFiles(files) {
    if (!files.length || this.page.busy) return;
    this.page.busy = true;
    const names = files.map((f) => f.name);
    const form = new FormData();
    form.append("token", this.page.state.token);
    // The host compares these with the files' times on disk, in seconds since the epoch.
    form.append("last_modified_json", JSON.stringify(Object.fromEntries(files.map((f) => [f.name, f.lastModified / 1000]))));
    for (const f of files) form.append("files", f, f.name);
    try {
      const answer = await this.withAddProgress(names, () => postForm("/upload", form));
      this.adoptToken(answer.token);
      this.addNotices(answer.errors);
      this.addUploaded(answer.uploaded || []);
    } catch (err) {
      this.notices.add(`${names.join(", ")}: ${err.message}`);
    } finally {
      this.page.busy = false;
      $("file-input").value = "";
    }
  }

  async browseFiles() {
    if (this.page.busy) return;
    this.page.busy = true;
    const token = this.page.state.token;
    const form = new FormData();
    form.append("token", token);
    form.append("progress_key", token);
    // The dialog itself shows on the desktop; the overlay comes up only once the chosen
    // files need converting.
    let overlay = null;
    const stream = followProgress(token, (record) => {
      if (record.done || !(record.total > 0)) return;
      overlay ??= this.overlay.open("Adding documents", false, false);
      overlay.update(record);
    });
    try {
      this.setAdding("Waiting for the file dialog…");
      const answer = await postForm("/browse", form);
      this.adoptToken(answer.token);
      if (!answer.cancelled) {
        this.addNotices(answer.errors);
        this.addUploaded(answer.uploaded || []);
      }
    } catch (err) {
      this.notices.add(err.kind === "http" ? `The file dialog could not be shown: ${err.message}` : err.message);
    } finally {
      stream.stop();
      overlay?.close();
      this.page.busy = false;
      this.setAdding("");
    }
  }

  // Adds each missing document that has a path again from its file, in its own row: the
  // row keeps its place, title, selection and heading, and takes the new document's id.
  // Returns how many came back.
  async restoreFromDisk() {
    const state = this.page.state;
    const lost = state.items.filter((it) => it.type !== "agenda" && it.missing && it.path);
    if (!lost.length || this.page.busy) return 0;
    this.page.busy = true;
    this.setAdding(lost.length === 1 ? `Adding ${lost[0].name} again from disk…` : `Adding ${lost.length} documents again from disk…`);
    const restored = [];
    try {
      for (const item of lost) {
        let answer;
        try {
          answer = await postJson("/add-path", { token: state.token, path: item.path });
        } catch (err) {
          if (err.kind !== "http") break;
          item.missing_reason = reasonOf(err.message, item.name);
          continue;
        }
        this.adoptToken(answer.token);
        const up = answer.uploaded?.[0];
        if (!up) {
          item.missing_reason = reasonOf(fileProblem(answer.errors?.[0] || "").text, item.name);
          continue;
        }
        this.list.forget(item);
        Object.assign(item, { id: up.id, doc_type: up.doc_type, path: up.path, pages: null, missing: false, pageError: "" });
        delete item.missing_reason;
        restored.push(item);
      }
    } finally {
      this.page.busy = false;
      this.setAdding("");
    }
    if (!restored.length) {
      saveState(state);
      this.list.render();
      return 0;
    }
    this.changed("add");
    // The host takes the restored rows' places and titles from the list.
    this.changed("order");
    await Promise.all(restored.map((item) => this.countPages(item)));
    return restored.length;
  }

  addNotices(lines) {
    for (const line of lines || []) {
      const { text, detail } = fileProblem(line);
      this.notices.add(text, false, detail);
    }
  }

  adoptToken(token) {
    const state = this.page.state;
    if (token && token !== state.token) {
      state.token = token;
      saveState(state);
    }
  }

  // A reloaded list names documents the host may no longer hold (it was restarted in
  // between): ask for each one's page count, which also says whether it is still there.
  // Those that came from a place on disk are added again from there; only the uploaded
  // ones wait for their file to be dropped again.
  async verifyRestored() {
    const docs = this.page.state.items.filter((it) => it.type !== "agenda");
    await Promise.all(docs.map((d) => this.countPages(d)));
    const fromDisk = await this.restoreFromDisk();
    if (docs.some((d) => d.missing)) {
      const again = fromDisk ? "Those added with Browse… were added again from their files. " : "";
      this.banner.show(
        "Quillmark was restarted since some documents of this list were added, and no longer holds them. " +
          again +
          "The others are marked below with their settings: drop each file again (or choose it again) to restore it in place.",
        { info: true },
      );
    } else if (fromDisk) {
      this.banner.show("Quillmark was restarted: the documents of this list were added again from their files, with their settings.", {
        info: true,
      });
    }
  }
}

// Why a file could not be added, without its name (the row shows it) or a closing full stop.
function reasonOf(line, name) {
  const text = String(line || "the file could not be added").replace(/\.$/, "");
  return text.startsWith(`${name}: `) ? text.slice(name.length + 2) : text;
}
