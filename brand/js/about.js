// The About box: which build this is (version, channel, build month), where Quillmark
// installs itself, and whether quillmark:// links reach it, with the button that makes them.
import { getJson, postJson } from "./api.js";
import { $ } from "./dom.js";

const CHANNELS = {
  package: "installed package",
  installed: "per-user install",
  dist: "distribution folder",
  portable: "portable copy",
  dev: "development tree",
};

function fill(info) {
  $("about-version").textContent = info.version;
  $("about-channel").textContent = CHANNELS[info.channel] || info.channel;
  $("about-updated").textContent = info.updated || "unknown";
  $("about-path").textContent = info.path;
  $("about-install").textContent = info.install_dir
    ? `${info.install_dir}${info.install_version ? ` (v${info.install_version})` : " (nothing installed)"}`
    : "none";
  $("about-handler").textContent = info.protocol_registered
    ? "Registered: quillmark:// links start Quillmark."
    : "Not registered.";
  $("about-register").textContent = info.protocol_registered ? "Register again" : "Register";
}

export class AboutBox {
  // page: the shared record (see app.js); updates: the update bar, refreshed with the box.
  constructor(page, updates) {
    this.page = page;
    this.updates = updates;
    $("about-open").addEventListener("click", () => this.open());
    $("about-close").addEventListener("click", () => $("about").close());
    $("about-register").addEventListener("click", () => this.register());
  }

  async open() {
    $("about-status").textContent = "";
    $("about").showModal();
    await this.reload();
  }

  async reload() {
    try {
      const info = await getJson("/build-info");
      fill(info);
      this.updates.show(info);
    } catch (err) {
      $("about-status").textContent = err.message;
    }
  }

  async register() {
    $("about-register").disabled = true;
    try {
      const answer = await postJson("/register-protocol");
      $("about-status").textContent = `Registered ${answer.exe}.`;
      await this.reload();
    } catch (err) {
      $("about-status").textContent = err.message;
    } finally {
      $("about-register").disabled = false;
    }
  }
}
