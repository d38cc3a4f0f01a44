// Document sessions: adding documents by upload, through the file dialog or again from a
// path the page kept, reordering, clearing and inspecting them.
//
// Every request is checked whole before the session changes, so a bad request leaves the
// session exactly as it was. A file that cannot be added does not stop the others: its
// line goes to `errors`.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "assembly/pdf_inspect.h"
#include "conversion/add_documents.h"
#include "conversion/caches.h"
#include "conversion/doc_types.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/stack_thread.h"
#include "platform/test_hold.h"
#include "platform/text.h"
#include "service/requests/document_checks.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/config.h"

namespace quillmark::service {

namespace fs = std::filesystem;

namespace {

constexpr const char* BROWSE_TITLE = "Select files for Board Report";

const std::vector<platform::FileFilter>& browse_filters() {
  static const std::vector<platform::FileFilter> filters = [] {
    const std::string pdf = conversion::dialog_patterns(conversion::PDF_EXTS);
    const std::string word = conversion::dialog_patterns(conversion::WORD_EXTS);
    const std::string excel = conversion::dialog_patterns(conversion::EXCEL_EXTS);
    return std::vector<platform::FileFilter>{{"All Supported Files", pdf + " " + word + " " + excel},
                                             {"PDF Files", pdf},
                                             {"Word Documents", word},
                                             {"Excel Spreadsheets", excel},
                                             {"All Files", "*.*"}};
  }();
  return filters;
}

// Leaves the key's progress record done, step `total` of `total`, however the request
// ends, so a waiting page never shows an addition that is no longer running.
class ProgressDoneAtExit {
 public:
  ProgressDoneAtExit(ProgressBoard& board, std::string key) : board_(board), key_(std::move(key)) {}
  ~ProgressDoneAtExit() { board_._set_progress(key_, {.step = total_, .total = total_, .done = true}); }
  ProgressDoneAtExit(const ProgressDoneAtExit&) = delete;
  ProgressDoneAtExit& operator=(const ProgressDoneAtExit&) = delete;
  void set_total(long long total) { total_ = total; }

 private:
  ProgressBoard& board_;
  std::string key_;
  long long total_ = 0;
};

std::string error_line(const std::string& name, const std::string& message) { return name + ": " + message; }

// A text member that must be there and not blank, trimmed.
std::string required_text(const json& body, const std::string& key) {
  std::string value = trim(json_text(body, key));
  if (value.empty()) throw HttpError(400, "Missing '" + key + "'.");
  return value;
}

std::string token_or_new(const std::string& given) {
  std::string token = trim(given);
  return token.empty() ? platform::uuid4() : token;
}

bool is_form(const httplib::Request& req) {
  return req.is_multipart_form_data() ||
         req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

// The client's modification times by file name; text that is not a JSON object gives none.
json client_mtimes(const std::string& text) {
  try {
    json parsed = json::parse(text);
    if (parsed.is_object()) return parsed;
  } catch (const json::exception&) {
  }
  return json::object();
}

// The file parts of an upload, in the order sent. A part without a name makes the request
// malformed; an empty or over-size file is refused on its own line when it is added.
std::vector<const httplib::MultipartFormData*> named_file_parts(const httplib::Request& req) {
  std::vector<const httplib::MultipartFormData*> parts;
  auto [first, last] = req.files.equal_range("files");
  for (auto it = first; it != last; ++it) {
    const httplib::MultipartFormData& part = it->second;
    if (part.filename.empty()) throw HttpError(400, "Every file must be sent with its file name.");
    parts.push_back(&part);
  }
  return parts;
}

// An uploaded file's bytes, or the reason it cannot be added.
const std::string& sent_content(const httplib::MultipartFormData& part, size_t limit) {
  if (part.content.empty()) throw std::runtime_error("the file is empty.");
  if (part.content.size() > limit) throw std::runtime_error(too_large_text(limit));
  return part.content;
}

// From the file's own seconds and nanoseconds: through the file clock's nanosecond count
// and a double, 1712345678.25 would come back as 1712345678.2499998 and the analysis cache
// key, written from this value, would never match the one of the same time written exactly.
json file_mtime(const fs::path& path) {
  auto seconds = conversion::file_mtime(path);
  return seconds ? json(*seconds) : json(nullptr);
}

std::vector<conversion::CandidateFile> uploaded_files(
    const std::vector<const httplib::MultipartFormData*>& parts, size_t limit) {
  std::vector<conversion::CandidateFile> files;
  for (const auto* part : parts) {
    files.push_back({part->filename, "", [part, limit] { return sent_content(*part, limit); }});
  }
  return files;
}

std::vector<conversion::CandidateFile> chosen_files(const std::vector<std::string>& paths, size_t limit) {
  std::vector<conversion::CandidateFile> files;
  for (const std::string& path : paths) {
    files.push_back({fs::path(path).filename().string(), path,
                     [path, limit] { return read_document_file(path, limit); }});
  }
  return files;
}

// The source's time when its bytes were taken: the file's own for a chosen file, the
// client's value for that name for an upload.
json original_mtime(const conversion::CandidateFile& file, const json& client_mtimes) {
  if (!file.path.empty()) return file_mtime(file.path);
  auto mtime = client_mtimes.find(file.name);
  return mtime == client_mtimes.end() ? json(nullptr) : *mtime;
}

DocumentRecord added_record(const conversion::CandidateFile& file, conversion::AddedDocument added,
                            const json& client_mtimes) {
  Bytes bytes = make_bytes(std::move(added.pdf));
  // Checked when the file is added so that a broken file is named at once, not at generation.
  if (auto problem = pdf_problem(bytes, file.name)) throw std::runtime_error(*problem);
  DocumentRecord record = new_record(file.name, added.doc_type, std::move(bytes));
  if (added.source_bytes) record.source_bytes = make_bytes(std::move(*added.source_bytes));
  record.sheets = std::move(added.sheets);
  record.path = file.path;
  record.original_mtime = original_mtime(file, client_mtimes);
  return record;
}

struct AddedFiles {
  json uploaded = json::array();
  json errors = json::array();
};

// Adds the files that can be added to the token's session, in order, with the progress of
// the key; each Office file is one step, and one Office batch serves the whole request.
AddedFiles add_files(Service& service, const std::string& token, const std::string& key,
                     const std::vector<conversion::CandidateFile>& files, const json& client_mtimes,
                     ProgressDoneAtExit& done) {
  ProgressBoard& progress = service.progress();
  conversion::AddProgress report{
      [&](long long total) {
        done.set_total(total);
        progress._progress_publish(
            key, {.step = 0,
                  .total = total,
                  .name = total > 0 ? "Preparing conversions\u2026" : "Adding files\u2026"});
      },
      [&](long long step, long long total, const std::string& name) {
        progress._progress_publish(key, {.step = step, .total = total, .name = name});
      }};
  AddedFiles added;
  auto errors = conversion::add_documents(
      files, service.env().office(), report,
      [&](const conversion::CandidateFile& file, conversion::AddedDocument document) {
        DocumentRecord record = added_record(file, std::move(document), client_mtimes);
        added.uploaded.push_back(uploaded_item(record));
        service.sessions().append(token, std::move(record));
      });
  for (std::string& line : errors) added.errors.push_back(std::move(line));
  return added;
}

void upload(Service& service, const httplib::Request& req, httplib::Response& res) {
  if (!is_form(req)) throw HttpError(400, "Expected a form with the files to add.");
  auto parts = named_file_parts(req);
  const std::string token = token_or_new(form_field(req, "token"));
  const json mtimes = client_mtimes(form_field(req, "last_modified_json"));
  service.sessions().ensure(token);
  ProgressDoneAtExit done(service.progress(), token);
  platform::test_hold_point("upload.received");
  AddedFiles added = add_files(service, token, token,
                               uploaded_files(parts, service.sessions().max_document_bytes()), mtimes, done);
  send_json(res, {{"token", token}, {"uploaded", added.uploaded}, {"errors", added.errors}});
}

// The session a browse adds to, and the key its progress is published under.
struct BrowseRequest {
  std::string token;
  std::string progress_key;
};

BrowseRequest browse_request(const httplib::Request& req) {
  json fields = is_form(req) ? json{{"token", form_field(req, "token")},
                                    {"progress_key", form_field(req, "progress_key")}}
                             : read_json_body(req);
  BrowseRequest request{token_or_new(json_text(fields, "token")), trim(json_text(fields, "progress_key"))};
  if (request.progress_key.empty()) request.progress_key = request.token;
  return request;
}

// The remembered folder when it still exists, else "" (the dialog's own choice).
std::string initial_folder(const Config& config) {
  std::string initial = config.get_last_folder();
  std::error_code ec;
  if (initial.empty() || !fs::is_directory(initial, ec)) initial.clear();
  return initial;
}

constexpr const char* NO_DIALOGS = "The file dialog toolkit is not available on this server.";

// The paths the user chose; none when the dialog was cancelled. Without a dialog the
// request fails and changes nothing: no session is made.
std::vector<std::string> ask_for_files(platform::Desktop& desktop, const std::string& initial) {
  platform::DialogResult chosen = desktop.open_files(BROWSE_TITLE, initial, browse_filters(), true);
  if (chosen.outcome == platform::DialogOutcome::unavailable) throw HttpError(500, NO_DIALOGS);
  if (chosen.outcome == platform::DialogOutcome::failed) {
    throw HttpError(500, "The file dialog failed: " + chosen.error);
  }
  if (chosen.outcome == platform::DialogOutcome::cancelled) return {};
  return chosen.paths;
}

// The folder of the first chosen file, remembered for the next dialog; a setting that
// cannot be written does not stop the addition.
std::string remember_last_folder(Config& config, const std::vector<std::string>& paths) {
  std::string last_folder = fs::path(paths.front()).parent_path().string();
  try {
    config.set_last_folder(last_folder);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("could not remember the last folder: ") + e.what());
  }
  return last_folder;
}

void browse(Service& service, const httplib::Request& req, httplib::Response& res) {
  const BrowseRequest request = browse_request(req);
  Config& config = service.config();
  const std::string initial = initial_folder(config);
  // Answered before any progress: the page would otherwise announce a dialog never shown.
  if (service.env().desktop().dialogs_unavailable()) throw HttpError(500, NO_DIALOGS);
  ProgressDoneAtExit done(service.progress(), request.progress_key);
  service.progress()._set_progress(request.progress_key, {.name = "Opening file browser\u2026"});
  const std::vector<std::string> paths = ask_for_files(service.env().desktop(), initial);
  service.sessions().ensure(request.token);
  if (paths.empty()) {
    send_json(res, {{"token", request.token},
                    {"cancelled", true},
                    {"uploaded", json::array()},
                    {"last_folder", config.get_last_folder()}});
    return;
  }
  const std::string last_folder = remember_last_folder(config, paths);
  AddedFiles added =
      add_files(service, request.token, request.progress_key,
                chosen_files(paths, service.sessions().max_document_bytes()), json::object(), done);
  send_json(res, {{"token", request.token},
                  {"uploaded", added.uploaded},
                  {"errors", added.errors},
                  {"last_folder", last_folder}});
}

// A path the page asks to add again (a document it had from the file dialog before the host
// was started again): only what the dialog could have given, an absolute path to a regular
// file of a supported kind within the size limit. Anything else changes nothing.
std::string checked_document_path(const json& body, size_t limit) {
  std::string path = required_text(body, "path");
  const fs::path given(path);
  const std::string name = given.filename().string();
  if (!given.is_absolute()) throw HttpError(400, "The path must be a full path: " + path);
  std::error_code ec;
  const fs::file_status status = fs::status(given, ec);
  if (ec || !fs::exists(status))
    throw HttpError(400, error_line(name, "the file is no longer at " + path + "."));
  if (!fs::is_regular_file(status)) throw HttpError(400, error_line(name, "this is not a file."));
  if (!conversion::_doc_type(name)) throw HttpError(400, error_line(name, "unsupported file type."));
  const auto size = fs::file_size(given, ec);
  if (ec) throw HttpError(400, error_line(name, ec.message()));
  if (size > limit) throw HttpError(400, error_line(name, too_large_text(limit)));
  return path;
}

// Adds a file from disk by its path, as /browse adds a chosen one (Office files converted,
// the file's time kept), without a dialog.
void add_path(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const size_t limit = service.sessions().max_document_bytes();
  const std::string path = checked_document_path(body, limit);
  const std::string token = token_or_new(json_text(body, "token"));
  std::string progress_key = trim(json_text(body, "progress_key"));
  if (progress_key.empty()) progress_key = token;
  service.sessions().ensure(token);
  ProgressDoneAtExit done(service.progress(), progress_key);
  AddedFiles added =
      add_files(service, token, progress_key, chosen_files({path}, limit), json::object(), done);
  send_json(res, {{"token", token}, {"uploaded", added.uploaded}, {"errors", added.errors}});
}

std::vector<SessionStore::OrderEntry> order_entries(const json& body) {
  auto order = body.find("order");
  if (order == body.end() || order->is_null()) return {};
  if (!order->is_array()) throw HttpError(400, "'order' must be a list.");
  std::vector<SessionStore::OrderEntry> entries;
  for (const json& entry : *order) {
    if (!entry.is_object()) throw HttpError(400, "Every entry of 'order' must be an object with an 'id'.");
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) throw HttpError(400, "Every entry of 'order' needs an 'id'.");
    SessionStore::OrderEntry parsed{id->get<std::string>(), std::nullopt};
    auto title = entry.find("title");
    if (title != entry.end() && !title->is_null()) {
      if (!title->is_string()) throw HttpError(400, "A 'title' in 'order' must be text.");
      parsed.title = title->get<std::string>();
    }
    entries.push_back(std::move(parsed));
  }
  return entries;
}

// The record that the body's `token` and `file_id` name.
DocumentRecord requested_record(Service& service, const httplib::Request& req) {
  json body = read_json_body(req);
  std::string token = required_text(body, "token");
  std::string file_id = required_text(body, "file_id");
  bool session_found = false;
  auto record = service.sessions().find(token, file_id, &session_found);
  if (!session_found) throw HttpError(400, "Unknown session");
  if (!record) throw HttpError(404, "File not found");
  return std::move(*record);
}

json properties_json(const DocumentRecord& record, const assembly::PdfProperties& props) {
  return {{"filename", record.name},      {"filesize", record.bytes ? record.bytes->size() : 0},
          {"pages", props.pages},         {"pdf_version", props.pdf_version},
          {"page_size", props.page_size}, {"encrypted", props.encrypted},
          {"title", props.title},         {"author", props.author},
          {"subject", props.subject},     {"keywords", props.keywords},
          {"creator", props.creator},     {"producer", props.producer},
          {"created", props.created},     {"modified", props.modified}};
}

}  // namespace

void register_session_routes(Service& service) {
  service.post("/upload", [&service](const httplib::Request& req, httplib::Response& res) {
    upload(service, req, res);
  });

  service.post("/browse", [&service](const httplib::Request& req, httplib::Response& res) {
    browse(service, req, res);
  });

  service.post("/add-path", [&service](const httplib::Request& req, httplib::Response& res) {
    add_path(service, req, res);
  });

  service.post("/reorder", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    std::string token = required_text(body, "token");
    auto entries = order_entries(body);
    if (!service.sessions().reorder(token, entries)) throw HttpError(400, "Unknown session");
    send_json(res, {{"ok", true}});
  });

  service.post("/clear", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    std::string token = required_text(body, "token");
    service.sessions().clear(token);
    service.report_temps()._cleanup_report_temp(token);
    send_json(res, {{"ok", true}});
  });

  service.post("/page-count", [&service](const httplib::Request& req, httplib::Response& res) {
    const DocumentRecord record = requested_record(service, req);
    std::optional<long long> count = checked_page_count(record.bytes);
    try {
      if (!count) platform::run_with_stack([&] { count = assembly::count_pages(record.bytes, record.name); });
    } catch (const std::exception& e) {
      throw HttpError(500, e.what());
    }
    send_json(res, {{"ok", true}, {"count", *count}});
  });

  service.post("/doc-properties", [&service](const httplib::Request& req, httplib::Response& res) {
    const DocumentRecord record = requested_record(service, req);
    assembly::PdfProperties props;
    try {
      platform::run_with_stack([&] { props = assembly::inspect_pdf(record.bytes, record.name); });
    } catch (const std::exception& e) {
      platform::diagnostic("error", "doc-properties " + record.name + " (" + record.id + ", " +
                                        std::to_string(record.bytes ? record.bytes->size() : size_t{0}) +
                                        " bytes): " + e.what());
      throw HttpError(500, e.what());
    }
    send_json(res, {{"ok", true}, {"properties", properties_json(record, props)}});
  });
}

}  // namespace quillmark::service
