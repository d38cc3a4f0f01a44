// Keeps the host running while this tab is open and lets it end when the last tab closes.
// The host only needs a heartbeat every few hours; a few minutes keeps the page quick to
// notice that the host has gone, and a heartbeat right at load cancels the goodbye that a
// reload of this tab has just sent.
//
// A closing tab's goodbye ends the host a few seconds later unless a heartbeat follows, so
// the tabs of this host tell each other: a tab that closes says so on a channel, and every
// tab still open answers with a heartbeat at once.
import { postJson, sendGoodbye } from "./api.js";

export const HEARTBEAT_MS = 3 * 60 * 1000;
// Within the host's 8 s grace after a goodbye, leaving time for the last beat to arrive.
const AFTER_GOODBYE_BEATS_MS = [1500, 4000, 6500];

export function keepHostAlive() {
  const beat = () => postJson("/heartbeat").catch(() => {});
  beat();
  setInterval(beat, HEARTBEAT_MS);
  // A tab that comes back from the background checks at once instead of waiting.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") beat();
  });
  const tabs = typeof BroadcastChannel === "function" ? new BroadcastChannel("quillmark-tabs") : null;
  if (tabs) {
    tabs.onmessage = (event) => {
      // The closing tab's goodbye is a beacon that the browser may send late, so it can reach
      // the host after this tab's first beat. Beats spread over the host's grace make sure
      // the last word is a live tab's.
      if (event.data === "goodbye") {
        beat();
        for (const delay of AFTER_GOODBYE_BEATS_MS) setTimeout(beat, delay);
      }
    };
  }
  window.addEventListener("pagehide", () => {
    sendGoodbye();
    tabs?.postMessage("goodbye");
  });
}
