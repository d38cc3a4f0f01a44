/*
 * Translates saved sets between the JSON of the sets file, typed records and the body of a save
 * request. Reading an entry picks a document or an agenda reader for each of its items, and
 * writing mirrors that, so a field added to a record needs a line in its reader and in its writer
 * or it is lost at the next save. A save request is gathered differently: its maps, one per kind
 * of choice, are turned round into one SaveChoices record per document id, which callers look up
 * through choices().
 */
#include "service/requests/saved_sets.h"

#include <filesystem>

#include "platform/text.h"
#include "platform/text_case.h"
#include "service/http/http_util.h"
#include "service/requests/generate_request.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;
using platform::text_member;
using platform::truthy_member;

// Missing, not text and empty all give none, so a caller's value_or covers the three cases at
// once.
std::optional<std::string> nonempty_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// A whole number that is not 0; a limit of 0 is no limit.
std::optional<long long> limit(const json& object, const char* key) {
  auto it = object.find(key);
  // The test is on the JSON type, not the value: 400 is taken, but 400.0 is a floating number and
  // reads as none. Negative numbers pass through unchanged.
  if (it == object.end() || !it->is_number_integer() || *it == json(0)) return std::nullopt;
  return it->get<long long>();
}

std::string text_or_default(const json& object, const char* key, const char* fallback) {
  return nonempty_text(object, key).value_or(fallback);
}

json object_member(const json& object, const char* key) {
  auto it = object.find(key);
  // Returns a copy, since the {} used for a missing member has no owner to refer to. A member of
  // another kind is read as {} and not refused.
  return it != object.end() && it->is_object() ? *it : json::object();
}

// A time written as text is not parsed: 12 gives 12.0, while "12" gives none.
std::optional<double> time_of(const json& value) {
  return value.is_number() ? std::optional(value.get<double>()) : std::nullopt;
}

// The nine fields as the sets file names them ("summary_" and the field).
SavedAnalysis read_saved_analysis(const json& saved) {
  SavedAnalysis a;
  a.definition = nonempty_text(saved, "summary_definition");
  a.heading = nonempty_text(saved, "summary_heading");
  // These three have no "none" state: a missing or empty text takes the default, so the rest of
  // the code can rely on a value being there.
  a.length = text_or_default(saved, "summary_length", analysis::DEFAULT_LENGTH);
  a.tone = text_or_default(saved, "summary_tone", analysis::DEFAULT_TONE);
  a.operation = text_or_default(saved, "summary_operation", analysis::DEFAULT_OPERATION);
  a.max_tokens = limit(saved, "summary_max_tokens");
  a.max_chars = limit(saved, "summary_max_chars");
  a.cached = nonempty_text(saved, "summary_cached");
  a.cached_at = nonempty_text(saved, "summary_cached_at");
  return a;
}

std::vector<std::string> text_items(const json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const json& item : *it) {
    // Items that are not text are dropped and the rest keep their order: ["a", 3, "b"] gives a, b.
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

SavedDocument read_saved_document(const json& saved) {
  SavedDocument d;
  d.doc_type = text_or_default(saved, "doc_type", "PDF");
  d.original_name = text_member(saved, "original_name");
  d.name = text_member(saved, "name");
  d.path = text_member(saved, "path");
  // The title is kept even when empty, so a saved "" stays apart from a title that was never
  // given. The comment below is treated the other way: an empty one is none.
  if (auto title = saved.find("title"); title != saved.end() && title->is_string()) d.title = *title;
  // Anything but an object leaves the monthly period of the member initialiser.
  if (auto frequency = saved.find("frequency"); frequency != saved.end() && frequency->is_object()) {
    d.frequency = *frequency;
  }
  d.summary_only = truthy_member(saved, "summary_only");
  d.logo_on_pages = text_or_default(saved, "logo_on_pages", "default");
  d.pages = text_member(saved, "pages");
  d.section_heading = text_member(saved, "section_heading");
  // A missing member is read as null here and for the two normalisers below, so absent and null
  // give the same result. value() throws on anything but an object, which is why read_saved_set
  // skips other entries before calling this.
  d.original_mtime = time_of(saved.value("original_mtime", json()));
  d.sheets = text_items(saved, "sheets");
  d.selected_sheets = conversion::_normalize_keep_sheets(saved.value("selected_sheets", json()));
  d.fit_width = conversion::_normalize_fit_width(saved.value("fit_width", json()));
  d.comment = nonempty_text(saved, "comment");
  d.analysis = read_saved_analysis(saved);
  d.conversion_cache = saved.value("conversion_cache", json());
  return d;
}

json saved_document_json(const SavedDocument& d) {
  json entry = {{"type", "document"},
                {"doc_type", d.doc_type},
                {"original_name", d.original_name},
                {"name", d.name},
                {"path", d.path}};
  // A title of none is left out, while a comment of none is written as null; the reader takes both
  // back as none.
  if (d.title) entry["title"] = *d.title;
  entry["frequency"] = d.frequency;
  entry["summary_only"] = d.summary_only;
  entry["logo_on_pages"] = d.logo_on_pages;
  entry["pages"] = d.pages;
  entry["section_heading"] = d.section_heading;
  entry["original_mtime"] = or_null(d.original_mtime);
  entry["sheets"] = d.sheets;
  entry["selected_sheets"] = d.selected_sheets;
  entry["fit_width"] = conversion::fit_width_json(d.fit_width);
  entry["comment"] = or_null(d.comment);
  write_analysis_fields(d.analysis, entry);
  // Null means no cached conversion and is left out; the reader fills in null again when the
  // member is missing.
  if (!d.conversion_cache.is_null()) entry["conversion_cache"] = d.conversion_cache;
  return entry;
}

SavedAgenda read_saved_agenda(const json& saved) {
  return {text_member(saved, "id"), text_member(saved, "name"), text_member(saved, "description")};
}

json saved_agenda_json(const SavedAgenda& a) {
  return {{"type", "agenda"}, {"id", a.id}, {"name", a.name}, {"description", a.description}};
}

// The analysis record of the page ("definition", "length", ...), as a set saves it.
SavedAnalysis given_analysis(const json& s) {
  SavedAnalysis a;
  // A text of blanks becomes none, so it cannot pass for a definition or a heading.
  auto trimmed = [&s](const char* key) -> std::optional<std::string> {
    std::string text = platform::trim(text_member(s, key));
    return text.empty() ? std::nullopt : std::optional(text);
  };
  a.definition = trimmed("definition");
  a.heading = trimmed("heading");
  a.length = text_or_default(s, "length", analysis::DEFAULT_LENGTH);
  a.tone = text_or_default(s, "tone", analysis::DEFAULT_TONE);
  a.operation = text_or_default(s, "operation", analysis::DEFAULT_OPERATION);
  // The page may send a limit as any number; a fraction is cut, and what is left of 0 is none.
  for (auto [key, field] : {std::pair{"max_tokens", &a.max_tokens}, std::pair{"max_chars", &a.max_chars}}) {
    auto it = s.find(key);
    // The test is made on the cut value: 1500.9 is stored as 1500, while 0.4 is cut to 0 and
    // leaves the field without a limit.
    if (it != s.end() && it->is_number() && static_cast<long long>(it->get<double>()) != 0) {
      *field = static_cast<long long>(it->get<double>());
    }
  }
  a.cached = nonempty_text(s, "cached");
  a.cached_at = nonempty_text(s, "cached_at");
  return a;
}

// A saved set reads a number as its text (0 is "no"), as the sets of the older tool wrote
// them; the rest is the generation's rule.
std::string saved_logo_choice(const json& value) {
  // The number 0 is handed on as the text "0" and 1 as "1"; booleans, texts and null go through
  // unchanged.
  return logo_override(value.is_number() ? json(value.dump()) : value);
}

// Each member of the per-document map `key` of the body, handed to `take` with the choices
// of its document.
template <typename Take>
void each_choice(const json& body, const char* key, std::map<std::string, SaveChoices>& documents,
                 Take take) {
  // The map is held in a local because items() only refers to its object, and a temporary would be
  // gone before the loop ran. documents[id] creates the record on first sight, even when `take`
  // then ignores the value; such a record holds plain defaults.
  const json map = object_member(body, key);
  for (const auto& [id, value] : map.items()) take(documents[id], value);
}

// Each map fills its own fields of the record, so the maps may come in any order and a document
// may appear in some and not in others. A document named in file_pages alone gets its pages and
// keeps the defaults for the rest, analysis_choice `kept` among them. A value of the wrong kind
// does not fail the save.
void read_document_choices(const json& body, std::map<std::string, SaveChoices>& documents) {
  each_choice(body, "file_freqs", documents, [](SaveChoices& c, const json& v) {
    if (v.is_object()) c.frequency = v;
  });
  each_choice(body, "file_pages", documents, [](SaveChoices& c, const json& v) {
    if (v.is_string()) c.pages = v;
  });
  each_choice(body, "file_sections", documents, [](SaveChoices& c, const json& v) {
    if (v.is_string()) c.section_heading = v;
  });
  each_choice(body, "file_mtimes", documents, [](SaveChoices& c, const json& v) { c.mtime = time_of(v); });
  each_choice(body, "file_sheet_selections", documents, [](SaveChoices& c, const json& v) {
    c.selected_sheets = conversion::_normalize_keep_sheets(v);
  });
  each_choice(body, "file_comments", documents, [](SaveChoices& c, const json& v) {
    if (v.is_string() && !v.get<std::string>().empty()) c.comment = v;
  });
  each_choice(body, "file_summary_only", documents,
              [](SaveChoices& c, const json& v) { c.summary_only = platform::truthy(v); });
  each_choice(body, "file_logo_on_pages", documents,
              [](SaveChoices& c, const json& v) { c.logo_on_pages = saved_logo_choice(v); });
  each_choice(body, "file_summaries", documents, [](SaveChoices& c, const json& v) {
    // A value that is no object, such as null or a text, clears the analysis just as {} does.
    // `kept` therefore remains only for a document whose id is not in this map.
    if (!v.is_object() || v.empty()) {
      c.analysis_choice = AnalysisChoice::cleared;
    } else {
      c.analysis_choice = AnalysisChoice::given;
      c.analysis = given_analysis(v);
    }
  });
}

std::vector<OrderedItem> read_item_order(const json& body) {
  std::vector<OrderedItem> order;
  auto it = body.find("item_order");
  // Without a list the order stays empty, which stands for every document in session order.
  if (it == body.end() || !it->is_array()) return order;
  for (const json& item : *it) {
    order.push_back({text_member(item, "type") == "agenda", text_member(item, "id"),
                     text_member(item, "name"), text_member(item, "description")});
  }
  return order;
}

}  // namespace

// Sets the nine members in place and leaves the others of `record` alone. A value of none is
// written as null rather than left out, so the members are there whatever the analysis holds.
void write_analysis_fields(const SavedAnalysis& a, json& record) {
  record["summary_definition"] = or_null(a.definition);
  record["summary_heading"] = or_null(a.heading);
  record["summary_length"] = a.length;
  record["summary_tone"] = a.tone;
  record["summary_operation"] = a.operation;
  record["summary_max_tokens"] = or_null(a.max_tokens);
  record["summary_max_chars"] = or_null(a.max_chars);
  record["summary_cached"] = or_null(a.cached);
  record["summary_cached_at"] = or_null(a.cached_at);
}

json default_frequency() { return {{"type", "monthly"}, {"months", json::array()}}; }

std::string SavedDocument::display_name() const {
  if (!original_name.empty()) return original_name;
  if (!name.empty()) return name;
  // The extension stays in the name: with both names empty, "/sets/a/budget.pdf" is shown as
  // "budget.pdf".
  return fs::path(path).filename().string();
}

bool SavedDocument::needs_conversion() const {
  // doc_type alone does not settle it, since an Excel document keeps its type after its path has
  // come to name a PDF. The extension is lowered first, so "budget.PDF" needs no conversion while
  // "budget.xlsx" does.
  return (doc_type == "Word" || doc_type == "Excel") &&
         platform::lower_text(fs::path(path).extension().string()) != ".pdf";
}

SavedSet read_saved_set(const json& entry) {
  SavedSet set;
  set.name = text_member(entry, "name");
  set.index_title = text_member(entry, "index_title", DEFAULT_SET_TITLE);
  set.title_config = object_member(entry, "title_config");
  set.options = object_member(entry, "options");
  set.watermark = text_member(entry, "watermark");
  set.publish_path = text_member(entry, "publish_path");
  set.filename_label = text_member(entry, "filename_label");
  set.no_index = truthy_member(entry, "no_index");
  set.no_summary = truthy_member(entry, "no_summary");
  set.analysis_only = truthy_member(entry, "analysis_only");
  set.saved_at = text_member(entry, "saved_at");
  set.folder = text_member(entry, "folder");
  auto files = entry.find("files");
  // An entry without a list of files is still a set, with its other fields read and no items.
  if (files == entry.end() || !files->is_array()) return set;
  for (const json& saved : *files) {
    if (!saved.is_object()) continue;
    // An item without a type is read as a document.
    if (text_member(saved, "type", "document") == "agenda") {
      set.files.emplace_back(read_saved_agenda(saved));
    } else {
      set.files.emplace_back(read_saved_document(saved));
    }
  }
  return set;
}

json saved_set_json(const SavedSet& set) {
  json files = json::array();
  for (const SavedItem& item : set.files) {
    if (const auto* document = std::get_if<SavedDocument>(&item)) {
      files.push_back(saved_document_json(*document));
    } else {
      // The variant has two alternatives, so what is not a document must be an agenda item. With a
      // third alternative, std::get would throw here.
      files.push_back(saved_agenda_json(std::get<SavedAgenda>(item)));
    }
  }
  return {{"name", set.name},
          {"index_title", set.index_title},
          {"title_config", set.title_config},
          {"watermark", set.watermark},
          {"options", set.options},
          {"publish_path", set.publish_path},
          {"filename_label", set.filename_label},
          {"no_index", set.no_index},
          {"no_summary", set.no_summary},
          {"analysis_only", set.analysis_only},
          {"saved_at", set.saved_at},
          {"folder", set.folder},
          {"files", std::move(files)}};
}

const SaveChoices& SaveSetRequest::choices(const std::string& id) const {
  // Static, because the function returns a reference that must outlive the call. The lookup uses
  // find, so asking for an unknown id adds nothing to the map. The shared record has
  // analysis_choice `kept`, so a document the body does not mention keeps its own analysis.
  static const SaveChoices none;
  auto it = documents.find(id);
  return it != documents.end() ? it->second : none;
}

SaveSetRequest read_save_set_request(const json& body) {
  SaveSetRequest r;
  r.token = platform::trim(json_text(body, "token"));
  r.name = platform::trim(json_text(body, "name"));
  if (auto title = nonempty_text(body, "index_title")) r.index_title = platform::trim(*title);
  // The page's records are treated more mildly than the texts around them: a title_config or
  // options of the wrong kind becomes {} and the save goes on.
  r.title_config = object_member(body, "title_config");
  r.watermark = platform::trim(json_text(body, "watermark"));
  r.options = object_member(body, "options");
  r.publish_path = platform::trim(json_text(body, "publish_path"));
  r.filename_label = platform::trim(json_text(body, "filename_label"));
  // The three flags are stored as sent. Here analysis_only neither sets no_index nor clears
  // no_summary, as read_report_choices does for a report, so the set gives back what the page had.
  r.no_index = truthy_member(body, "no_index");
  r.no_summary = truthy_member(body, "no_summary");
  r.analysis_only = truthy_member(body, "analysis_only");
  r.item_order = read_item_order(body);
  read_document_choices(body, r.documents);
  return r;
}

}  // namespace quillmark::service
