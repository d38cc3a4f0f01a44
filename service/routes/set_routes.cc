// Saved report sets: /save-set, /list-sets, /load-set, /delete-set.
#include <chrono>
#include <ctime>
#include <set>
#include <system_error>

#include "assembly/logos.h"
#include "conversion/caches.h"
#include "library/sets.h"
#include "platform/files.h"
#include "platform/json_file.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/text_case.h"
#include "service/jobs/disk_refresh.h"
#include "service/requests/saved_sets.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;
using platform::is_file;
using platform::text_member;

std::string local_now_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

DataPaths data_paths_of(const Service& service) {
  auto paths = service.data_paths();
  if (!paths) throw HttpError(400, "No data folder is set up yet.");
  return *paths;
}

std::optional<std::string> nonempty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

std::optional<long long> nonzero(const std::optional<long long>& limit) {
  return limit && *limit != 0 ? limit : std::nullopt;
}

std::string or_default(const std::string& text, const char* fallback) {
  return text.empty() ? fallback : text;
}

// The nine analysis fields of a saved document: the record's own when the request says
// nothing of the document, cleared (limits kept) when it sends null or {}, else the
// request's.
SavedAnalysis _sum_fields(const SaveChoices& choices, const DocumentRecord& record) {
  SavedAnalysis fields;
  switch (choices.analysis_choice) {
    case AnalysisChoice::given: return choices.analysis;
    case AnalysisChoice::kept:
      fields.definition = nonempty(record.summary_definition);
      fields.heading = nonempty(record.summary_heading);
      fields.length = or_default(record.summary_length, analysis::DEFAULT_LENGTH);
      fields.tone = or_default(record.summary_tone, analysis::DEFAULT_TONE);
      fields.operation = or_default(record.summary_operation, analysis::DEFAULT_OPERATION);
      fields.cached = nonempty(record.summary_cached);
      fields.cached_at = nonempty(record.summary_cached_at);
      break;
    case AnalysisChoice::cleared: break;
  }
  fields.max_tokens = nonzero(record.summary_max_tokens);
  fields.max_chars = nonzero(record.summary_max_chars);
  return fields;
}

// The set's folder and the file names already in use there by this save.
struct SetFolder {
  fs::path dir;
  std::set<std::string> taken;
};

// Copies of documents that exist only in the session. Names that documents of this save
// already hold in the folder are kept for them, so no copy replaces another's.
void reserve_existing_copies(SetFolder& folder, const std::vector<DocumentRecord>& session) {
  for (const DocumentRecord& record : session) {
    if (is_file(record.path) && fs::path(record.path).parent_path() == folder.dir) {
      folder.taken.insert(platform::lower_text(fs::path(record.path).filename().string()));
    }
  }
}

// The saved path of a record: its source while that exists, else a copy in the set folder.
std::string saved_path(SetFolder& folder, const DocumentRecord& record) {
  if (is_file(record.path)) return record.path;
  const std::string stem =
      library::safe_copy_stem(record.original_name.empty() ? record.name : record.original_name);
  std::string suffix = ".pdf";
  const std::string* bytes = record.bytes ? record.bytes.get() : nullptr;
  if (record.doc_type == "Excel" && record.source_bytes && *record.source_bytes) {
    suffix = ".xlsx";
    bytes = record.source_bytes->get();
  } else if (record.doc_type == "Word") {
    suffix = "_converted.pdf";
  }
  const fs::path copy = folder.dir / library::distinct_file_name(stem, suffix, folder.taken);
  platform::write_file_atomic(copy, bytes ? *bytes : std::string());
  return copy.string();
}

SavedDocument saved_document(const DocumentRecord& record, const std::string& path,
                             const SaveChoices& choices, const fs::path& set_dir) {
  SavedDocument saved;
  saved.doc_type = record.doc_type.empty() ? "PDF" : record.doc_type;
  saved.original_name = record.original_name.empty() ? record.name : record.original_name;
  saved.name = saved.original_name;
  saved.path = path;
  saved.title = record.title;
  saved.frequency = choices.frequency;
  saved.summary_only = choices.summary_only;
  saved.logo_on_pages = choices.logo_on_pages;
  saved.pages = choices.pages;
  saved.section_heading = choices.section_heading;
  const json& mtime = record.original_mtime;
  saved.original_mtime =
      mtime.is_number() && mtime != json(0) ? std::optional(mtime.get<double>()) : choices.mtime;
  saved.sheets = record.sheets;
  saved.selected_sheets = choices.selected_sheets;
  saved.fit_width = record.fit_width;
  saved.comment = choices.comment;
  saved.analysis = _sum_fields(choices, record);
  // Bytes taken before the source last changed would be cached under the new version's
  // time and served as if current: such a document is converted again at load instead.
  if (saved.needs_conversion() && record.bytes && !record.bytes->empty() &&
      !_doc_needs_disk_refresh(record)) {
    if (auto cache =
            conversion::_write_set_conversion_cache(set_dir, record.id, saved.original_name, path,
                                                    *record.bytes, saved.selected_sheets, record.fit_width)) {
      saved.conversion_cache = *cache;
    }
  }
  return saved;
}

// The set's items in report order: the item order's, else every document in session order.
std::vector<SavedItem> saved_items(const SaveSetRequest& request, const std::vector<DocumentRecord>& session,
                                   const std::map<std::string, SavedDocument>& documents) {
  std::vector<SavedItem> items;
  if (request.item_order.empty()) {
    for (const DocumentRecord& record : session) items.emplace_back(documents.at(record.id));
    return items;
  }
  for (const OrderedItem& item : request.item_order) {
    if (item.agenda) {
      items.emplace_back(SavedAgenda{item.id, item.name, item.description});
    } else if (auto it = documents.find(item.id); it != documents.end()) {
      items.emplace_back(it->second);
    }
  }
  return items;
}

// The bytes of a logo a set may keep a copy of: a regular file of a logo image type, within
// the logo size limit, that decodes as an image. Anything else the page names (a system file,
// a process's environment) is refused before a byte of it is copied.
std::string checked_logo_bytes(const std::string& logo) {
  const std::string ext = platform::lower_text(fs::path(logo).extension().string());
  const auto& exts = assembly::TITLE_LOGO_EXTS;
  std::optional<std::string> bytes;
  if (std::find(exts.begin(), exts.end(), ext) != exts.end()) bytes = assembly::read_logo_file(logo);
  if (!bytes || !assembly::decode_logo(*bytes)) {
    throw HttpError(400, "The logo " + logo + " is not a PNG, JPEG, GIF or BMP image of at most " +
                             std::to_string(assembly::MAX_LOGO_FILE_BYTES >> 20) + " MB.");
  }
  return std::move(*bytes);
}

// The title block's logo file and its checked bytes; none when no logo file exists.
struct TitleLogo {
  std::string path;
  std::string bytes;
};

std::optional<TitleLogo> title_logo(const SaveSetRequest& request) {
  const std::string logo = trim(text_member(request.title_config, "logo_path"));
  if (!is_file(logo)) return std::nullopt;
  return TitleLogo{logo, checked_logo_bytes(logo)};
}

// The title block with its logo copied into the set folder when the logo file exists.
json saved_title_config(const SaveSetRequest& request, const std::optional<TitleLogo>& title,
                        const fs::path& set_dir) {
  json config = request.title_config;
  if (!title) return config;
  const std::string& logo = title->path;
  const std::string& bytes = title->bytes;
  const fs::path copy = set_dir / ("logo" + platform::lower_text(fs::path(logo).extension().string()));
  std::error_code ec;
  if (!fs::exists(copy, ec) || !fs::equivalent(logo, copy, ec)) {
    platform::write_file_atomic(copy, bytes);
    fs::last_write_time(copy, fs::last_write_time(logo));
  }
  config["logo_path"] = copy.string();
  return config;
}

SavedSet saved_set(const SaveSetRequest& request, const std::string& folder, json title_config,
                   std::vector<SavedItem> items) {
  SavedSet set;
  set.name = request.name;
  set.index_title = request.index_title;
  set.title_config = std::move(title_config);
  set.watermark = request.watermark;
  set.options = request.options;
  set.publish_path = request.publish_path;
  set.filename_label = request.filename_label;
  set.no_index = request.no_index;
  set.no_summary = request.no_summary;
  set.analysis_only = request.analysis_only;
  set.saved_at = local_now_text();
  set.folder = folder;
  set.files = std::move(items);
  return set;
}

void save_set(Service& service, const httplib::Request& req, httplib::Response& res) {
  const SaveSetRequest request = read_save_set_request(read_json_body(req));
  if (request.name.empty()) throw HttpError(400, "A name is required");
  auto session = service.sessions().snapshot(request.token);
  if (!session) throw HttpError(400, "Unknown session");
  const DataPaths paths = data_paths_of(service);
  const std::optional<TitleLogo> logo = title_logo(request);

  // One save at a time chooses folders and copy names, so two saves never share them.
  platform::JsonFileLock lock(paths.SETS_FILE);
  json stored;
  try {
    stored = library::sets_for_change(paths.SETS_FILE);
  } catch (const library::SetsFileUnusable& e) {
    throw HttpError(500, e.what());
  }
  const std::string folder_name = library::set_folder_name(stored, request.name);
  SetFolder folder{paths.SAVED_FILES_DIR / folder_name, {}};
  fs::create_directories(folder.dir);
  reserve_existing_copies(folder, *session);

  std::map<std::string, SavedDocument> documents;
  for (const DocumentRecord& record : *session) {
    documents[record.id] =
        saved_document(record, saved_path(folder, record), request.choices(record.id), folder.dir);
  }
  SavedSet set = saved_set(request, folder_name, saved_title_config(request, logo, folder.dir),
                           saved_items(request, *session, documents));
  library::upsert_set(paths.SETS_FILE, saved_set_json(set));
  send_json(res, {{"ok", true}, {"sets", library::list_sets(paths.SETS_FILE)}});
}

void delete_set(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string name = trim(json_text(body, "name"));
  if (name.empty()) throw HttpError(400, "Name is required");
  const DataPaths paths = data_paths_of(service);
  try {
    library::delete_set_by_name(paths.SETS_FILE, name);
  } catch (const library::SetsFileUnusable& e) {
    throw HttpError(500, e.what());
  }
  send_json(res, {{"ok", true}, {"sets", library::list_sets(paths.SETS_FILE)}});
}

}  // namespace

void register_set_routes(Service& service) {
  service.post("/save-set", [&service](const httplib::Request& req, httplib::Response& res) {
    save_set(service, req, res);
  });
  service.get("/list-sets", [&service](const httplib::Request&, httplib::Response& res) {
    auto paths = service.data_paths();
    send_json(res, {{"sets", paths ? library::list_sets(paths->SETS_FILE) : json::array()}});
  });
  service.post("/delete-set", [&service](const httplib::Request& req, httplib::Response& res) {
    delete_set(service, req, res);
  });
}

}  // namespace quillmark::service
