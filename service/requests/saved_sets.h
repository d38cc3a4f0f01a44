// Saved sets as typed records: the entry of the sets file (SavedSet, read by /load-set and
// written by /save-set) and what the page sends to save one (SaveSetRequest). These readers
// are the only code that reads a set's members by name; a member that is missing or of
// another kind takes its default here, in the member initialisers below.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/analysis_defaults.h"
#include "conversion/caches.h"
#include "service/http/json_text.h"

namespace quillmark::service {

// The title of a set saved without one.
inline constexpr const char* DEFAULT_SET_TITLE = "Board Report";

// The nine analysis fields of a saved document. A text that is empty is kept as none.
struct SavedAnalysis {
  std::optional<std::string> definition;
  std::optional<std::string> heading;
  std::string length = analysis::DEFAULT_LENGTH;
  std::string tone = analysis::DEFAULT_TONE;
  std::string operation = analysis::DEFAULT_OPERATION;
  std::optional<long long> max_tokens;  // never 0
  std::optional<long long> max_chars;   // never 0
  std::optional<std::string> cached;
  std::optional<std::string> cached_at;
};

// Writes the nine fields into `record` as the sets file and a loaded set's items name them
// ("summary_definition" to "summary_cached_at"; none is null).
void write_analysis_fields(const SavedAnalysis& analysis, json& record);

// The period a document is shown for when the set names none: every month.
json default_frequency();

// A document of a saved set.
struct SavedDocument {
  std::string doc_type = "PDF";
  std::string original_name;
  std::string name;
  std::string path;                      // its source, or its copy in the set's folder
  std::optional<std::string> title;      // none: the display name's stem
  json frequency = default_frequency();  // the page's period record, an object
  bool summary_only = false;
  std::string logo_on_pages = "default";
  std::string pages;
  std::string section_heading;
  std::optional<double> original_mtime;
  std::vector<std::string> sheets;
  conversion::SheetList selected_sheets;  // empty: the workbook's first sheet
  conversion::FitWidth fit_width = conversion::DEFAULT_FIT_WIDTH;
  std::optional<std::string> comment;
  SavedAnalysis analysis;
  json conversion_cache = nullptr;  // the fingerprinted PDF of a Word or Excel source, or null

  // What the set shows the document as: its original name, else its name, else the file
  // name of its path.
  std::string display_name() const;
  // A Word or Excel document whose saved path is its source, not a PDF copy.
  bool needs_conversion() const;
};

struct SavedAgenda {
  std::string id;  // may be empty in a set of the older tool
  std::string name;
  std::string description;
};

using SavedItem = std::variant<SavedDocument, SavedAgenda>;

// An entry of the sets file.
struct SavedSet {
  std::string name;
  std::string index_title = DEFAULT_SET_TITLE;
  json title_config = json::object();  // the page's records, kept as the page sent them
  json options = json::object();
  std::string watermark;
  std::string publish_path;
  std::string filename_label;
  bool no_index = false;
  bool no_summary = false;
  bool analysis_only = false;
  std::string saved_at;
  std::string folder;
  std::vector<SavedItem> files;  // in report order; entries that are no object are left out
};

SavedSet read_saved_set(const json& entry);
json saved_set_json(const SavedSet& set);

// How a /save-set body speaks of one document's analysis.
enum class AnalysisChoice {
  kept,     // not at all: the session record's own analysis is saved
  cleared,  // null or {}: saved empty, with the record's limits
  given,    // a record: saved as given
};

// What the page sends of one document when it saves a set (its members of the body's
// per-document maps, `file_freqs` to `file_logo_on_pages`).
struct SaveChoices {
  json frequency = default_frequency();
  std::string pages;
  std::string section_heading;
  std::optional<double> mtime;  // the page's time for the file, used when the record has none
  conversion::SheetList selected_sheets;
  std::optional<std::string> comment;
  bool summary_only = false;
  std::string logo_on_pages = "default";
  AnalysisChoice analysis_choice = AnalysisChoice::kept;
  SavedAnalysis analysis;  // when given
};

// An entry of the body's `item_order`.
struct OrderedItem {
  bool agenda = false;
  std::string id;
  std::string name;         // agenda items
  std::string description;  // agenda items
};

// A /save-set body. Throws HttpError 400 for a text member of another kind.
struct SaveSetRequest {
  std::string token;
  std::string name;
  std::string index_title = DEFAULT_SET_TITLE;
  json title_config = json::object();
  std::string watermark;
  json options = json::object();
  std::string publish_path;
  std::string filename_label;
  bool no_index = false;
  bool no_summary = false;
  bool analysis_only = false;
  std::vector<OrderedItem> item_order;  // empty: every document in session order

  // The choices sent for a document; the defaults for one the body says nothing of.
  const SaveChoices& choices(const std::string& id) const;
  std::map<std::string, SaveChoices> documents;
};

SaveSetRequest read_save_set_request(const json& body);

}  // namespace quillmark::service
