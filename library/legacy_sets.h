// The set files of the older desktop tool: a .brs set (one row per agenda item, title
// definition or document), a .bre data file per document and an optional .brx title
// definition, all comma-separated text. The import reads them into the items of a loaded
// set; it writes nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmark::library {

using json = nlohmann::ordered_json;

// Comma-separated rows: optional double quotes around a field, "" inside one for a quote,
// line ends inside quotes kept. Undecodable bytes are U+FFFD; a byte order mark is
// dropped. An empty line is a row without cells.
std::vector<std::vector<std::string>> read_csv_rows(const std::string& bytes);

// The frequency record of a .brs frequency cell ("Quarterly", ...); monthly when unknown.
json legacy_frequency(const std::string& cell);

// "Word", "Excel" or "PDF" by the source's extension, as the older tool sorted them.
std::string legacy_doc_kind(const std::filesystem::path& source);

// A .brx font size cell: rounded halves to even, at least 6; 14 when no number.
int legacy_font_size(const std::string& cell);

// A path cell: "[My Documents]" replaced by `my_docs` when that is given, "\" taken as the
// separator, relative paths taken from `base_dir` (when given), normalised.
std::filesystem::path legacy_path(const std::string& cell, const std::string& my_docs,
                                  const std::filesystem::path& base_dir);

// The title_config of a .brx file's first row, or nothing when it cannot be read or has
// no row (the failure is written as an "[import_brs]" line).
std::optional<json> read_brx(const std::filesystem::path& brx_path, const std::string& my_docs);

// A document the import found and read, for the caller's session.
struct ImportedDocument {
  std::string id;
  std::string name;  // the source's file name
  std::string doc_type;
  std::string title;
  std::string path;
  std::string pdf;
  json mtime;                       // seconds, or null
  std::vector<std::string> sheets;  // a workbook's sheet names, all of them in its PDF
};

struct LegacyImport {
  std::string set_name;
  json uploaded = json::array();
  std::vector<ImportedDocument> documents;
  json warnings = json::array();
  json title_config = json::object();
};

// The .brs file cannot be read at all.
class LegacyReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The PDF form of a source, and for a workbook the names of the sheets it shows.
struct LoadedSource {
  std::string pdf;
  std::vector<std::string> sheets;
};

// The most rows of an older set that are imported: a board pack of the older tool had tens;
// a file of thousands is no set, and every row may mean a conversion.
inline constexpr size_t MAX_LEGACY_SET_ROWS = 500;
// How long one import may run; the rows not reached by then are reported, not imported.
inline constexpr std::chrono::minutes LEGACY_IMPORT_TIME_LIMIT{10};

struct LegacyImportHooks {
  // The PDF form of an existing source of the given kind; throws with the reason.
  std::function<LoadedSource(const std::filesystem::path& source, const std::string& doc_type)> load_pdf;
  // Progress: step of total, the item's name.
  std::function<void(long long step, long long total, const std::string& name)> progress;
  // A fresh unique id.
  std::function<std::string()> new_id;
  // The import's time limit (LEGACY_IMPORT_TIME_LIMIT unless a test shortens it).
  std::chrono::milliseconds time_limit = LEGACY_IMPORT_TIME_LIMIT;
};

// Reads the set and every document it names; one document's failure becomes a missing
// item and a warning. Throws LegacyReadError when the .brs cannot be read or has more than
// MAX_LEGACY_SET_ROWS rows. Rows not reached within the hooks' time limit are one warning.
LegacyImport import_legacy_set(const std::filesystem::path& brs_path, const std::string& my_docs,
                               const LegacyImportHooks& hooks);

}  // namespace quillmark::library
