// Newer builds: a quiet bar under the top bar when this host runs an older build than one on
// disk, with the one action that brings the newer build in ("Install and restart", or
// "Restart" when the newer build only waits for this host to end), and the reconnection to
// the host that takes over the port. The list and options live in this tab's session
// storage, so the reload onto the new host keeps them.
import { getJson, postJson } from "./api.js";
import { $ } from "./dom.js";

const POLL_MS = 500;
const GIVE_UP_MS = 60 * 1000;
const secret = document.querySelector('meta[name="quillmark-token"]')?.content ?? "";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The port the page talks to: the relaunched host takes this one over.
function pagePort() {
  return Number(location.port) || 80;
}

// The secret of whatever host now serves this address, or "" while none answers.
async function servingSecret() {
  try {
    const beat = await fetch("/heartbeat", { method: "POST", cache: "no-store" });
    if (!beat.ok) return "";
    const page = await fetch("/", { cache: "no-store" });
    const html = await page.text();
    return /name="quillmark-token" content="([^"]*)"/.exec(html)?.[1] ?? "";
  } catch {
    return "";
  }
}

// Waits for a host with another secret than this page's (the new one), then reloads onto
// it; false when none came within the minute.
export async function reconnectToNewHost() {
  const start = Date.now();
  while (Date.now() - start < GIVE_UP_MS) {
    await sleep(POLL_MS);
    const now = await servingSecret();
    if (now && now !== secret) {
      location.reload();
      return true;
    }
  }
  return false;
}

// What the bar offers for a build info record, or null when there is nothing newer.
export function updateOffer(info) {
  const newer = info?.newer_build;
  if (!newer) return null;
  if (newer.stale_process) return { text: newer.reason, action: "Restart", install: false };
  const version = newer.version && newer.version !== "?" ? ` (v${newer.version})` : "";
  const samePlace = info.install_dir && newer.path === info.install_dir;
  return {
    text: `A newer Quillmark${version} is available. ${newer.reason}`,
    action: "Install and restart",
    // The installed build is the newer one: starting it is all there is to do.
    install: !samePlace,
    source: newer.path,
  };
}

// Asks the host to hand its port to a fresh process. The host answers before it ends; a
// connection lost all the same (the host ended by other means) still means the relaunch is
// under way.
async function relaunch() {
  try {
    await postJson("/relaunch-host", { port: pagePort() });
  } catch (err) {
    if (err.kind !== "offline") throw err;
  }
}

export class UpdateBar {
  // page: the shared record (see app.js); a restart waits while `page.busy`.
  constructor(page) {
    this.page = page;
    this.offer = null;
    $("update-action").addEventListener("click", () => this.act());
  }

  // Shows the bar for this build info record (from /build-info), or hides it.
  show(info) {
    this.offer = updateOffer(info);
    $("update-bar").hidden = !this.offer;
    if (!this.offer) return;
    $("update-text").textContent = this.offer.text;
    $("update-action").textContent = this.offer.action;
    $("update-action").disabled = false;
  }

  async refresh() {
    try {
      this.show(await getJson("/build-info"));
    } catch {
      // No build info, no offer; the connection banner says why.
    }
  }

  say(text) {
    $("update-text").textContent = text;
  }

  async act() {
    if (!this.offer || this.page.busy) return;
    $("update-action").disabled = true;
    try {
      if (this.offer.install) {
        this.say("Installing the new build…");
        const installed = await postJson("/update-install", { source: this.offer.source, port: pagePort() });
        // A deferred install starts the new build itself once this host has let go.
        if (!installed.deferred) await relaunch();
      } else {
        await relaunch();
      }
      this.say("Restarting Quillmark… this page reconnects by itself.");
      if (!(await reconnectToNewHost())) {
        this.say("Quillmark did not come back. Start it again and reload this page; your list is kept.");
      }
    } catch (err) {
      this.say(err.message);
      $("update-action").disabled = false;
    }
  }
}
