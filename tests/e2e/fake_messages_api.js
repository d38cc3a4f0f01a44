// A stand-in for the Anthropic Messages API on the loopback address, for the page tests: it
// answers every Messages request with the next scripted reply (a text, { text, delayMs } for
// a reply that comes late, or { text, held: true } for one that comes only when the test
// calls answerHeld(); any of them may give stopReason and outputTokens) and records the
// requests. Point the host's ANTHROPIC_BASE_URL at `url`.
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";

import { launchBrowser, newPage, openPage, startHost } from "./support.js";

export function fakeMessagesApi() {
  const received = [];
  const replies = [];
  const pending = new Set();
  const held = new Set();
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      received.push({ path: req.url, key: req.headers["x-api-key"], body: JSON.parse(body || "{}") });
      const next = replies.shift() ?? "OK.";
      const {
        text,
        delayMs = 0,
        held: holdIt = false,
        stopReason = "end_turn",
        outputTokens = 120,
      } = typeof next === "string" ? { text: next } : next;
      const answer = () => {
        pending.delete(timer);
        held.delete(answer);
        if (res.destroyed) return;
        res.writeHead(200, { "Content-Type": "application/json" });
        res.end(JSON.stringify({ content: [{ type: "text", text }], stop_reason: stopReason, usage: { input_tokens: 900, output_tokens: outputTokens } }));
      };
      const timer = holdIt ? null : setTimeout(answer, delayMs);
      if (holdIt) held.add(answer);
      else pending.add(timer);
      // A caller that gave up (a cancelled analysis) needs no answer.
      res.on("close", () => {
        clearTimeout(timer);
        pending.delete(timer);
        held.delete(answer);
      });
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        received,
        replies,
        // How many held replies are waiting, and sending them all now.
        heldCount: () => held.size,
        answerHeld: () => [...held].forEach((answer) => answer()),
        close: () => {
          for (const timer of pending) clearTimeout(timer);
          server.close();
          server.closeAllConnections();
        },
      }),
    ),
  );
}

// A host that sends its analyses to a fresh fake, and a browser page open on it; close()
// ends all three.
export async function openAnalysisPage() {
  const api = await fakeMessagesApi();
  const host = await startHost({ env: { ANTHROPIC_BASE_URL: api.url } });
  mkdirSync(host.reports, { recursive: true });
  const browser = await launchBrowser();
  const page = await newPage(browser);
  await openPage(page, `${host.url}/`);
  return {
    api,
    host,
    browser,
    page,
    async close() {
      await browser.close();
      await host.stop();
      api.close();
    },
  };
}
