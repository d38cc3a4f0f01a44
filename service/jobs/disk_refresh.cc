/*
 * Brings session documents up to date with their source files. A record is due when the file's
 * modification time no longer matches the stored one; PDFs are then read again, while Word and
 * Excel files are served from the conversion cache or converted in one shared Office batch. The
 * work is done on the caller's copy of the session, and refresh_session_documents then writes the
 * changed bytes and times to the session store. A document that fails is logged and keeps what it
 * had, so the rest go on.
 */
#include "service/jobs/disk_refresh.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "conversion/caches.h"
#include "conversion/convert.h"
#include "conversion/diagnostics.h"
#include "conversion/doc_types.h"
#include "platform/files.h"
#include "platform/text.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

std::optional<double> stored_mtime(const DocumentRecord& doc) {
  if (doc.original_mtime.is_number()) return doc.original_mtime.get<double>();
  return std::nullopt;
}

// The source file of a record, or "" when it has none on disk.
std::string source_path(const DocumentRecord& doc) { return platform::trim(doc.path); }

std::string refresh_type(const DocumentRecord& doc, const std::string& path) {
  // The stored type comes first, then the one derived from the path, and PDF when neither is
  // known.
  if (!doc.doc_type.empty()) return doc.doc_type;
  return conversion::_doc_type(path).value_or("PDF");
}

bool is_pdf_job(const DocumentRecord& doc, const std::string& path) {
  // The extension can overrule the stored type: a record typed "Word" whose path ends in .pdf is
  // read as it is and not sent to Office. Callers therefore test for PDF before they test for
  // Office.
  return refresh_type(doc, path) == "PDF" || conversion::lower_ext(path) == ".pdf";
}

bool is_office_job(const DocumentRecord& doc, const std::string& path) {
  const std::string type = refresh_type(doc, path);
  return type == "Word" || type == "Excel";
}

// The file's bytes as they are now; a PDF is taken as the user keeps it.
std::string reread_pdf(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  platform::diagnostic("refresh", "reloaded PDF from disk: " + path);
  conversion::_diag("refresh_pdf", {.path = path, .detail = "re-read from disk"});
  return std::move(*bytes);
}

std::string reconvert(const std::string& path, const std::string& type,
                      const conversion::SheetList& keep_sheets, conversion::FitWidth fit,
                      platform::Office& office, conversion::OfficeBatch* batch) {
  // Within a batch the conversion uses the batch's Office session; a single refresh passes the
  // Office object itself.
  std::string pdf = batch ? conversion::_convert_to_pdf_bytes(path, keep_sheets, *batch, fit)
                          : conversion::_convert_to_pdf_bytes(path, keep_sheets, office, fit);
  platform::diagnostic("refresh", "re-converted from disk: " + path);
  conversion::_diag("refresh_office", {.path = path, .detail = type});
  return pdf;
}

// A cached PDF that still fits the record's source: the record is served from it.
bool serve_from_cache(DocumentRecord& doc, const conversion::SheetList& keep_sheets) {
  const std::string path = source_path(doc);
  auto [bytes, kind] = conversion::_peek_conversion_cache(path, keep_sheets, nullptr, doc.fit_width);
  if (!bytes) return false;
  doc.bytes = make_bytes(std::move(*bytes));
  // The record takes the file's present time, against which the next check compares.
  if (auto now = conversion::file_mtime(path)) doc.original_mtime = *now;
  conversion::_diag("cache_hit", {.kind = *kind, .path = path, .ms = 0, .detail = "refresh via " + *kind});
  platform::diagnostic("refresh", *kind + "-cache hit: " + path);
  return true;
}

}  // namespace

// A record without a path, with a file that is gone, or with a time that cannot be read is not
// due: it goes on with the bytes it holds.
bool _doc_needs_disk_refresh(const DocumentRecord& doc) {
  const std::string path = source_path(doc);
  if (path.empty()) return false;
  // With an error code the file test reports failure as false instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const std::optional<double> on_disk = conversion::file_mtime(path);
  if (!on_disk) return false;
  return !conversion::_mtime_matches(stored_mtime(doc), on_disk);
}

bool _refresh_doc_from_disk(DocumentRecord& doc, const conversion::SheetList& keep_sheets,
                            platform::Office& office, conversion::OfficeBatch* batch) {
  if (!_doc_needs_disk_refresh(doc)) return false;
  const std::string path = source_path(doc);
  try {
    // The time is taken before the content. If the file is saved again during the read or
    // conversion, the record holds the older time and the next check can notice the difference.
    const std::optional<double> taken_at = conversion::file_mtime(path);
    std::string bytes;
    if (is_pdf_job(doc, path)) {
      bytes = reread_pdf(path);
    } else if (is_office_job(doc, path)) {
      bytes = reconvert(path, refresh_type(doc, path), keep_sheets, doc.fit_width, office, batch);
    } else {
      return false;
    }
    // The record is touched only after the read or conversion has succeeded, so an exception
    // leaves its old bytes and time together.
    doc.bytes = make_bytes(std::move(bytes));
    if (taken_at) doc.original_mtime = *taken_at;
    return true;
  } catch (const std::exception& e) {
    platform::diagnostic("warn", "refresh from disk failed for " + path + ": " + e.what());
    conversion::_diag("refresh_error", {.path = path, .detail = conversion::diag_error_text(e.what())});
    return false;
  }
}

int _refresh_docs_from_disk(const std::vector<RefreshJob>& jobs, platform::Office& office) {
  std::vector<const RefreshJob*> pdf_jobs, office_jobs;
  std::unordered_set<const DocumentRecord*> taken;
  for (const RefreshJob& job : jobs) {
    // Only due documents enter the set, and one listed twice is queued once, with the sheet
    // selection of its first job.
    if (!_doc_needs_disk_refresh(*job.doc) || !taken.insert(job.doc).second) continue;
    const std::string path = source_path(*job.doc);
    if (is_pdf_job(*job.doc, path)) {
      pdf_jobs.push_back(&job);
    } else if (is_office_job(*job.doc, path)) {
      office_jobs.push_back(&job);
    }
  }
  int updated = 0;
  for (const RefreshJob* job : pdf_jobs)
    updated += _refresh_doc_from_disk(*job->doc, job->keep_sheets, office) ? 1 : 0;

  std::vector<const RefreshJob*> to_convert;
  for (const RefreshJob* job : office_jobs) {
    // The cache is asked for every Office document first, so that no batch is opened when it can
    // serve them all.
    if (serve_from_cache(*job->doc, job->keep_sheets)) {
      ++updated;
    } else {
      to_convert.push_back(job);
    }
  }
  if (to_convert.empty()) return updated;
  conversion::_diag("refresh_batch", {.detail = std::to_string(to_convert.size()) + " Office file(s)"});
  conversion::OfficeBatch batch(office);
  for (const RefreshJob* job : to_convert) {
    // The time check runs again inside, so a file that matches its record by now is neither
    // converted nor counted.
    updated += _refresh_doc_from_disk(*job->doc, job->keep_sheets, office, &batch) ? 1 : 0;
  }
  return updated;
}

int refresh_session_documents(Service& service, const std::string& token,
                              std::vector<DocumentRecord>& session, const std::vector<std::string>& ids,
                              const json& sheet_selections) {
  std::unordered_map<std::string, DocumentRecord*> by_id;
  for (DocumentRecord& doc : session) by_id.emplace(doc.id, &doc);
  std::vector<RefreshJob> jobs;
  // Keeps each document's bytes from before the refresh; comparing with them afterwards shows
  // which records have to be stored.
  std::unordered_map<const DocumentRecord*, Bytes> before;
  for (const std::string& id : ids) {
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    // Selections that are not a JSON object count as none, and a document without an entry gets an
    // empty sheet list.
    auto selection = sheet_selections.is_object() ? sheet_selections.find(id) : sheet_selections.end();
    jobs.push_back({it->second, selection == sheet_selections.end()
                                    ? conversion::SheetList{}
                                    : conversion::_normalize_keep_sheets(*selection)});
    before.emplace(it->second, it->second->bytes);
  }
  const int updated = _refresh_docs_from_disk(jobs, service.env().office());
  for (const auto& [doc, old_bytes] : before) {
    if (doc->bytes == old_bytes) continue;
    // Only the bytes and the time are copied into the stored record, so changes made to its other
    // fields in the meantime are not overwritten by this copy of the session.
    service.sessions().update(token, doc->id, [doc = doc](DocumentRecord& stored) {
      stored.bytes = doc->bytes;
      stored.original_mtime = doc->original_mtime;
    });
  }
  return updated;
}

}  // namespace quillmark::service
