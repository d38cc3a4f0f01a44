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
#include "service/requests/saved_sets.h"
#include "service/routes/routes.h"
#include "service/service.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;
using platform::is_file;

// The set cache, then the sidecar: (bytes, kind) or nothing. Never starts Office.
std::pair<std::optional<std::string>, std::optional<std::string>> peek_cache(const SavedDocument& saved) {
  const json entry = {{"conversion_cache", saved.conversion_cache}};
  return conversion::_peek_conversion_cache(saved.path, saved.selected_sheets, &entry, saved.fit_width);
}

bool all_cached(const std::vector<SavedItem>& files, long long total) {
  if (total == 0) return false;
  for (const SavedItem& item : files) {
    const auto* saved = std::get_if<SavedDocument>(&item);
    if (!saved || !saved->needs_conversion()) continue;
    if (!is_file(saved->path) || !peek_cache(*saved).first) return false;
  }
  return true;
}

std::string plural(long long n, const std::string& word) { return word + (n == 1 ? "" : "s"); }

std::string title_of(const SavedDocument& saved, const std::string& name) {
  return saved.title.value_or(fs::path(name).stem().string());
}

// The fields that the loaded and the missing item share.
json common_item(const SavedDocument& saved, const std::string& name, const std::string& title) {
  DocumentRecord document = new_record(name, saved.doc_type, nullptr);
  document.title = title;
  document.path = saved.path;
  json item = document_item(document);
  item["frequency"] = saved.frequency;
  item["summary_only"] = saved.summary_only;
  item["logo_on_pages"] = saved.logo_on_pages;
  item["pages"] = saved.pages;
  item["section_heading"] = saved.section_heading;
  return item;
}

json missing_item(const SavedDocument& saved, const std::string& reason) {
  const std::string name = saved.display_name();
  json item = common_item(saved, name, title_of(saved, name));
  item["mtime"] = nullptr;
  item["sheets"] = saved.sheets;
  item["selected_sheets"] = saved.selected_sheets;
  item["comment"] = or_null(saved.comment);
  item["missing"] = true;
  item["missing_reason"] = reason;
  return item;
}

// A workbook's sheet names as they are now (the user may have added or renamed sheets since
// the save), else the saved ones.
std::vector<std::string> current_sheets(const SavedDocument& saved) {
  if (saved.doc_type == "Excel" && conversion::_EXCEL_SHEET_EXTS.count(conversion::lower_ext(saved.path))) {
    conversion::SheetList names = conversion::_get_excel_sheet_names(saved.path);
    if (!names.empty()) return names;
  }
  return saved.sheets;
}

// The record takes the saved analysis; its item shows it.
void take_analysis(const SavedAnalysis& a, DocumentRecord& record, json& item) {
  record.summary_definition = a.definition;
  record.summary_heading = a.heading;
  record.summary_length = a.length;
  record.summary_tone = a.tone;
  record.summary_operation = a.operation;
  record.summary_max_tokens = a.max_tokens;
  record.summary_max_chars = a.max_chars;
  record.summary_cached = a.cached;
  record.summary_cached_at = a.cached_at;
  write_analysis_fields(a, item);
}

// A new session record and its item for a document whose PDF bytes were found.
json loaded_item(Service& service, const std::string& token, const SavedDocument& saved, Bytes pdf) {
  const std::string name = saved.display_name();
  json item = common_item(saved, name, title_of(saved, name));
  DocumentRecord record = new_record(name, saved.doc_type, std::move(pdf));
  record.id = item["id"];
  record.title = item["title"];
  record.path = saved.path;
  std::optional<double> mtime = saved.original_mtime;
  if (!mtime) mtime = conversion::file_mtime(saved.path);
  record.original_mtime = or_null(mtime);
  record.sheets = current_sheets(saved);
  conversion::SheetList selection = saved.selected_sheets;
  if (selection.empty() && !record.sheets.empty()) selection = {record.sheets.front()};
  item["mtime"] = record.original_mtime;
  item["sheets"] = record.sheets;
  item["selected_sheets"] = selection;
  record.fit_width = saved.fit_width;
  item["fit_width"] = conversion::fit_width_json(record.fit_width);
  item["comment"] = or_null(saved.comment);
  take_analysis(saved.analysis, record, item);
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
  std::string pdf(const SavedDocument& saved, LoadCounts& counts) {
    const std::string& path = saved.path;
    auto [bytes, kind] = peek_cache(saved);
    if (bytes) {
      ++counts.hits;
      platform::diagnostic("convert", *kind + "-cache hit: " + path);
      std::string name = saved.original_name;
      if (name.empty()) name = fs::path(path).filename().string();
      conversion::_diag("cache_hit",
                        {.kind = *kind, .path = path, .name = name, .ms = 0, .detail = "load-set " + *kind});
      return std::move(*bytes);
    }
    ++counts.misses;
    if (!batch_) batch_.emplace(office_);
    return conversion::_convert_to_pdf_bytes(path, saved.selected_sheets, *batch_, saved.fit_width);
  }

  // Leaves the batch: the Office it started ends now.
  void finish() { batch_.reset(); }

 private:
  platform::Office& office_;
  std::optional<conversion::OfficeBatch> batch_;
};

json load_document(Service& service, const std::string& token, const std::string& key,
                   const SavedDocument& saved, LoadConverter& converter, LoadCounts& counts) {
  const std::string& path = saved.path;
  if (!is_file(path)) {
    ++counts.missing;
    return missing_item(saved, "File not found");
  }
  Bytes pdf;
  try {
    if (saved.needs_conversion()) {
      ++counts.step;
      if (!counts.all_cached) {
        service.progress()._progress_publish(
            key, {.step = counts.step, .total = counts.total, .name = saved.display_name(), .phase = "load"});
      }
      pdf = make_bytes(converter.pdf(saved, counts));
    } else {
      pdf = make_bytes(read_document_file(path, service.sessions().max_document_bytes()));
    }
    // The file may have changed since the set was saved: it is checked as an upload is.
    if (auto problem = pdf_problem(pdf, saved.display_name())) throw std::runtime_error(*problem);
  } catch (const conversion::ConversionError& e) {
    ++counts.missing;
    return missing_item(saved, "Conversion failed: " + platform::first_characters(e.what(), 80));
  } catch (const std::exception& e) {
    ++counts.missing;
    return missing_item(saved, platform::first_characters(e.what(), 80));
  }
  return loaded_item(service, token, saved, std::move(pdf));
}

json agenda_item(const SavedAgenda& saved) {
  return {{"type", "agenda"},
          {"id", saved.id.empty() ? platform::uuid4() : saved.id},
          {"name", saved.name},
          {"description", saved.description}};
}

void load_set(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  auto paths = service.data_paths();
  const json entry =
      paths ? library::find_set(paths->SETS_FILE, trim(json_text(body, "name"))) : json(nullptr);
  if (!entry.is_object()) throw HttpError(404, "Set not found");
  const SavedSet set = read_saved_set(entry);
  const std::string token = platform::uuid4();
  service.sessions().ensure(token);
  std::string key = trim(json_text(body, "progress_key"));
  if (key.empty()) key = token;

  LoadCounts counts;
  for (const SavedItem& item : set.files) {
    const auto* saved = std::get_if<SavedDocument>(&item);
    if (saved && saved->needs_conversion()) ++counts.total;
  }
  counts.all_cached = all_cached(set.files, counts.total);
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
  for (const SavedItem& item : set.files) {
    if (const auto* saved = std::get_if<SavedDocument>(&item)) {
      uploaded.push_back(load_document(service, token, key, *saved, converter, counts));
    } else {
      uploaded.push_back(agenda_item(std::get<SavedAgenda>(item)));
    }
  }
  converter.finish();
  service.progress()._set_progress(
      key, {.step = counts.total, .total = counts.total, .name = cached_text, .done = true, .phase = phase});

  json answer = {{"token", token},
                 {"uploaded", uploaded},
                 {"saved_at", set.saved_at},
                 {"index_title", set.index_title},
                 {"watermark", set.watermark},
                 {"publish_path", set.publish_path},
                 {"filename_label", set.filename_label},
                 {"title_config", set.title_config},
                 {"options", set.options},
                 {"no_index", set.no_index},
                 {"no_summary", set.no_summary},
                 {"analysis_only", set.analysis_only},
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
