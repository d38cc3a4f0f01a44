// Calls to the Quillmark host. Every POST carries the page's secret; every failure comes
// back as an ApiError whose `kind` tells the page what to say about it.

// The secret of the host this page talks to. A host started again has a new one, which the
// page reads from the host's own front page (see adoptSecretOfHost).
let secret = document.querySelector('meta[name="quillmark-token"]')?.content ?? "";

export const TOKEN_HEADER = "X-Quillmark-Token";

// kind: "offline" (the host did not answer), "forbidden" (the page belongs to an earlier
// run of the host), "cancelled" (a generation the user cancelled), "http" (any other
// error answer). `status` and `body` are those of the answer when there was one.
export class ApiError extends Error {
  constructor(kind, message, status = 0, body = null) {
    super(message);
    this.kind = kind;
    this.status = status;
    this.body = body;
  }
}

export const OFFLINE_MESSAGE =
  "Quillmark is not answering: it may have been closed. Your list and options are kept in " +
  "this tab, and the page reconnects by itself as soon as Quillmark is started again.";
export const FORBIDDEN_MESSAGE =
  "Quillmark was started again since this page was loaded: reconnecting. Your list and " +
  "options are kept in this tab.";

// A message of the host as a desktop user should read it: Quillmark runs on this computer,
// so there is no "server" to speak of.
export function userText(message) {
  return String(message)
    .replace(/\bon this server\b/gi, "on this computer")
    .replace(/\bthe server\b/gi, "Quillmark")
    .replace(/\bserver\b/gi, "Quillmark");
}

const listeners = new Set();

// Called with each ApiError of kind "offline" or "forbidden", and with null after the next
// call that the host answered.
export function onConnectionChange(listener) {
  listeners.add(listener);
}

function report(problem) {
  for (const listener of listeners) listener(problem);
}

async function send(path, init) {
  let res;
  try {
    res = await fetch(path, { ...init, headers: { [TOKEN_HEADER]: secret, ...init.headers } });
  } catch {
    const err = new ApiError("offline", OFFLINE_MESSAGE);
    report(err);
    throw err;
  }
  let body = null;
  const text = await res.text().catch(() => "");
  try {
    body = text ? JSON.parse(text) : {};
  } catch {
    body = null;
  }
  if (res.status === 403) {
    const err = new ApiError("forbidden", FORBIDDEN_MESSAGE, 403, body);
    report(err);
    throw err;
  }
  report(null);
  if (res.ok && body) return body;
  if (res.status === 499 || body?.cancelled) {
    throw new ApiError("cancelled", userText(body?.error || "Generation cancelled."), res.status, body);
  }
  const message =
    (body?.error && userText(body.error)) ||
    (res.status === 413
      ? "The files are too large to send in one go: add them a few at a time."
      : `Quillmark answered with an error (HTTP ${res.status}).`);
  throw new ApiError("http", message, res.status, body);
}

// Whether a host answers on this page's address now. The heartbeat needs no secret and
// keeps a pending goodbye from ending the host.
export async function hostAnswers() {
  try {
    const res = await fetch("/heartbeat", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
    return res.ok;
  } catch {
    return false;
  }
}

// Takes the secret of the host that answers now from its front page. Returns whether it
// differs from the one the page had (a new run of the host), or null when none answered.
export async function adoptSecretOfHost() {
  let html;
  try {
    const res = await fetch("/", { cache: "no-store" });
    if (!res.ok) return null;
    html = await res.text();
  } catch {
    return null;
  }
  const meta = new DOMParser().parseFromString(html, "text/html").querySelector('meta[name="quillmark-token"]');
  const fresh = meta?.content ?? "";
  if (!fresh) return null;
  const changed = fresh !== secret;
  secret = fresh;
  document.querySelector('meta[name="quillmark-token"]')?.setAttribute("content", fresh);
  report(null);
  return changed;
}

export function postJson(path, data = {}) {
  return send(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(data),
  });
}

export function postForm(path, form) {
  return send(path, { method: "POST", body: form });
}

export function getJson(path) {
  return send(path, { method: "GET" });
}

// The goodbye of a closing tab: sendBeacon cannot set headers, so the secret rides in the form.
export function sendGoodbye() {
  const form = new FormData();
  form.append("_token", secret);
  navigator.sendBeacon("/goodbye", form);
}

// Follows the progress records of `key` until stop() is called. The host ends each stream
// when the record it follows is finished; while the page still waits for its own call,
// the stream is opened again, so a finished record of an earlier operation never stops
// the display early. The first stream opens only after a moment: a call that is refused at
// once never opens one (a stream for a key without any record would hold one of the host's
// few workers until its deadline).
export function followProgress(key, onRecord, delayMs = 300) {
  let source = null;
  let stopped = false;
  let retry = null;
  const open = () => {
    if (stopped) return;
    // EventSource sends no headers: the stream takes the secret from its query.
    const query = `token=${encodeURIComponent(key)}&_token=${encodeURIComponent(secret)}`;
    source = new EventSource(`/conversion-progress?${query}`);
    source.onmessage = (event) => {
      let record;
      try {
        record = JSON.parse(event.data);
      } catch {
        return;
      }
      const isFinal = Object.keys(record).length === 1 && record.done === true;
      if (isFinal) {
        source.close();
        if (!stopped) retry = setTimeout(open, 500);
        return;
      }
      onRecord(record);
    };
    source.onerror = () => {
      source.close();
      if (!stopped) retry = setTimeout(open, 1500);
    };
  };
  retry = setTimeout(open, delayMs);
  return {
    stop() {
      stopped = true;
      clearTimeout(retry);
      source?.close();
    },
  };
}
