// Bringing document records up to date with their source files on disk: before a report
// is generated, every document whose file changed since its bytes were taken is read or
// converted again. PDFs are re-read first, then Office documents are served from a cache
// where one still fits, and only the rest share one Office batch, so a generation whose
// sources did not change starts no Office at all.
#pragma once

#include <string>
#include <vector>

#include "conversion/office_batch.h"
#include "conversion/workbooks.h"
#include "platform/office.h"
#include "service/state/sessions.h"

namespace quillmark::service {

class Service;

// True when the record names an existing file whose time can be read and whose
// `original_mtime` is absent or differs from it (by more than 2.0 s). Uploads never do.
bool _doc_needs_disk_refresh(const DocumentRecord& doc);

// Reads or converts the record's file again (in `batch` when given, else in a batch of the
// call's own). False when nothing needed doing or the refresh failed: a failure is written
// down and leaves the record exactly as it was.
bool _refresh_doc_from_disk(DocumentRecord& doc, const conversion::SheetList& keep_sheets,
                            platform::Office& office, conversion::OfficeBatch* batch = nullptr);

struct RefreshJob {
  DocumentRecord* doc;
  conversion::SheetList keep_sheets;
};

// Refreshes every job that needs it: PDFs first, then cache hits, then one Office batch for
// the rest. A record named twice is refreshed once. Gives the number of records updated.
int _refresh_docs_from_disk(const std::vector<RefreshJob>& jobs, platform::Office& office);

// Refreshes the documents `ids` of the request's copy of the session (each with its sheet
// selection from `sheet_selections`, id to list) and stores what changed in the session
// itself. Gives the number of records updated.
int refresh_session_documents(Service& service, const std::string& token,
                              std::vector<DocumentRecord>& session, const std::vector<std::string>& ids,
                              const json& sheet_selections);

}  // namespace quillmark::service
