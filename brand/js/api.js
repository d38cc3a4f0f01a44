// Calls to the Quillmark host. Every POST carries the page's secret; every failure comes
// back as an ApiError whose `kind` tells the page what to say about it.

const secret = document.querySelector('meta[name="quillmark-token"]')?.content ?? "";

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
  "Quillmark is not answering: it may have been closed. Start Quillmark again and reload " +
  "this page. Your list and options are kept in this tab.";
export const FORBIDDEN_MESSAGE =
  "This page belongs to an earlier run of Quillmark. Reload the page to go on; your list " +
  "and options are kept in this tab.";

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
    throw new ApiError("cancelled", body?.error || "Generation cancelled.", res.status, body);
  }
  const message =
    body?.error ||
    (res.status === 413
      ? "The files are too large to send in one go: add them a few at a time."
      : `Quillmark answered with an error (HTTP ${res.status}).`);
  throw new ApiError("http", message, res.status, body);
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
