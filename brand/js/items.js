// The page's item for a document the host answered with: an added file, or an entry of a
// loaded or imported set (which also brings its page selection, heading, sheet choice and
// whether its file is missing). Made here alone, so every way in gives the same item.
export function documentItem(up) {
  return {
    type: "document",
    id: up.id,
    name: up.name,
    doc_type: up.doc_type,
    title: up.title,
    path: up.path || "",
    sheets: up.sheets || [],
    sheet_selection: up.selected_sheets || [],
    fit_width: up.fit_width ?? null,
    pages: null,
    selection: up.pages || "",
    heading: up.section_heading || "",
    missing: !!up.missing,
    missing_reason: up.missing_reason || "",
  };
}
