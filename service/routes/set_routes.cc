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
#include "service/requests/generate_request.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;
using platform::is_file;
using platform::text_member;

bool is_office(const std::string& doc_type) { return doc_type == "Word" || doc_type == "Excel"; }

bool ends_in_pdf(const std::string& path) {
  return platform::lower_text(fs::path(path).extension().string()) == ".pdf";
}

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

json object_of(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_object() ? *it : json::object();
}

json nonempty_text_or_null(const json& value) {
  return value.is_string() && !value.get<std::string>().empty() ? value : json(nullptr);
}

json number_or_null(const json& value) {
  return value.is_number() && value != json(0) ? value : json(nullptr);
}

template <typename T>
json optional_json(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// The nine analysis fields of a saved document: the record's own when the request says
// nothing of the document, cleared (limits kept) when it sends null or {}, else the
// request's.
json _sum_fields(const json& file_summaries, const DocumentRecord& record) {
  json fields;
  auto given = file_summaries.find(record.id);
  if (given == file_summaries.end()) {
    fields = {{"summary_definition", optional_json(record.summary_definition)},
              {"summary_heading", optional_json(record.summary_heading)},
              {"summary_length", record.summary_length},
              {"summary_tone", record.summary_tone},
              {"summary_operation", record.summary_operation},
              {"summary_max_tokens", optional_json(record.summary_max_tokens)},
              {"summary_max_chars", optional_json(record.summary_max_chars)},
              {"summary_cached", optional_json(record.summary_cached)},
              {"summary_cached_at", optional_json(record.summary_cached_at)}};
  } else if (!given->is_object() || given->empty()) {
    fields = {{"summary_definition", nullptr},
              {"summary_heading", nullptr},
              {"summary_length", ""},
              {"summary_tone", ""},
              {"summary_operation", ""},
              {"summary_max_tokens", optional_json(record.summary_max_tokens)},
              {"summary_max_chars", optional_json(record.summary_max_chars)},
              {"summary_cached", nullptr},
              {"summary_cached_at", nullptr}};
  } else {
    const json& s = *given;
    fields = {{"summary_definition", trim(text_member(s, "definition"))},
              {"summary_heading", trim(text_member(s, "heading"))},
              {"summary_length", text_member(s, "length")},
              {"summary_tone", text_member(s, "tone")},
              {"summary_operation", text_member(s, "operation")},
              {"summary_max_tokens", s.value("max_tokens", json(nullptr))},
              {"summary_max_chars", s.value("max_chars", json(nullptr))},
              {"summary_cached", s.value("cached", json(nullptr))},
              {"summary_cached_at", s.value("cached_at", json(nullptr))}};
  }
  for (const char* text : {"summary_definition", "summary_heading", "summary_cached", "summary_cached_at"}) {
    fields[text] = nonempty_text_or_null(fields[text]);
  }
  for (const char* number : {"summary_max_tokens", "summary_max_chars"})
    fields[number] = number_or_null(fields[number]);
  const std::pair<const char*, const char*> defaults[] = {{"summary_length", "paragraph"},
                                                          {"summary_tone", analysis::DEFAULT_TONE},
                                                          {"summary_operation", "analyze"}};
  for (const auto& [member, fallback] : defaults) {
    if (!fields[member].is_string() || fields[member].get<std::string>().empty()) fields[member] = fallback;
  }
  return fields;
}

// The per-document maps of a /save-set body, each keyed by document id.
struct SaveMaps {
  json freqs, pages, sections, mtimes, sheet_selections, comments, summaries, summary_only, logo_on_pages;
};

SaveMaps save_maps(const json& body) {
  return {object_of(body, "file_freqs"),
          object_of(body, "file_pages"),
          object_of(body, "file_sections"),
          object_of(body, "file_mtimes"),
          object_of(body, "file_sheet_selections"),
          object_of(body, "file_comments"),
          object_of(body, "file_summaries"),
          object_of(body, "file_summary_only"),
          object_of(body, "file_logo_on_pages")};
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

// A saved set reads a number as its text (0 is "no"), as the sets of the older tool wrote
// them; the rest is the generation's rule.
std::string saved_logo_choice(const json& value) {
  return logo_override(value.is_number() ? json(value.dump()) : value);
}

json saved_document(const DocumentRecord& record, const std::string& path, const SaveMaps& maps,
                    const fs::path& set_dir) {
  const std::string& id = record.id;
  const std::string original = record.original_name.empty() ? record.name : record.original_name;
  json mtime = record.original_mtime;
  if (!mtime.is_number() || mtime == json(0)) mtime = maps.mtimes.value(id, json(nullptr));
  json frequency = maps.freqs.value(id, json(nullptr));
  if (!frequency.is_object()) frequency = {{"type", "monthly"}, {"months", json::array()}};
  json selection = maps.sheet_selections.value(id, json::array());
  if (!selection.is_array()) selection = json::array();
  json entry = {{"type", "document"},
                {"doc_type", record.doc_type.empty() ? "PDF" : record.doc_type},
                {"original_name", original},
                {"name", original},
                {"path", path},
                {"title", record.title},
                {"frequency", frequency},
                {"summary_only", platform::truthy_member(maps.summary_only, id)},
                {"logo_on_pages", saved_logo_choice(maps.logo_on_pages.value(id, json(nullptr)))},
                {"pages", text_member(maps.pages, id)},
                {"section_heading", text_member(maps.sections, id)},
                {"original_mtime", mtime.is_number() ? mtime : json(nullptr)},
                {"sheets", record.sheets},
                {"selected_sheets", selection},
                {"fit_width", conversion::fit_width_json(record.fit_width)},
                {"comment", nonempty_text_or_null(maps.comments.value(id, json(nullptr)))}};
  entry.update(_sum_fields(maps.summaries, record));
  // Bytes taken before the source last changed would be cached under the new version's
  // time and served as if current: such a document is converted again at load instead.
  if (is_office(record.doc_type) && !ends_in_pdf(path) && record.bytes && !record.bytes->empty() &&
      !_doc_needs_disk_refresh(record)) {
    const conversion::SheetList keep = conversion::_normalize_keep_sheets(selection);
    if (auto cache = conversion::_write_set_conversion_cache(set_dir, id, original, path, *record.bytes, keep,
                                                             record.fit_width)) {
      entry["conversion_cache"] = *cache;
    }
  }
  return entry;
}

// The set's items in report order: the item order's, else every document in session order.
json saved_items(const json& body, const std::vector<DocumentRecord>& session,
                 const std::map<std::string, json>& documents) {
  json items = json::array();
  const json order = body.value("item_order", json::array());
  if (!order.is_array() || order.empty()) {
    for (const DocumentRecord& record : session) items.push_back(documents.at(record.id));
    return items;
  }
  for (const json& item : order) {
    if (text_member(item, "type") == "agenda") {
      items.push_back({{"type", "agenda"},
                       {"id", text_member(item, "id")},
                       {"name", text_member(item, "name")},
                       {"description", text_member(item, "description")}});
    } else if (auto it = documents.find(text_member(item, "id")); it != documents.end()) {
      items.push_back(it->second);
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

std::optional<TitleLogo> title_logo(const json& body) {
  const std::string logo = trim(text_member(object_of(body, "title_config"), "logo_path"));
  if (!is_file(logo)) return std::nullopt;
  return TitleLogo{logo, checked_logo_bytes(logo)};
}

// The title block with its logo copied into the set folder when the logo file exists.
json saved_title_config(const json& body, const std::optional<TitleLogo>& title, const fs::path& set_dir) {
  json config = object_of(body, "title_config");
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

json set_entry(const json& body, const std::string& name, const std::string& folder, json title_config,
               json items) {
  std::string index_title = "Board Report";
  if (body.contains("index_title") && body["index_title"].is_string() &&
      !body["index_title"].get<std::string>().empty()) {
    index_title = trim(body["index_title"].get<std::string>());
  }
  return {{"name", name},
          {"index_title", index_title},
          {"title_config", std::move(title_config)},
          {"watermark", trim(json_text(body, "watermark"))},
          {"options", object_of(body, "options")},
          {"publish_path", trim(json_text(body, "publish_path"))},
          {"filename_label", trim(json_text(body, "filename_label"))},
          {"no_index", platform::truthy_member(body, "no_index")},
          {"no_summary", platform::truthy_member(body, "no_summary")},
          {"analysis_only", platform::truthy_member(body, "analysis_only")},
          {"saved_at", local_now_text()},
          {"folder", folder},
          {"files", std::move(items)}};
}

void save_set(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const std::string name = trim(json_text(body, "name"));
  if (name.empty()) throw HttpError(400, "A name is required");
  auto session = service.sessions().snapshot(trim(json_text(body, "token")));
  if (!session) throw HttpError(400, "Unknown session");
  const DataPaths paths = data_paths_of(service);
  const std::optional<TitleLogo> logo = title_logo(body);

  // One save at a time chooses folders and copy names, so two saves never share them.
  platform::JsonFileLock lock(paths.SETS_FILE);
  json stored;
  try {
    stored = library::sets_for_change(paths.SETS_FILE);
  } catch (const library::SetsFileUnusable& e) {
    throw HttpError(500, e.what());
  }
  const std::string folder_name = library::set_folder_name(stored, name);
  SetFolder folder{paths.SAVED_FILES_DIR / folder_name, {}};
  fs::create_directories(folder.dir);
  reserve_existing_copies(folder, *session);

  const SaveMaps maps = save_maps(body);
  std::map<std::string, json> documents;
  for (const DocumentRecord& record : *session) {
    documents[record.id] = saved_document(record, saved_path(folder, record), maps, folder.dir);
  }
  json entry = set_entry(body, name, folder_name, saved_title_config(body, logo, folder.dir),
                         saved_items(body, *session, documents));
  library::upsert_set(paths.SETS_FILE, std::move(entry));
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
