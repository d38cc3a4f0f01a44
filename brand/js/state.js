// The report being built in this tab: its session token, the list of documents and agenda
// items in report order, and the options. It is kept in sessionStorage so that a reload
// loses nothing; the documents themselves live in the host's session. Passwords are never
// written there: they stay in the page for as long as it is open.

const KEY = "quillmark.report.v1";

// The options of a new report: the host's defaults with the page's default publish folder,
// and the fields of the generation request that the options form holds too.
export function defaultOptions(hostDefaults, publishPath) {
  return {
    ...structuredClone(hostDefaults),
    index_title: "Board Report",
    watermark: "",
    set_name: "",
    filename_label: "",
    publish_path: publishPath,
  };
}

export function newId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// The report kept in this tab, or a new one with `newOptions` (see defaultOptions).
export function loadState(newOptions) {
  const fresh = { token: newId(), items: [], options: newOptions };
  let saved = null;
  try {
    saved = JSON.parse(sessionStorage.getItem(KEY) || "null");
  } catch {
    saved = null;
  }
  if (!saved || typeof saved !== "object" || !Array.isArray(saved.items)) return fresh;
  const options = { ...fresh.options, ...(saved.options || {}) };
  options.security = { ...fresh.options.security, ...(saved.options?.security || {}) };
  return {
    token: typeof saved.token === "string" && saved.token ? saved.token : fresh.token,
    items: saved.items.filter((it) => it && typeof it.id === "string"),
    options,
    // The saved set this list was loaded from or last saved as: it can restore documents the host lost.
    loaded_set: typeof saved.loaded_set === "string" ? saved.loaded_set : "",
  };
}

export function saveState(state) {
  // What the host says about a document now (held or not, its message) is asked again after a reload.
  const items = state.items.map(({ problem, missing, pageError, ...keep }) => keep);
  const { user_password, owner_password, ...security } = state.options.security;
  try {
    sessionStorage.setItem(
      KEY,
      JSON.stringify({ token: state.token, items, options: { ...state.options, security }, loaded_set: state.loaded_set || "" }),
    );
  } catch {
    // A full or disabled storage only costs the reload convenience.
  }
}
