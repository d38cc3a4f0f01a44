// The older tool's sets: /check-legacy, /browse-brs, /import-brs.
#include <system_error>

#include "conversion/convert.h"
#include "library/legacy_sets.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/legacy_registry.h"
#include "platform/random.h"
#include "platform/stack_thread.h"
#include "platform/text_case.h"
#include "service/requests/document_checks.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

constexpr const char* LEGACY_SETTINGS_KEY = "Software\\VB and VBA Program Settings\\Tallowmere\\Settings";

// Each step runs only if the one before gave something. No hive, an unreadable hive and a missing
// key all end in the same plain "legacy: false" answer instead of an error.
void check_legacy(httplib::Response& res) {
  const fs::path hive = platform::wine_user_hive();
  auto text = hive.empty() ? std::nullopt : platform::read_file(hive);
  auto values = text ? platform::registry_key_values(*text, LEGACY_SETTINGS_KEY) : std::nullopt;
  if (!values) {
    send_json(res, {{"legacy", false}, {"my_docs", ""}});
    return;
  }
  std::string my_docs;
  for (const auto& [name, value] : *values) {
    // The value's name is matched in any letter case, and the last match wins. If the key exists
    // without it, the answer is still "legacy: true", with an empty my_docs.
    if (platform::lower_text(name) == "mydocs") my_docs = trim(value);
  }
  send_json(res, {{"legacy", true}, {"my_docs", my_docs}});
}

void browse_brs(Service& service, httplib::Response& res) {
  auto result =
      service.env().desktop().open_files("Select Legacy Board Report Set (.brs)", {},
                                         {{"Board Report Set", "*.brs"}, {"All files", "*.*"}}, false);
  // Closing the dialog is a normal answer. A choice with an empty path list falls through to the
  // error branch, so front() below is never called on an empty list.
  if (result.outcome == platform::DialogOutcome::cancelled) {
    send_json(res, {{"cancelled", true}});
  } else if (result.outcome == platform::DialogOutcome::chosen && !result.paths.empty()) {
    // The path is tidied as text, without looking at the disk: "/sets/./a/../b.brs" becomes
    // "/sets/b.brs".
    send_json(res, {{"path", fs::path(result.paths.front()).lexically_normal().string()}});
  } else {
    throw HttpError(500, result.error.empty() ? "The dialog could not be shown." : result.error);
  }
}

// A PDF source as it is, checked as an upload would be.
std::string source_pdf(const fs::path& source, size_t limit) {
  auto shared = make_bytes(read_document_file(source, limit));
  // A problem is thrown as a plain runtime_error, not an HttpError, since this runs inside the
  // import through its load hook.
  if (auto problem = pdf_problem(shared, source.filename().string())) throw std::runtime_error(*problem);
  return *shared;
}

// The PDF form of a legacy document's source. The older tool printed a workbook whole, so
// every sheet is converted; each file gets an Office of its own (a cache that still fits
// the source needs none).
library::LoadedSource legacy_pdf(const fs::path& source, const std::string& doc_type, size_t limit,
                                 platform::Office& office) {
  // A PDF needs no conversion and has no sheets, so its list is empty.
  if (doc_type == "PDF") return {source_pdf(source, limit), {}};
  // The list stays empty for anything but a workbook. It is returned with the PDF so that the
  // document's record can later keep the sheets that were converted.
  conversion::SheetList sheets;
  if (doc_type == "Excel") sheets = conversion::_get_excel_sheet_names(source);
  return {conversion::_convert_to_pdf_bytes(source, sheets, office), sheets};
}

void import_brs(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string brs_path = trim(json_text(body, "brs_path"));
  std::error_code ec;
  // The error_code form of exists does not throw, so a path that cannot be checked is also
  // answered with 400. This comes before ensure, so a bad path creates no session.
  if (brs_path.empty() || !fs::exists(brs_path, ec)) throw HttpError(400, "File not found: " + brs_path);
  std::string token = trim(json_text(body, "token"));
  // A token from the page makes the documents join that session; without one a new session is
  // started, and the answer carries its token.
  if (token.empty()) token = platform::uuid4();
  const std::string my_docs = trim(json_text(body, "my_docs"));
  service.sessions().ensure(token);

  const size_t limit = service.sessions().max_document_bytes();
  // The hooks refer to the local token and to the service, so they must not be kept beyond this
  // function.
  library::LegacyImportHooks hooks{
      [limit, &service](const fs::path& source, const std::string& kind) {
        return legacy_pdf(source, kind, limit, service.env().office());
      },
      [&service, &token](long long step, long long total, const std::string& name) {
        // Progress is done only when the last step comes without a name: step 5 of 5 named
        // "Minutes" is still running, 5 of 5 with an empty name is finished.
        service.progress()._progress_publish(
            token, {.step = step, .total = total, .name = name, .done = step == total && name.empty()});
      },
      [] { return platform::uuid4(); }};
  library::LegacyImport imported;
  try {
    // A hostile set file is read on a thread whose stack takes any nesting its PDFs may have.
    platform::run_with_stack([&] { imported = library::import_legacy_set(brs_path, my_docs, hooks); });
  } catch (const library::LegacyReadError& e) {
    // The progress record is closed with the error before the 500 goes out, so whoever follows
    // this token sees the failure too.
    service.progress()._set_progress(token, {.done = true, .error = e.what()});
    throw HttpError(500, "Cannot read " + brs_path + ": " + e.what());
  }
  // Documents join the session only after the whole set was read, so a set that fails with an
  // exception adds none. The PDF bytes and sheets are moved out, so they must not be read from
  // `imported` afterwards.
  for (library::ImportedDocument& document : imported.documents) {
    DocumentRecord record = new_record(document.name, document.doc_type, make_bytes(std::move(document.pdf)));
    record.id = document.id;
    record.title = document.title;
    record.path = document.path;
    record.original_mtime = document.mtime;
    record.sheets = std::move(document.sheets);
    service.sessions().append(token, std::move(record));
  }
  json answer = {{"token", token},
                 {"set_name", imported.set_name},
                 {"uploaded", imported.uploaded},
                 {"warnings", imported.warnings},
                 {"title_config", imported.title_config}};
  // The summary key exists only when there are warnings: three give "3 item(s) had issues during
  // import."
  if (!imported.warnings.empty()) {
    answer["warning"] = std::to_string(imported.warnings.size()) + " item(s) had issues during import.";
  }
  send_json(res, answer);
}

}  // namespace

void register_legacy_routes(Service& service) {
  service.get("/check-legacy", [](const httplib::Request&, httplib::Response& res) { check_legacy(res); });
  service.post("/browse-brs",
               [&service](const httplib::Request&, httplib::Response& res) { browse_brs(service, res); });
  service.post("/import-brs", [&service](const httplib::Request& req, httplib::Response& res) {
    import_brs(service, req, res);
  });
}

}  // namespace quillmark::service
