// Reconnecting to the host. When the host stops answering (it was closed, or it crashed) or
// answers that the page's secret is stale (it was started again), the page keeps its list
// and options, asks every few seconds whether a host answers, and then takes that host's
// secret from its front page. `reconnected(newRun)` is called once a host answers again;
// newRun is true when it is a different run of the host, which holds none of the page's
// documents.
import { adoptSecretOfHost, hostAnswers, onConnectionChange } from "./api.js";

export const RECONNECT_POLL_MS = 2000;

export function keepReconnecting(reconnected) {
  let polling = false;
  const poll = async () => {
    while (!(await hostAnswers())) await new Promise((ok) => setTimeout(ok, RECONNECT_POLL_MS));
    const newRun = await adoptSecretOfHost();
    polling = false;
    if (newRun === null) {
      start();
      return;
    }
    reconnected(newRun);
  };
  const start = () => {
    if (polling) return;
    polling = true;
    poll();
  };
  onConnectionChange((problem) => {
    if (problem) start();
  });
}
