// Keeps the host running while this tab is open and lets it end when the last tab closes.
// The host only needs a heartbeat every few hours; a few minutes keeps the page quick to
// notice that the host has gone, and a heartbeat right at load cancels the goodbye that a
// reload of this tab has just sent.
import { postJson, sendGoodbye } from "./api.js";

export const HEARTBEAT_MS = 3 * 60 * 1000;

export function keepHostAlive() {
  const beat = () => postJson("/heartbeat").catch(() => {});
  beat();
  setInterval(beat, HEARTBEAT_MS);
  // A tab that comes back from the background checks at once instead of waiting.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") beat();
  });
  window.addEventListener("pagehide", sendGoodbye);
}
