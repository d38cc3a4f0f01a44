// The page-selection grammar, as the host applies it when it builds the report: used to
// point out a selection while the user types and to find the document whose selection a
// refused generation names. The host's answer stays the authority.

// The messages the host uses for a refused selection, so that its answer can be recognised.
const HOST_MESSAGE = [
  /^Empty segment — check for trailing commas\.$/,
  /^This PDF does not contain page -?\d+\.$/,
  /^Page number must be at least 1\.$/,
  /^Invalid range ".*": start must be ≤ end\.$/,
  /^Cannot parse page segment: ".*"\.$/,
];

export function isSelectionMessage(text) {
  return HOST_MESSAGE.some((re) => re.test(text));
}

// The selection's problem for a document of `pages` pages, or "" when it is valid.
// Without a page count only the form is checked.
export function selectionProblem(text, pages) {
  if (!text || !text.trim()) return "";
  const known = Number.isInteger(pages) && pages >= 0;
  for (const raw of text.split(",")) {
    const seg = raw.trim();
    if (seg === "") return "Empty segment — check for trailing commas.";
    let m = /^(\d+)\+?$/.exec(seg);
    if (m) {
      const n = Number(m[1]);
      if (n < 1 || (known && n > pages)) return `This PDF does not contain page ${n}.`;
      continue;
    }
    m = /^(\d+)-(\d+)$/.exec(seg);
    if (m) {
      const a = Number(m[1]);
      const b = Number(m[2]);
      if (a < 1) return "Page number must be at least 1.";
      if (a > b) return `Invalid range "${seg}": start must be ≤ end.`;
      if (known && a > pages) return `This PDF does not contain page ${a}.`;
      if (known && b > pages) return `This PDF does not contain page ${b}.`;
      continue;
    }
    return `Cannot parse page segment: "${seg}".`;
  }
  return "";
}

// The pages (from 1) the selection takes, as a Set, or null when it cannot be told.
export function selectedPages(text, pages) {
  if (!Number.isInteger(pages)) return null;
  const chosen = new Set();
  if (!text || !text.trim()) {
    for (let p = 1; p <= pages; p++) chosen.add(p);
    return chosen;
  }
  if (selectionProblem(text, pages)) return null;
  for (const raw of text.split(",")) {
    const seg = raw.trim();
    let m = /^(\d+)\+$/.exec(seg);
    if (m) {
      for (let p = Number(m[1]); p <= pages; p++) chosen.add(p);
      continue;
    }
    m = /^(\d+)-(\d+)$/.exec(seg);
    if (m) {
      for (let p = Number(m[1]); p <= Number(m[2]); p++) chosen.add(p);
      continue;
    }
    chosen.add(Number(seg));
  }
  return chosen;
}

// How many pages the selection takes, or null when it cannot be told.
export function selectedCount(text, pages) {
  if (Number.isInteger(pages) && (!text || !text.trim())) return pages;
  return selectedPages(text, pages)?.size ?? null;
}
