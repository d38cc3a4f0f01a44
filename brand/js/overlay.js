// The progress overlay of a long call (adding documents that need converting, generating):
// the host's progress records, the time elapsed and, for a generation, Cancel.
import { followProgress, postJson } from "./api.js";
import { $ } from "./dom.js";

// A counted step in words: "Analysing 02 CEO report (7 s)", "Converting 14_Notes.docx".
// Before its first step a count says what it prepares, as the host words it.
function stepText(phase, step, name, since) {
  if (!name || step < 1) return name || "";
  if (phase === "analysis") return `Analysing ${name} (${Math.floor((Date.now() - since) / 1000)} s)`;
  return `Converting ${name}`;
}

export class ProgressOverlay {
  // page: the shared state (see app.js); the overlay follows and cancels its session.
  constructor(page) {
    this.page = page;
    $("cancel").addEventListener("click", () => this.cancel());
    $("overlay-stop").addEventListener("click", () => this.cancel());
    $("overlay-keep").addEventListener("click", () => this.keepGoing());
    // Esc is easily pressed by mistake, and a cancelled generation is minutes lost: it asks
    // first (a second Esc keeps it going). The Cancel button itself cancels at once.
    document.addEventListener("keydown", (e) => {
      if (e.key !== "Escape" || $("overlay").hidden || $("cancel").hidden || $("cancel").disabled) return;
      e.preventDefault();
      if ($("overlay-confirm").hidden) this.ask();
      else this.keepGoing();
    });
  }

  ask() {
    $("overlay-confirm").hidden = false;
    $("overlay-keep").focus();
  }

  keepGoing() {
    $("overlay-confirm").hidden = true;
    $("cancel").focus();
  }

  // Shows the overlay until close() of the answer is called. It follows the host's progress
  // for the session unless `follow` is false, in which case the caller feeds it records
  // through update().
  open(title, cancellable, follow = true) {
    $("overlay-title").textContent = title;
    $("overlay-step").textContent = "Starting…";
    $("overlay-name").textContent = "";
    $("cancel").hidden = !cancellable;
    $("cancel").disabled = false;
    $("overlay-confirm").hidden = true;
    $("cancel").textContent = "Cancel";
    const bar = $("overlay-bar");
    bar.classList.add("indeterminate");
    bar.querySelector(".bar").style.width = "";
    // Until the host counts its work there is no value to announce.
    bar.removeAttribute("aria-valuenow");
    bar.removeAttribute("aria-valuetext");
    $("overlay").hidden = false;
    // Nothing behind the overlay can be reached while it is up, by mouse or by Tab.
    for (const el of document.querySelectorAll("main, header")) el.inert = true;
    const started = Date.now();
    // What the counted step is doing, and since when: an analysis counts its own seconds.
    let current = { key: "", since: started, text: () => "" };
    const tick = () => {
      $("overlay-elapsed").textContent = `${Math.floor((Date.now() - started) / 1000)} s elapsed`;
      $("overlay-name").textContent = current.text();
    };
    tick();
    const timer = setInterval(tick, 1000);
    const update = (record) => {
      // A finished record of an earlier operation says nothing about this one.
      if (record.done) return;
      const { step, total, name, phase } = record;
      // Counted work shows its step and what it is doing; uncounted work its one line of text.
      if (total > 0) {
        $("overlay-step").textContent = `Step ${Math.max(step, 0)} of ${total}`;
        // The host adds its own count of seconds to a long step's name ("… (3s)"); the page
        // counts them itself, so the step stays the same step.
        const plain = phase === "analysis" ? name.replace(/ \(\d+s\)$/, "") : name;
        const key = `${phase}|${step}|${plain}`;
        if (key !== current.key) current = { key, since: Date.now(), text: () => stepText(phase, step, plain, current.since) };
        $("overlay-name").textContent = current.text();
        bar.classList.remove("indeterminate");
        const percent = Math.round(Math.min(100, (100 * Math.max(step, 0)) / total));
        bar.querySelector(".bar").style.width = `${percent}%`;
        bar.setAttribute("aria-valuenow", String(percent));
        bar.setAttribute("aria-valuetext", `Step ${Math.max(step, 0)} of ${total}`);
      } else {
        current = { key: "", since: Date.now(), text: () => "" };
        $("overlay-step").textContent = name || "Working…";
        $("overlay-name").textContent = "";
        bar.classList.add("indeterminate");
        bar.removeAttribute("aria-valuenow");
        bar.removeAttribute("aria-valuetext");
      }
    };
    const stream = follow ? followProgress(this.page.state.token, update) : null;
    if (cancellable) $("cancel").focus();
    return {
      update,
      close() {
        clearInterval(timer);
        stream?.stop();
        $("overlay").hidden = true;
        for (const el of document.querySelectorAll("main, header")) el.inert = false;
      },
    };
  }

  async cancel() {
    $("overlay-confirm").hidden = true;
    $("cancel").disabled = true;
    $("cancel").textContent = "Cancelling…";
    $("overlay-step").textContent = "Cancelling…";
    try {
      await postJson("/cancel-generation", { token: this.page.state.token });
    } catch {
      // The generation's own answer, or its failure, closes the overlay.
    }
  }
}
