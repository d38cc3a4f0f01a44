// Native pickers and viewers: /browse-folder, /browse-logo, /view-generated, /view-doc,
// /show-in-folder.
#include <filesystem>
#include <optional>

#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "service/jobs/open_foreground.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/leftovers.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;
using platform::is_file;

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// The system's separators, no doubled separators, no "." or ".." components, no trailing
// separator except for the root.
std::string normalised_path(const std::string& path) {
  fs::path normal = fs::path(path).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

// `path` for a choice, `cancelled` for a closed dialog. A dialog that could not be shown
// or did not answer is a failure, never a cancel: the user must learn that no dialog was
// there to answer.
template <typename Shape>
void send_choice(httplib::Response& res, const platform::DialogResult& result, Shape shape) {
  switch (result.outcome) {
    case platform::DialogOutcome::chosen: send_json(res, {{"path", shape(result.paths.front())}}); return;
    case platform::DialogOutcome::cancelled: send_json(res, {{"cancelled", true}}); return;
    default: throw HttpError(500, result.error.empty() ? "The dialog could not be shown." : result.error);
  }
}

void open_or_fail(platform::Desktop& desktop, httplib::Response& res, const std::string& path) {
  try {
    _open_foreground(desktop, path);
  } catch (const std::exception& e) {
    throw HttpError(500, e.what());
  }
  send_json(res, {{"ok", true}});
}

// The folder of the report the session made: the published file's while it is there,
// else the session's temporary report's. Only files the host wrote itself are shown, so
// the page can never have the opener run on a path of its choosing.
std::optional<fs::path> generated_report_folder(Service& service, const std::string& token) {
  for (const auto& report :
       {service.report_temps().last_published(token), service.report_temps().path(token)}) {
    if (report && is_file(report->string())) return report->parent_path();
  }
  return std::nullopt;
}

}  // namespace

void register_picker_routes(Service& service) {
  service.post("/browse-folder", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    std::string initial = trim(json_text(body, "initial"));
    auto result = service.env().desktop().choose_folder("Select folder",
                                                        is_folder(initial) ? fs::path(initial) : fs::path());
    send_choice(res, result, normalised_path);
  });

  service.post("/browse-logo", [&service](const httplib::Request&, httplib::Response& res) {
    static const std::vector<platform::FileFilter> LOGO_FILTERS = {
        {"Image files", "*.png *.jpg *.jpeg *.gif *.bmp"},
        {"PNG", "*.png"},
        {"JPEG", "*.jpg *.jpeg"},
        {"BMP", "*.bmp"},
        {"All files", "*.*"},
    };
    auto result = service.env().desktop().open_files("Select Logo Image", {}, LOGO_FILTERS, false);
    send_choice(res, result, [](const std::string& path) { return path; });
  });

  service.post("/view-generated", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    auto report = service.report_temps().path(trim(json_text(body, "token")));
    if (!report || !is_file(report->string())) {
      throw HttpError(404, "No generated PDF available. Generate a report first.");
    }
    open_or_fail(service.env().desktop(), res, report->string());
  });

  service.post("/show-in-folder", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    std::optional<fs::path> folder = generated_report_folder(service, trim(json_text(body, "token")));
    if (!folder) throw HttpError(404, "No generated PDF available. Generate a report first.");
    open_or_fail(service.env().desktop(), res, folder->string());
  });

  service.post("/view-doc", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    std::string token = trim(json_text(body, "token"));
    std::string file_id = trim(json_text(body, "file_id"));
    bool session_found = false;
    auto record = service.sessions().find(token, file_id, &session_found);
    if (!session_found) throw HttpError(400, "Unknown session");
    if (!record) throw HttpError(404, "File not found");
    // A converted or uploaded document has no PDF of its own on disk: show the one the
    // report uses. A PDF from disk opens as it is now.
    bool from_disk = record->doc_type == "PDF" && is_file(record->path);
    std::string path = record->path;
    if (!from_disk) {
      fs::path copy;
      try {
        copy = platform::make_temp_file(platform::temp_dir(), VIEW_COPY_PREFIX, ".pdf");
        platform::write_file_atomic(copy, record->bytes ? *record->bytes : std::string());
      } catch (const std::exception& e) {
        std::error_code ec;
        if (!copy.empty()) fs::remove(copy, ec);  // no empty file left behind
        throw HttpError(500, std::string("The document could not be copied for viewing: ") + e.what());
      }
      service.report_temps().record_view_copy(copy);
      path = copy.string();
    }
    open_or_fail(service.env().desktop(), res, path);
  });
}

}  // namespace quillmark::service
