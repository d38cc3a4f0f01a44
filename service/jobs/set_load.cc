// /load-set: a saved set read back into a new document session. Each document is read again
// from its saved path; Word and Excel documents come from a conversion cache that still fits
// their source, and only the rest go to Office, all in one batch.
#include <system_error>

#include "conversion/caches.h"
#include "conversion/convert.h"
#include "conversion/diagnostics.h"
#include "conversion/doc_types.h"
#include "conversion/office_batch.h"
#include "library/sets.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/text_case.h"
#include "service/requests/document_checks.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;
using platform::is_file;
using platform::text_member;

const char* const SUMMARY_FIELDS[] = {"summary_definition", "summary_heading",   "summary_length",
                                      "summary_tone",       "summary_operation", "summary_max_tokens",
                                      "summary_max_chars",  "summary_cached",    "summary_cached_at"};

std::string doc_type_of(const json& saved) {
  std::string type = text_member(saved, "doc_type");
  return type.empty() ? "PDF" : type;
}

// A Word or Excel document whose saved path is its source, not a PDF copy.
bool needs_conversion(const json& saved) {
  const std::string type = doc_type_of(saved);
  const std::string path = text_member(saved, "path");
  return (type == "Word" || type == "Excel") &&
         platform::lower_text(fs::path(path).extension().string()) != ".pdf";
}

// The saved sheet selection; empty means the workbook's first sheet.
conversion::SheetList selection_of(const json& saved) {
  return conversion::_normalize_keep_sheets(saved.value("selected_sheets", json::array()));
}

conversion::FitWidth fit_of(const json& saved) {
  return conversion::_normalize_fit_width(saved.value("fit_width", json()));
}

// The set cache, then the sidecar: (bytes, kind) or nothing. Never starts Office.
std::pair<std::optional<std::string>, std::optional<std::string>> peek_cache(const json& saved) {
  return conversion::_peek_conversion_cache(text_member(saved, "path"), selection_of(saved), &saved,
                                            fit_of(saved));
}

bool is_document(const json& saved) {
  return saved.is_object() && text_member(saved, "type", "document") != "agenda";
}

bool all_cached(const json& files, long long total) {
  if (total == 0) return false;
  for (const json& saved : files) {
    if (!is_document(saved) || !needs_conversion(saved)) continue;
    if (!is_file(text_member(saved, "path")) || !peek_cache(saved).first) return false;
  }
  return true;
}

std::string plural(long long n, const std::string& word) { return word + (n == 1 ? "" : "s"); }

// The fields that the loaded and the missing item share.
json common_item(const json& saved, const std::string& name, const std::string& title) {
  DocumentRecord document = new_record(name, doc_type_of(saved), nullptr);
  document.title = title;
  document.path = text_member(saved, "path");
  json item = document_item(document);
  json logo = saved.value("logo_on_pages", json(""));
  item["frequency"] = saved.value("frequency", json({{"type", "monthly"}, {"months", json::array()}}));
  item["summary_only"] = platform::truthy_member(saved, "summary_only");
  item["logo_on_pages"] = logo.is_string() && !logo.get<std::string>().empty() ? logo : json("default");
  item["pages"] = text_member(saved, "pages");
  item["section_heading"] = text_member(saved, "section_heading");
  return item;
}

std::string display_name(const json& saved) {
  std::string name = text_member(saved, "original_name");
  if (name.empty()) name = text_member(saved, "name");
  if (name.empty()) name = fs::path(text_member(saved, "path")).filename().string();
  return name;
}

std::string title_of(const json& saved, const std::string& name) {
  auto title = saved.find("title");
  if (title != saved.end() && title->is_string()) return title->get<std::string>();
  return fs::path(name).stem().string();
}

json missing_item(const json& saved, const std::string& reason) {
  const std::string name = display_name(saved);
  json item = common_item(saved, name, title_of(saved, name));
  item["mtime"] = nullptr;
  item["sheets"] = saved.value("sheets", json::array());
  item["selected_sheets"] = saved.value("selected_sheets", json::array());
  item["comment"] = saved.value("comment", json(nullptr));
  item["missing"] = true;
  item["missing_reason"] = reason;
  return item;
}

// A workbook's sheet names as they are now (the user may have added or renamed sheets since
// the save), else the saved ones.
json current_sheets(const json& saved, const std::string& path) {
  if (doc_type_of(saved) == "Excel" && conversion::_EXCEL_SHEET_EXTS.count(conversion::lower_ext(path))) {
    const conversion::SheetList names = conversion::_get_excel_sheet_names(path);
    if (!names.empty()) return names;
  }
  json sheets = saved.value("sheets", json::array());
  return sheets.is_array() ? sheets : json::array();
}

// A new session record and its item for a document whose PDF bytes were found.
json loaded_item(Service& service, const std::string& token, const json& saved, Bytes pdf) {
  const std::string name = display_name(saved);
  const std::string path = text_member(saved, "path");
  json item = common_item(saved, name, title_of(saved, name));
  DocumentRecord record = new_record(name, doc_type_of(saved), std::move(pdf));
  record.id = item["id"];
  record.title = item["title"];
  record.path = path;
  record.original_mtime = saved.value("original_mtime", json(nullptr));
  if (!record.original_mtime.is_number()) {
    auto mtime = conversion::file_mtime(path);
    record.original_mtime = mtime ? json(*mtime) : json(nullptr);
  }
  auto text = [&saved](const char* key) -> std::optional<std::string> {
    auto it = saved.find(key);
    return it != saved.end() && it->is_string() && !it->get<std::string>().empty()
               ? std::optional(it->get<std::string>())
               : std::nullopt;
  };
  auto number = [&saved](const char* key) -> std::optional<long long> {
    auto it = saved.find(key);
    return it != saved.end() && it->is_number_integer() && *it != json(0)
               ? std::optional(it->get<long long>())
               : std::nullopt;
  };
  record.summary_definition = text("summary_definition");
  record.summary_heading = text("summary_heading");
  record.summary_length = text("summary_length").value_or("paragraph");
  record.summary_tone = text("summary_tone").value_or(analysis::DEFAULT_TONE);
  record.summary_operation = text("summary_operation").value_or("analyze");
  record.summary_max_tokens = number("summary_max_tokens");
  record.summary_max_chars = number("summary_max_chars");
  record.summary_cached = text("summary_cached");
  record.summary_cached_at = text("summary_cached_at");
  const json sheets = current_sheets(saved, path);
  record.sheets.clear();
  for (const json& sheet : sheets) {
    if (sheet.is_string()) record.sheets.push_back(sheet);
  }
  json selection = saved.value("selected_sheets", json::array());
  if (!selection.is_array() || selection.empty()) {
    selection = sheets.empty() ? json::array() : json::array({sheets.front()});
  }
  item["mtime"] = record.original_mtime;
  item["sheets"] = sheets;
  item["selected_sheets"] = selection;
  record.fit_width = fit_of(saved);
  item["fit_width"] = conversion::fit_width_json(record.fit_width);
  item["comment"] = saved.value("comment", json(nullptr));
  for (const char* field : SUMMARY_FIELDS) {
    item[field] = saved.value(field, json(nullptr));
  }
  item["summary_length"] = record.summary_length;
  item["summary_tone"] = record.summary_tone;
  item["summary_operation"] = record.summary_operation;
  service.sessions().append(token, std::move(record));
  return item;
}

struct LoadCounts {
  long long total = 0, step = 0, hits = 0, misses = 0, missing = 0;
  bool all_cached = false;
};

// What a load converts with: one batch, entered at the first document that needs Office,
// so that a load served from caches starts none.
class LoadConverter {
 public:
  explicit LoadConverter(platform::Office& office) : office_(office) {}

  // The PDF of a Word or Excel source: a cache that still fits it, else Office.
  std::string pdf(const json& saved, LoadCounts& counts) {
    const std::string path = text_member(saved, "path");
    auto [bytes, kind] = peek_cache(saved);
    if (bytes) {
      ++counts.hits;
      platform::diagnostic("convert", *kind + "-cache hit: " + path);
      std::string name = text_member(saved, "original_name");
      if (name.empty()) name = fs::path(path).filename().string();
      conversion::_diag("cache_hit",
                        {.kind = *kind, .path = path, .name = name, .ms = 0, .detail = "load-set " + *kind});
      return std::move(*bytes);
    }
    ++counts.misses;
    if (!batch_) batch_.emplace(office_);
    return conversion::_convert_to_pdf_bytes(path, selection_of(saved), *batch_, fit_of(saved));
  }

  // Leaves the batch: the Office it started ends now.
  void finish() { batch_.reset(); }

 private:
  platform::Office& office_;
  std::optional<conversion::OfficeBatch> batch_;
};

json load_document(Service& service, const std::string& token, const std::string& key, const json& saved,
                   LoadConverter& converter, LoadCounts& counts) {
  const std::string path = text_member(saved, "path");
  if (!is_file(path)) {
    ++counts.missing;
    return missing_item(saved, "File not found");
  }
  Bytes pdf;
  try {
    if (needs_conversion(saved)) {
      ++counts.step;
      if (!counts.all_cached) {
        service.progress()._progress_publish(
            key, {.step = counts.step, .total = counts.total, .name = display_name(saved), .phase = "load"});
      }
      pdf = make_bytes(converter.pdf(saved, counts));
    } else {
      pdf = make_bytes(read_document_file(path, service.sessions().max_document_bytes()));
    }
    // The file may have changed since the set was saved: it is checked as an upload is.
    if (auto problem = pdf_problem(pdf, display_name(saved))) throw std::runtime_error(*problem);
  } catch (const conversion::ConversionError& e) {
    ++counts.missing;
    return missing_item(saved, "Conversion failed: " + platform::first_characters(e.what(), 80));
  } catch (const std::exception& e) {
    ++counts.missing;
    return missing_item(saved, platform::first_characters(e.what(), 80));
  }
  return loaded_item(service, token, saved, std::move(pdf));
}

json agenda_item(const json& saved) {
  std::string id = text_member(saved, "id");
  return {{"type", "agenda"},
          {"id", id.empty() ? platform::uuid4() : id},
          {"name", text_member(saved, "name")},
          {"description", text_member(saved, "description")}};
}

void load_set(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  auto paths = service.data_paths();
  const json entry =
      paths ? library::find_set(paths->SETS_FILE, trim(json_text(body, "name"))) : json(nullptr);
  if (!entry.is_object()) throw HttpError(404, "Set not found");
  const std::string token = platform::uuid4();
  service.sessions().ensure(token);
  std::string key = trim(json_text(body, "progress_key"));
  if (key.empty()) key = token;

  json files = entry.value("files", json::array());
  if (!files.is_array()) files = json::array();
  LoadCounts counts;
  for (const json& saved : files) {
    if (is_document(saved) && needs_conversion(saved)) ++counts.total;
  }
  counts.all_cached = all_cached(files, counts.total);
  const std::string phase = counts.all_cached ? "load_cached" : "load";
  // A load from caches is over at once: its finished record keeps the text, so a stream
  // that looks only after the answer still shows where the documents came from.
  const std::string cached_text = counts.all_cached ? "Loaded from cache (" + std::to_string(counts.total) +
                                                          " " + plural(counts.total, "file") + ")"
                                                    : "";
  // The opening record pauses like every other, so a stream opened for the load sees it
  // before the documents are read.
  if (counts.all_cached) {
    service.progress()._progress_publish(
        key, {.step = counts.total, .total = counts.total, .name = cached_text, .phase = phase});
  } else {
    const std::string name = counts.total > 0 ? "Preparing documents\u2026" : "Loading set\u2026";
    service.progress()._progress_publish(key,
                                         {.step = 0, .total = counts.total, .name = name, .phase = phase});
  }

  json uploaded = json::array();
  LoadConverter converter(service.env().office());
  for (const json& saved : files) {
    if (!saved.is_object()) continue;
    if (is_document(saved)) {
      uploaded.push_back(load_document(service, token, key, saved, converter, counts));
    } else {
      uploaded.push_back(agenda_item(saved));
    }
  }
  converter.finish();
  service.progress()._set_progress(
      key, {.step = counts.total, .total = counts.total, .name = cached_text, .done = true, .phase = phase});

  std::string index_title = text_member(entry, "index_title", "Board Report");
  json answer = {{"token", token},
                 {"uploaded", uploaded},
                 {"saved_at", text_member(entry, "saved_at")},
                 {"index_title", index_title},
                 {"watermark", text_member(entry, "watermark")},
                 {"publish_path", text_member(entry, "publish_path")},
                 {"filename_label", text_member(entry, "filename_label")},
                 {"title_config", entry.value("title_config", json::object())},
                 {"options", entry.value("options", json::object())},
                 {"no_index", platform::truthy_member(entry, "no_index")},
                 {"no_summary", platform::truthy_member(entry, "no_summary")},
                 {"analysis_only", platform::truthy_member(entry, "analysis_only")},
                 {"cache_summary",
                  {{"hits", counts.hits},
                   {"misses", counts.misses},
                   {"total", counts.total},
                   {"all_cached", counts.all_cached}}}};
  if (counts.missing > 0) {
    answer["warning"] = std::to_string(counts.missing) + " " + plural(counts.missing, "file") +
                        " could not be found and " + (counts.missing > 1 ? "are" : "is") +
                        " marked as Missing.";
  }
  send_json(res, answer);
}

}  // namespace

void register_set_load_route(Service& service) {
  service.post("/load-set", [&service](const httplib::Request& req, httplib::Response& res) {
    load_set(service, req, res);
  });
}

}  // namespace quillmark::service
