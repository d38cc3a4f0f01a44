// The report archive: /archive-list, /archive-open, /archive-save, /archive-download,
// /archive-delete.
#include <system_error>

#include "library/archive.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/json_file.h"
#include "service/jobs/open_foreground.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

library::ArchiveFolder archive_of(const Service& service) {
  auto paths = service.data_paths();
  if (!paths) throw HttpError(404, "Archive entry not found");
  return {paths->ARCHIVE_DIR, paths->ARCHIVE_INDEX};
}

struct FoundEntry {
  library::ArchiveFolder archive;
  std::string key;
  json entry;
};

FoundEntry find_entry(const Service& service, const std::string& key_text) {
  library::ArchiveFolder archive = archive_of(service);
  const std::string key = trim(key_text);
  json idx = library::_archive_load_index(archive);
  auto it = idx.find(key);
  if (it == idx.end()) throw HttpError(404, "Archive entry not found");
  return {archive, key, *it};
}

// The entry's file on disk, or the route's 404.
fs::path existing_file(const FoundEntry& found) {
  auto file = library::archive_file_of(found.archive, found.entry);
  if (!file) throw HttpError(404, "No file for this entry");
  std::error_code ec;
  // The archived file itself: a link put in the archive folder is not followed.
  if (!fs::is_regular_file(fs::symlink_status(*file, ec))) throw HttpError(404, "File not found on disk");
  return *file;
}

// A copy with the archived file's content and modification time.
void copy_with_times(const fs::path& from, const fs::path& to) {
  auto bytes = platform::read_file_not_linked(from);
  if (!bytes) throw std::runtime_error("cannot read " + from.string());
  platform::write_file_atomic(to, *bytes);
  fs::last_write_time(to, fs::last_write_time(from));
}

void archive_save(Service& service, const httplib::Request& req, httplib::Response& res) {
  const FoundEntry found = find_entry(service, json_text(read_json_body(req), "key"));
  const fs::path file = existing_file(found);
  auto paths = service.data_paths();
  std::error_code ec;
  const fs::path proposed = paths && fs::is_directory(paths->REPORTS_DIR, ec)
                                ? paths->REPORTS_DIR / file.filename()
                                : file.filename();
  auto result = service.env().desktop().save_file("Save Archived Report", proposed,
                                                  {{"PDF Files", "*.pdf"}, {"All Files", "*.*"}});
  if (result.outcome == platform::DialogOutcome::cancelled ||
      (result.outcome == platform::DialogOutcome::chosen &&
       (result.paths.empty() || result.paths[0].empty()))) {
    send_json(res, {{"cancelled", true}});
    return;
  }
  if (result.outcome != platform::DialogOutcome::chosen) {
    throw HttpError(500, result.error.empty() ? "The save dialog could not be shown." : result.error);
  }
  fs::path target = result.paths.front();
  if (!target.has_extension()) target += ".pdf";
  try {
    copy_with_times(file, target);
  } catch (const std::exception& e) {
    throw HttpError(500, std::string("Could not save: ") + e.what());
  }
  send_json(res, {{"ok", true}, {"saved_to", target.string()}});
}

// The attachment header with an ASCII fallback name and the exact name in UTF-8.
std::string attachment_header(const std::string& name) {
  std::string ascii, encoded;
  static const char* HEX = "0123456789ABCDEF";
  for (unsigned char c : name) {
    ascii.push_back(c < 0x80 && c >= 0x20 && c != '"' && c != '\\' ? static_cast<char>(c) : '_');
    if (std::isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += {'%', HEX[c >> 4], HEX[c & 15]};
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

void archive_download(Service& service, const httplib::Request& req, httplib::Response& res) {
  const FoundEntry found = find_entry(service, req.get_param_value("key"));
  const fs::path file = existing_file(found);
  auto bytes = platform::read_file_not_linked(file);
  if (!bytes) throw HttpError(404, "File not found on disk");
  res.set_header("Content-Disposition", attachment_header(file.filename().string()));
  res.set_content(*bytes, "application/pdf");
}

void archive_delete(Service& service, const httplib::Request& req, httplib::Response& res) {
  const std::string key = trim(json_text(read_json_body(req), "key"));
  library::ArchiveFolder archive = archive_of(service);
  platform::JsonFileLock lock(archive.index);
  json idx = library::_archive_load_index(archive);
  auto it = idx.find(key);
  if (it == idx.end()) throw HttpError(404, "Archive entry not found");
  if (auto file = library::archive_file_of(archive, *it)) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*file, ec)) && !fs::remove(*file, ec) && ec) {
      throw HttpError(500, "Could not delete file: " + ec.message());
    }
  }
  idx.erase(key);
  library::_archive_save_index(archive, idx);
  send_json(res, {{"ok", true}});
}

}  // namespace

void register_archive_routes(Service& service) {
  service.get("/archive-list", [&service](const httplib::Request&, httplib::Response& res) {
    auto paths = service.data_paths();
    send_json(res, {{"entries", paths ? library::archive_entries({paths->ARCHIVE_DIR, paths->ARCHIVE_INDEX})
                                      : json::array()}});
  });
  service.post("/archive-open", [&service](const httplib::Request& req, httplib::Response& res) {
    const FoundEntry found = find_entry(service, json_text(read_json_body(req), "key"));
    auto file = library::archive_file_of(found.archive, found.entry);
    std::error_code ec;
    if (!file || !fs::is_regular_file(fs::symlink_status(*file, ec))) {
      throw HttpError(404, "File not found on disk");
    }
    try {
      _open_foreground(service.env().desktop(), file->string());
    } catch (const std::exception& e) {
      throw HttpError(500, e.what());
    }
    send_json(res, {{"ok", true}});
  });
  service.post("/archive-save", [&service](const httplib::Request& req, httplib::Response& res) {
    archive_save(service, req, res);
  });
  service.get("/archive-download", [&service](const httplib::Request& req, httplib::Response& res) {
    archive_download(service, req, res);
  });
  service.post("/archive-delete", [&service](const httplib::Request& req, httplib::Response& res) {
    archive_delete(service, req, res);
  });
}

}  // namespace quillmark::service
