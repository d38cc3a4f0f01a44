/*
 * Turns an older set into the items of a loaded set. The .brs rows are filtered and classed first;
 * then each row in turn becomes an agenda entry, a title configuration or a document, until the
 * rows or the time run out. A document row leads to a .bre file, whose last row names the source
 * that the caller's hook turns into a PDF. Reading goes through one CSV parser and one path
 * resolver, and the outcome gathers in a single LegacyImport passed down by reference. A failure
 * in the .brs stops the import, while an unreadable .bre, a missing source or a failed conversion
 * costs just that document.
 */
#include "library/legacy_sets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <variant>

#include "conversion/caches.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::library {

namespace fs = std::filesystem;

namespace {

using Row = std::vector<std::string>;

// No set, data or title file of the older tool comes near this; a bigger file is not one.
constexpr uintmax_t MAX_LEGACY_FILE_BYTES = uintmax_t{16} << 20;

std::string lower(const std::string& text) { return platform::lower_text(text); }

// The fallback stands in for a column the row does not have. A cell that is present but empty
// comes back as "", so callers with a default must still cope with empty text.
std::string cell(const Row& row, size_t column, const std::string& fallback = "") {
  return column < row.size() ? row[column] : fallback;
}

// The file's rows; throws with the reason when it cannot be read.
std::vector<Row> read_rows(const fs::path& path) {
  std::error_code ec;
  // The size is checked before the file is loaded, so an oversized file never reaches memory. The
  // limit is inclusive: exactly 16 << 20 = 16777216 bytes still passes.
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw std::runtime_error(ec.message());
  if (size > MAX_LEGACY_FILE_BYTES) throw std::runtime_error("the file is too large to be a legacy set file");
  auto bytes = platform::read_file(path);
  // EIO stands in when errno is 0, so that the message still names an error and not success.
  if (!bytes) throw std::runtime_error(std::strerror(errno ? errno : EIO));
  return read_csv_rows(*bytes);
}

// The cells are joined with blanks before the search, so a marker split over two cells is found
// too: "Page" and "#1" give "page #1", which contains "page #". The words match anywhere in the
// row, title and path cells included.
bool is_placeholder_row(const Row& row) {
  std::string joined;
  for (size_t i = 0; i < row.size(); ++i) joined += (i ? " " : "") + row[i];
  joined = lower(joined);
  for (const char* word : {"page#", "page #", "page number", "spacer", "divider", "separator"}) {
    if (joined.find(word) != std::string::npos) return true;
  }
  return false;
}

// The whole trimmed text must be a number: " 42 " gives 42, while "", "4.5", "12abc" and a value
// too large for long long give nothing. errno is cleared first because strtoll sets it on overflow
// but does not reset it on success.
std::optional<long long> whole_number(const std::string& text) {
  const std::string t = platform::trim(text);
  if (t.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(t.c_str(), &end, 10);
  if (errno || *end != '\0') return std::nullopt;
  return value;
}

// Each "[ME <format>]" marker of the line becomes "{EOP}"; the last format found is kept.
std::string replace_markers(const std::string& line, std::string& format) {
  std::string out;
  size_t at = 0;
  while (at < line.size()) {
    size_t open = lower(line.substr(at)).find("[me");
    if (open == std::string::npos) break;
    open += at;
    // For "Flash [ME MM/YY]", open is 6, blank 9, text and format_at 10 and close 15, which gives
    // "Flash {EOP}" and the format "MM/YY".
    size_t blank = open + 3, text = blank;
    while (text < line.size() && std::isspace(static_cast<unsigned char>(line[text]))) ++text;
    // The format has at least one character: with a run of blanks just before "]", the
    // last blank is the format.
    size_t format_at = text == line.size() || line[text] != ']' ? text : text - 1;
    size_t close = format_at > blank ? line.find(']', format_at + 1) : std::string::npos;
    // At least one blank must follow "[ME", then a format and a "]". Otherwise, as in "[MEMO]" or
    // "[ME ]", the text up to and including "[ME" is copied as it stands and the search goes on
    // behind it, so the loop still advances.
    if (format_at <= blank || text == blank || close == std::string::npos) {
      out += line.substr(at, open + 3 - at);
      at = open + 3;
      continue;
    }
    out += line.substr(at, open - at) + "{EOP}";
    std::string found = platform::trim(line.substr(format_at, close - format_at));
    // A format made of blanks alone, as in "[ME  ]", still turns the marker into "{EOP}" but
    // leaves an earlier format in place.
    if (!found.empty()) format = found;
    at = close + 1;
  }
  return out + line.substr(std::min(at, line.size()));
}

// Builds the configuration from fixed column positions; absent columns take the defaults given
// here, so even a row without cells yields a usable title. One font family, size and style applies
// to every line.
json title_config_of(const Row& row, const std::string& my_docs) {
  std::vector<std::string> texts;
  std::string format;
  std::string title = cell(row, 3);
  // "~" separates the title's lines and blank lines are dropped: "Plant A~ ~Flash" gives two
  // lines. `format` is shared by the calls to replace_markers, so the last format in the whole
  // title wins.
  for (size_t from = 0;;) {
    size_t tilde = title.find('~', from);
    std::string line =
        platform::trim(title.substr(from, tilde == std::string::npos ? std::string::npos : tilde - from));
    if (!line.empty()) texts.push_back(replace_markers(line, format));
    if (tilde == std::string::npos) break;
    from = tilde + 1;
  }
  if (texts.empty()) texts.push_back("Board Report");

  const std::string family = platform::trim(cell(row, 4, "Arial"));
  const int size = legacy_font_size(cell(row, 5, "14"));
  // The style is a bit set: 1 is bold, 2 is italic, 3 is both. Text that is no whole number counts
  // as 0, plain.
  const long long style = whole_number(cell(row, 6, "0")).value_or(0);
  json lines = json::array();
  for (const auto& text : texts) {
    lines.push_back({{"text", text},
                     {"font_family", family},
                     {"font_size", size},
                     {"bold", (style & 1) != 0},
                     {"italic", (style & 2) != 0}});
  }
  std::string align = lower(platform::trim(cell(row, 9, "Center")));
  if (align != "left" && align != "right") align = "center";

  std::string logo;
  if (!platform::trim(cell(row, 23)).empty()) {
    fs::path path = legacy_path(cell(row, 23), my_docs, {});
    std::error_code ec;
    // A logo path is kept only if it names an existing regular file. Otherwise it stays empty, and
    // logo_pos below becomes "none" whatever the position flags say.
    if (fs::is_regular_file(path, ec)) logo = path.string();
  }
  // Only the first letter counts, so "True", "TRUE" and "t" are all set; an empty or absent cell
  // is not.
  auto flag = [&row](size_t column) {
    std::string text = platform::trim(cell(row, column, "False"));
    return !text.empty() && (text[0] == 't' || text[0] == 'T');
  };
  // The left flag wins when both are set; with neither, the logo is centred.
  std::string position = flag(24) ? "left" : flag(26) ? "right" : "center";
  // "5" is raised to 10, while "abc", "12.5" or an absent column gives 100.
  long long logo_size = std::max(10LL, whole_number(cell(row, 27, "100")).value_or(100));
  json config = {{"lines", lines},
                 {"align", align},
                 {"logo_path", logo},
                 {"logo_pos", logo.empty() ? "none" : position},
                 {"logo_size", logo_size}};
  if (!format.empty()) config["bop_eop_format"] = format;
  return config;
}

// Why a document could not be imported. `warning` starts with ": " because add_missing puts it
// straight after the quoted title; `reason` is stored in the item; `path` is empty when there is
// no file to show, and the title then serves as the name.
struct Problem {
  std::string warning;
  std::string reason;
  std::string path;
};

// The source named by the .bre file: its path and page selection, or the problem.
struct BreSource {
  fs::path source;
  std::string pages;
};

std::variant<BreSource, Problem> read_bre(const fs::path& bre, const std::string& my_docs) {
  std::error_code ec;
  if (!fs::exists(bre, ec))
    return Problem{": .bre file not found \u2014 " + bre.string(), ".bre file not found", ""};
  std::vector<Row> rows;
  try {
    rows = read_rows(bre);
  } catch (const std::exception& e) {
    return Problem{std::string(": cannot read .bre \u2014 ") + e.what(),
                   "Cannot read .bre: " + platform::first_characters(e.what(), 60), ""};
  }
  // The last row with cells is the one that counts, so trailing empty lines do no harm. The
  // pointer refers into `rows`, which must not change while it is in use.
  const Row* last = nullptr;
  for (const Row& row : rows) {
    if (!row.empty()) last = &row;
  }
  if (!last) return Problem{": .bre file is empty", ".bre file is empty", bre.string()};
  // The source path is in the third column, so a shorter row cannot be used; this check is what
  // makes the direct (*last)[2] below valid.
  if (last->size() < 3) return Problem{": .bre row has too few columns", "Malformed .bre file", bre.string()};
  std::string pages = platform::trim(cell(*last, 6, "All"));
  // "All", in any letter case, or an absent column becomes "", the value a fresh document item has
  // for its pages. A selection such as "1-3" is kept as written.
  if (lower(pages) == "all") pages.clear();
  return BreSource{legacy_path((*last)[2], my_docs, {}), pages};
}

// One used row of the .brs file.
struct BrsRow {
  enum class Kind { agenda, title, document } kind;
  Row cells;
};

std::vector<BrsRow> used_rows(const std::vector<Row>& rows) {
  std::vector<BrsRow> used;
  // The first row is skipped without being looked at; entries start at the second.
  for (size_t i = 1; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.size() < 2 || platform::trim(row[0]).empty() || is_placeholder_row(row)) continue;
    const std::string first = lower(platform::trim(row[0]));
    // Anything that is neither an agenda item nor a .brx reference counts as a document, and
    // import_document then takes its first cell as the path of a .bre file.
    auto kind = first == "agenda item"                    ? BrsRow::Kind::agenda
                : first.find(".brx") != std::string::npos ? BrsRow::Kind::title
                                                          : BrsRow::Kind::document;
    used.push_back({kind, row});
  }
  return used;
}

// This column may hold "True" or "False" in place of a heading; both count as no heading.
std::string section_heading(const Row& row) {
  std::string heading = platform::trim(cell(row, 4));
  const std::string lowered = lower(heading);
  return lowered == "false" || lowered == "true" ? "" : heading;
}

// Gives the item its full set of keys with neutral values, so that imported and missing documents
// have the same shape. import_document or add_missing then overwrites what it knows.
json document_item(const std::string& id, const std::string& title, const json& frequency,
                   const std::string& heading) {
  return {{"id", id},
          {"name", ""},
          {"original_name", ""},
          {"doc_type", "PDF"},
          {"title", title},
          {"path", ""},
          {"frequency", frequency},
          {"pages", ""},
          {"section_heading", heading},
          {"mtime", nullptr},
          {"sheets", json::array()},
          {"selected_sheets", json::array()},
          {"comment", nullptr},
          {"missing", false}};
}

// Records the failure in two places, the item and the warnings, but adds nothing to `documents`,
// as there is no PDF to hand over. A path ending in "b.docx" gives the name "b.docx".
void add_missing(LegacyImport& result, json item, const std::string& title, const Problem& problem) {
  const std::string name = problem.path.empty() ? title : fs::path(problem.path).filename().string();
  item["name"] = item["original_name"] = name;
  item["path"] = problem.path;
  item["missing"] = true;
  item["missing_reason"] = problem.reason;
  result.uploaded.push_back(std::move(item));
  result.warnings.push_back("\"" + title + "\"" + problem.warning);
}

void import_document(LegacyImport& result, const BrsRow& row, const fs::path& brs_dir,
                     const std::string& my_docs, const LegacyImportHooks& hooks) {
  const std::string title = platform::trim(cell(row.cells, 1));
  // The id is drawn before anything can fail, so a missing document has one as well.
  json item = document_item(hooks.new_id(), title, legacy_frequency(cell(row.cells, 2, "Monthly")),
                            section_heading(row.cells));
  auto bre = read_bre(legacy_path(row.cells[0], my_docs, brs_dir), my_docs);
  if (auto* problem = std::get_if<Problem>(&bre))
    return add_missing(result, std::move(item), title, *problem);
  const BreSource& source = std::get<BreSource>(bre);
  const std::string path = source.source.string();
  std::error_code ec;
  // load_pdf expects an existing source, so this is settled before the call and gets its own
  // reason.
  if (!fs::is_regular_file(source.source, ec)) {
    return add_missing(result, std::move(item), title,
                       {": source file not found \u2014 " + path, "Source file not found", path});
  }
  const std::string kind = legacy_doc_kind(source.source);
  ImportedDocument document{item["id"], source.source.filename().string(), kind, title, path, "", nullptr,
                            {}};
  try {
    // The item is filled in only after this call returns; a failed conversion therefore passes on
    // an item that still has its neutral values.
    LoadedSource loaded = hooks.load_pdf(source.source, kind);
    document.pdf = std::move(loaded.pdf);
    document.sheets = std::move(loaded.sheets);
  } catch (const std::exception& e) {
    return add_missing(result, std::move(item), title,
                       {": conversion failed \u2014 " + platform::first_characters(e.what(), 80),
                        "Conversion failed: " + platform::first_characters(e.what(), 60), path});
  }
  if (auto mtime = conversion::file_mtime(source.source)) document.mtime = *mtime;
  item["name"] = item["original_name"] = document.name;
  item["doc_type"] = kind;
  item["path"] = path;
  item["pages"] = source.pages;
  item["mtime"] = document.mtime;
  // A workbook comes in whole, so its selection is every sheet: a later save, cache or
  // refresh then asks for the PDF it already holds.
  item["sheets"] = item["selected_sheets"] = document.sheets;
  // An imported document adds one entry to each list, and the shared id ties the two together.
  result.uploaded.push_back(std::move(item));
  result.documents.push_back(std::move(document));
}

}  // namespace

// Reads in one pass over the UTF-8 bytes; that works because quote, comma and line ends are ASCII
// and never occur inside a longer character. A quote opens a quoted field only at the field's
// start, so 5" pipe keeps its quote, and text after a closing quote joins the field: "ab"c gives
// abc.
std::vector<Row> read_csv_rows(const std::string& bytes) {
  const std::string text = platform::decoded_utf8(bytes);
  std::vector<Row> rows;
  Row row;
  std::string field;
  // `at_start`: the next character begins a field; `begun`: the row has a cell.
  bool quoted = false, at_start = true, begun = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field.push_back(c);
      }
    } else if (c == '"' && at_start) {
      // Setting `begun` here makes a line holding just "" a row with one empty cell, not a row
      // without cells.
      quoted = begun = true;
      at_start = false;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      // The comma promises another cell, so "a," yields two cells, the second one empty.
      at_start = begun = true;
    } else if (c == '\n' || c == '\r') {
      // A CR LF pair is one line end; without this step it would add an empty row after each line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (begun) row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      at_start = true;
      begun = false;
    } else {
      field.push_back(c);
      at_start = false;
      begun = true;
    }
  }
  // Stores a last line that has no line end. After a final line end `begun` is false, so no extra
  // row appears.
  if (begun) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Spelling variants fold into one type, with letter case and outer blanks ignored. Monthly is also
// the fallback and carries an empty month list.
json legacy_frequency(const std::string& cell_text) {
  const std::string key = lower(platform::trim(cell_text));
  if (key == "quarterly") return {{"type", "quarterly"}, {"months", {3, 6, 9, 12}}};
  if (key == "semi-annual" || key == "semi annual" || key == "semiannual") {
    return {{"type", "semi_annual"}, {"months", {6, 12}}};
  }
  if (key == "annually" || key == "annual" || key == "yearly") return {{"type", "annually"}, {"months", {1}}};
  return {{"type", "monthly"}, {"months", json::array()}};
}

// The extension must match in full, ignoring letter case; any other extension, or none, gives
// "PDF". The result is also the kind passed to the load_pdf hook.
std::string legacy_doc_kind(const fs::path& source) {
  const std::string ext = lower(source.extension().string());
  for (const char* word : {".doc", ".dot", ".odt", ".rtf", ".txt", ".docx", ".dotx"}) {
    if (ext == word) return "Word";
  }
  for (const char* excel : {".csv", ".ods", ".xls", ".xlt", ".xlsx", ".xltx"}) {
    if (ext == excel) return "Excel";
  }
  return "PDF";
}

int legacy_font_size(const std::string& cell_text) {
  const std::string t = platform::trim(cell_text);
  char* end = nullptr;
  errno = 0;
  const double value = t.empty() ? NAN : std::strtod(t.c_str(), &end);
  // The empty test comes first because `end` is still null then. "12pt", "inf" and "1e999" all end
  // here with 14; of the accepted values, "12.5" gives 12, "13.5" gives 14 and "3" gives 6.
  if (t.empty() || errno || *end != '\0' || !std::isfinite(value)) return 14;
  // A title font beyond these bounds is no font size anyone set; clamping before the
  // conversion keeps a huge negative or positive number from overflowing int.
  const double rounded = std::nearbyint(std::clamp(value, 6.0, 1000.0));
  return static_cast<int>(rounded);
}

fs::path legacy_path(const std::string& cell_text, const std::string& my_docs, const fs::path& base_dir) {
  std::string text = platform::trim(cell_text);
  static const std::string PLACEHOLDER = "[My Documents]";
  if (!my_docs.empty()) {
    // The search resumes behind the inserted text, so a `my_docs` that itself contains the
    // placeholder cannot make the loop endless.
    for (size_t at = text.find(PLACEHOLDER); at != std::string::npos;
         at = text.find(PLACEHOLDER, at + my_docs.size())) {
      text.replace(at, PLACEHOLDER.size(), my_docs);
    }
  }
  // This follows the replacement so that backslashes in `my_docs` are converted as well: "[My
  // Documents]\Board\a.bre" with "/home/u/Docs" becomes "/home/u/Docs/Board/a.bre".
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  fs::path path(text);
  if (path.is_relative() && !base_dir.empty()) path = base_dir / path;
  // Normalising works on the text alone and does not consult the disk: "/sets/../data/a.bre"
  // becomes "/data/a.bre".
  return path.lexically_normal();
}

std::optional<json> read_brx(const fs::path& brx_path, const std::string& my_docs) {
  try {
    std::vector<Row> rows = read_rows(brx_path);
    if (rows.empty()) return std::nullopt;
    // Unlike in a .brs file, the first row already holds the data.
    return title_config_of(rows.front(), my_docs);
  } catch (const std::exception& e) {
    platform::diagnostic("import_brs", "cannot read .brx " + brx_path.string() + ": " + e.what());
    return std::nullopt;
  }
}

LegacyImport import_legacy_set(const fs::path& brs_path, const std::string& my_docs,
                               const LegacyImportHooks& hooks) {
  LegacyImport result;
  result.set_name = brs_path.stem().string();
  std::vector<BrsRow> rows;
  try {
    rows = used_rows(read_rows(brs_path));
  } catch (const std::exception& e) {
    throw LegacyReadError(e.what());
  }
  // The limit applies to used rows, after placeholders and blank ones are dropped: 500 pass, 501
  // are refused before any document is opened.
  if (rows.size() > MAX_LEGACY_SET_ROWS) {
    throw LegacyReadError("the set has " + std::to_string(rows.size()) + " rows, more than the " +
                          std::to_string(MAX_LEGACY_SET_ROWS) + " Quillmark imports from an older set");
  }
  // A steady clock keeps the limit independent of changes to the system time. It is checked
  // between rows, so a conversion already running is not cut short.
  const auto deadline = std::chrono::steady_clock::now() + hooks.time_limit;
  const fs::path brs_dir = brs_path.parent_path();
  const long long total = static_cast<long long>(rows.size());
  hooks.progress(0, total, "Starting import\u2026");
  long long number = 0;
  for (const BrsRow& row : rows) {
    if (std::chrono::steady_clock::now() > deadline) {
      // `number` still counts the rows already handled here: with 20 rows and 12 done, the warning
      // says 8 of 20. It must therefore be raised after this check.
      result.warnings.push_back(
          std::to_string(total - number) + " of " + std::to_string(total) +
          " rows were not imported: the import ran past its time limit of " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(hooks.time_limit).count()) + " s.");
      break;
    }
    // Raised before the branches so that rows skipped for an empty name or title still count
    // towards the progress.
    ++number;
    if (row.kind == BrsRow::Kind::agenda) {
      const std::string name = platform::trim(cell(row.cells, 1));
      if (name.empty()) continue;
      result.uploaded.push_back({{"type", "agenda"},
                                 {"id", hooks.new_id()},
                                 {"name", name},
                                 {"description", platform::trim(cell(row.cells, 10))}});
    } else if (row.kind == BrsRow::Kind::title) {
      hooks.progress(number, total, "Reading title definition\u2026");
      // A later readable title definition replaces an earlier one as a whole; an unreadable one
      // leaves the earlier in place.
      if (auto config = read_brx(legacy_path(row.cells[0], my_docs, brs_dir), my_docs))
        result.title_config = *config;
    } else {
      const std::string title = platform::trim(cell(row.cells, 1));
      if (title.empty()) continue;
      hooks.progress(number, total, title);
      import_document(result, row, brs_dir, my_docs, hooks);
    }
  }
  // Reports the final step even when the time limit ended the loop early.
  hooks.progress(total, total, "");
  return result;
}

}  // namespace quillmark::library
