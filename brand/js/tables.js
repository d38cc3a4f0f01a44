// The tables the page shares with the host (periods, page-number formats, locations and
// fonts, month names, the default options, the Office extensions, the analysis defaults), rendered into the page by
// the host from the tables it works from itself. See service/requests/page_tables.h for the record.
export function readServiceTables() {
  return JSON.parse(document.body.dataset.serviceTables);
}

// Whether `name` is an Office document, which the host converts when it is added.
export function officeTest(tables) {
  const extensions = new Set(tables.office_extensions);
  return (name) => {
    const dot = name.lastIndexOf(".");
    return dot >= 0 && extensions.has(name.slice(dot).toLowerCase());
  };
}
