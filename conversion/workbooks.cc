/*
 * Lists the sheet names of a zip-based workbook, and makes temporary copies cut to chosen sheets
 * or set to print one page wide, by editing the XML parts directly. A cut finds the workbook part
 * through the package relationships, measures the kept sheets, edits the workbook, its
 * relationships and its sheets in memory, then follows the remaining relationships to learn which
 * parts to write. The source is opened read-only. Helpers report failure by throwing; the public
 * functions catch that, log a warning and return an empty list or the source path.
 */
#include "conversion/workbooks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include <zip.h>
#include <pugixml.hpp>

#include "conversion/doc_types.h"
#include "conversion/temp_names.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quillmark::conversion {

namespace fs = std::filesystem;

namespace {

// Workbooks come from users and the internet: every part read is bounded, so a zip bomb
// or a package of a million parts fails instead of eating the machine.
constexpr zip_uint64_t MAX_XML_PART = 128u << 20;
constexpr zip_int64_t MAX_PARTS = 50000;

const char* CALC_CHAIN_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain";

// A zip package opened read-only, from a file or from memory.
class Package {
 public:
  static Package from_file(const fs::path& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) throw std::runtime_error(zip_message(err) + ": " + path.string());
    return Package(z);
  }
  static Package from_bytes(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The buffer is neither copied nor freed by libzip (the 0 argument), so `bytes` must outlive
    // the returned Package.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (src == nullptr) throw std::runtime_error(zip_error_strerror(&error));
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (z == nullptr) {
      // A failed open leaves the source with the caller, so it is freed here; after a successful
      // open the archive owns it.
      zip_source_free(src);
      std::string message = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw std::runtime_error(message);
    }
    return Package(z);
  }

  zip_t* get() const { return zip_.get(); }

  std::vector<std::string> names() const {
    zip_int64_t n = zip_get_num_entries(get(), 0);
    if (n > MAX_PARTS) throw std::runtime_error("too many parts in the workbook");
    std::vector<std::string> out;
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(get(), static_cast<zip_uint64_t>(i), 0);
      // An unreadable name becomes an empty string instead of being skipped, so that a position in
      // this list remains the entry's index in the archive. write_package copies entries by that
      // index.
      out.emplace_back(name ? name : "");
    }
    return out;
  }

  bool has(const std::string& name) const { return zip_name_locate(get(), name.c_str(), 0) >= 0; }

  // The part's bytes, read to at most MAX_XML_PART whatever its header claims.
  std::string read(const std::string& name) const {
    zip_file_t* f = zip_fopen(get(), name.c_str(), 0);
    if (f == nullptr) throw std::runtime_error("missing part " + name);
    std::string out;
    char buf[65536];
    zip_int64_t got;
    // The size is tested after each chunk, so the string can pass the limit by at most one 64 KiB
    // buffer before the read is given up.
    while ((got = zip_fread(f, buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<size_t>(got));
      if (out.size() > MAX_XML_PART) {
        zip_fclose(f);
        throw std::runtime_error("part too large: " + name);
      }
    }
    zip_fclose(f);
    // zip_fread gives 0 at the end of the part and a negative number on an error, so a damaged
    // part throws instead of passing as a short one.
    if (got < 0) throw std::runtime_error("cannot read part " + name);
    return out;
  }

 private:
  // The archive is released with zip_discard, not zip_close, as there is nothing to write back to
  // a package opened for reading.
  explicit Package(zip_t* z) : zip_(z, &zip_discard) {}
  static std::string zip_message(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string out = zip_error_strerror(&e);
    zip_error_fini(&e);
    return out;
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip_;
};

// Element and attribute names without their namespace prefix: writers differ in prefixes.
std::string local(const char* name) {
  std::string n(name);
  auto colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}
// The prefix with its colon, "x:" for "x:row" and "" for "row", so that putting it before a new
// element's name places that element in the same namespace as its neighbour.
std::string prefix_of(const pugi::xml_node& node) {
  std::string n(node.name());
  auto colon = n.find(':');
  return colon == std::string::npos ? "" : n.substr(0, colon + 1);
}
// Gives the first match or a null node. pugixml lets a null node be searched and read like an
// empty one, so lookups can be nested, as in child(child(root, "sheetData"), "row"), without a
// test at each level.
pugi::xml_node child(const pugi::xml_node& node, const char* name) {
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && local(c.name()) == name) return c;
  }
  return {};
}
// The matches are collected before they are returned, so a caller can remove nodes from the tree
// while looping over the result.
std::vector<pugi::xml_node> children(const pugi::xml_node& node, const char* name) {
  std::vector<pugi::xml_node> out;
  for (auto c : node.children()) {
    if (c.type() == pugi::node_element && local(c.name()) == name) out.push_back(c);
  }
  return out;
}
// The relationship id of a <sheet>: r:id under whatever prefix the writer chose.
std::string relationship_id(const pugi::xml_node& sheet) {
  for (auto a : sheet.attributes()) {
    std::string n(a.name());
    // The colon is part of the test, which is what keeps the plain `sheetId` attribute from being
    // taken for the relationship id.
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ":id") == 0) return a.value();
  }
  return "";
}

void parse(pugi::xml_document& doc, const std::string& text, const std::string& part) {
  // The two extra flags protect the round trip through to_text: the XML declaration is kept, and a
  // text made of blanks alone survives when it is its element's sole content, as in a cell holding
  // one space.
  auto result = doc.load_buffer(text.data(), text.size(),
                                pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single);
  if (!result) throw std::runtime_error(part + ": " + result.description());
}

std::string to_text(const pugi::xml_document& doc) {
  std::ostringstream out;
  // Raw format adds no line breaks or indentation, which could otherwise end up as text between
  // elements.
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

std::string folder_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}
std::string rels_of(const std::string& part) {
  auto slash = part.rfind('/');
  std::string base = slash == std::string::npos ? part : part.substr(slash + 1);
  // Relationships of a part live beside it in a `_rels` folder: "xl/workbook.xml" has
  // "xl/_rels/workbook.xml.rels".
  return folder_of(part) + "_rels/" + base + ".rels";
}
// A relationship target as a part name, resolved against the source part's folder.
std::string resolve(const std::string& source_part, const std::string& target) {
  std::string joined =
      !target.empty() && target[0] == '/' ? target.substr(1) : folder_of(source_part) + target;
  std::vector<std::string> segments;
  std::stringstream in(joined);
  std::string seg;
  while (std::getline(in, seg, '/')) {
    // From "xl/worksheets/sheet1.xml", the target "../drawings/drawing1.xml" becomes
    // "xl/drawings/drawing1.xml". A ".." at the root is dropped, so the result cannot climb out of
    // the package. Names come out without a leading slash, as the zip directory stores them.
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

// The internal relationships of a part: (id, type, target part).
struct Relationship {
  // A handle into the parsed relationships document, valid while that document lives; cut_workbook
  // uses it to remove the entry.
  pugi::xml_node node;
  std::string id, type, target;
};
std::vector<Relationship> relationships(const pugi::xml_document& rels, const std::string& source_part) {
  std::vector<Relationship> out;
  for (auto r : children(rels.document_element(), "Relationship")) {
    // An external target is an address outside the package, so resolving it as a part name would
    // be meaningless.
    if (std::string(r.attribute("TargetMode").value()) == "External") continue;
    out.push_back({r, r.attribute("Id").value(), r.attribute("Type").value(),
                   resolve(source_part, r.attribute("Target").value())});
  }
  return out;
}

std::string workbook_part(const Package& pkg) {
  if (pkg.has("_rels/.rels")) {
    pugi::xml_document rels;
    parse(rels, pkg.read("_rels/.rels"), "_rels/.rels");
    for (const auto& r : relationships(rels, "")) {
      // The last 15 characters are compared, not the whole type, because the transitional and
      // strict forms of the format use different namespaces before the same ending.
      if (r.type.size() >= 15 && r.type.compare(r.type.size() - 15, 15, "/officeDocument") == 0)
        return r.target;
    }
  }
  // The conventional location, used when the root relationships are absent or name no workbook.
  return "xl/workbook.xml";
}

SheetList sheet_names(const Package& pkg) {
  std::string part = workbook_part(pkg);
  pugi::xml_document wb;
  parse(wb, pkg.read(part), part);
  SheetList out;
  // Names come in workbook order. A workbook without a <sheets> element gives an empty list, not
  // an error.
  for (auto s : children(child(wb.document_element(), "sheets"), "sheet"))
    out.emplace_back(s.attribute("name").value());
  return out;
}

}  // namespace

// An empty list means an unsupported extension, a workbook that could not be read or one that
// lists no sheets; the warning in the diagnostics marks the second case.
SheetList _get_excel_sheet_names(const fs::path& src_path) {
  if (!_EXCEL_SHEET_EXTS.count(lower_ext(src_path.string()))) return {};
  try {
    return sheet_names(Package::from_file(src_path));
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("_get_excel_sheet_names: ") + e.what());
    return {};
  }
}

SheetList _get_excel_sheet_names_from_bytes(const std::string& raw_bytes, const std::string& filename) {
  // Bytes carry no name of their own, so the given file name decides whether they are opened at
  // all.
  if (!_EXCEL_SHEET_EXTS.count(lower_ext(filename))) return {};
  try {
    return sheet_names(Package::from_bytes(raw_bytes));
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("_get_excel_sheet_names_from_bytes: ") + e.what());
    return {};
  }
}

namespace {

// Whether a defined name's formula refers to the sheet (as Name! or 'Quoted name'!).
bool refers_to_sheet(const std::string& formula, const std::string& sheet) {
  std::string quoted = "'";
  // Inside a quoted sheet name an apostrophe is doubled: the sheet Bob's is looked for as
  // 'Bob''s'!.
  for (char c : sheet) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  quoted += "'!";
  if (formula.find(quoted) != std::string::npos) return true;
  std::string plain = sheet + "!";
  for (size_t at = formula.find(plain); at != std::string::npos; at = formula.find(plain, at + 1)) {
    if (at == 0) return true;
    unsigned char before = static_cast<unsigned char>(formula[at - 1]);
    // The character before the match must not belong to a longer name: for the sheet Data,
    // "SUM(Data!A1)" matches and "MyData!A1" does not. Bytes from 0x80 up are parts of non-ASCII
    // characters in UTF-8 and count as name characters.
    if (!std::isalnum(before) && before != '_' && before != '.' && before != '\'' && before < 0x80)
      return true;
  }
  return false;
}

// Replaces every formula of a worksheet by the value last stored with it.
void formulas_to_values(pugi::xml_document& sheet) {
  for (auto row : children(child(sheet.document_element(), "sheetData"), "row")) {
    for (auto cell : children(row, "c")) {
      auto formula = child(cell, "f");
      if (!formula) continue;
      // The formula goes even when no value was stored with it; it could point at a sheet that is
      // being cut out. Numbers, booleans and errors need nothing more, as their `v` and `t`
      // already read as a constant.
      cell.remove_child(formula);
      auto value = child(cell, "v");
      std::string type = cell.attribute("t").value();
      if (!value) {
        // With neither formula nor value the cell is empty, and a type left on it would describe
        // nothing.
        cell.remove_attribute("t");
      } else if (type == "str") {
        // A formula's text result: as a plain cell it is an inline string.
        std::string text = value.text().get();
        cell.remove_child(value);
        cell.attribute("t").set_value("inlineStr");
        std::string p = prefix_of(cell);
        auto t = cell.append_child((p + "is").c_str()).append_child((p + "t").c_str());
        // Without this, a reader may strip blanks at the start and end of the text.
        t.append_attribute("xml:space") = "preserve";
        t.text().set(text.c_str());
      }
    }
  }
}

// Page geometry in points.
constexpr double POINTS_PER_INCH = 72.0;
constexpr double DEFAULT_COLUMN_CHARS = 8.43;  // Excel's width when a sheet names none
constexpr double DEFAULT_ROW_POINTS = 15.0;

// A column width in characters of the default font as it prints: seven pixels a character
// and five of padding, at 96 pixels an inch.
double column_points(double chars) { return (chars * 7.0 + 5.0) * 0.75; }

// "AD200" -> (30, 200); (0, 0) for a reference that is not one.
std::pair<long, long> cell_position(const std::string& ref) {
  long column = 0, row = 0;
  size_t i = 0;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    // Letters are digits in base 26 with A as 1: for "AD", A gives 1, then 1 * 26 + 4 = 30.
    column = column * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    // Tested after each letter, so a long run of letters cannot overflow. The limit, Excel's last
    // column, also bounds the vector measure_sheet sizes from the result; rows are capped in the
    // same way below.
    if (column > 16384) return {0, 0};
  }
  for (; i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])); ++i) {
    row = row * 10 + (ref[i] - '0');
    if (row > 1048576) return {0, 0};
  }
  return i == ref.size() ? std::pair<long, long>{column, row} : std::pair<long, long>{0, 0};
}

double number_attribute(const pugi::xml_node& node, const char* name, double fallback) {
  const pugi::xml_attribute a = node.attribute(name);
  if (!a) return fallback;
  const double value = a.as_double(fallback);
  // Negative, infinite and not-a-number values are treated like a missing attribute, so the sums
  // in measure_sheet stay free of them.
  return std::isfinite(value) && value >= 0 ? value : fallback;
}

// The extent of a worksheet's cells that hold something, and of the printable width of its
// page, all in points.
struct SheetExtent {
  double width = 0, height = 0;
  double printable_width = 0;
};

SheetExtent measure_sheet(const pugi::xml_document& sheet) {
  const pugi::xml_node root = sheet.document_element();
  long last_column = 0, last_row = 0;
  std::map<long, double> row_heights;
  for (auto row : children(child(root, "sheetData"), "row")) {
    for (auto cell : children(row, "c")) {
      // A cell that carries formatting alone does not count; otherwise a styled but empty column
      // far to the right would make the sheet look wide.
      if (!child(cell, "v") && !child(cell, "is") && !child(cell, "f")) continue;
      const auto [column, row_number] = cell_position(cell.attribute("r").value());
      last_column = std::max(last_column, column);
      last_row = std::max(last_row, row_number);
    }
    if (row.attribute("ht")) row_heights[row.attribute("r").as_int(0)] = number_attribute(row, "ht", 0);
  }
  const pugi::xml_node format = child(root, "sheetFormatPr");
  const double default_chars = number_attribute(format, "defaultColWidth", DEFAULT_COLUMN_CHARS);
  const double default_row = number_attribute(format, "defaultRowHeight", DEFAULT_ROW_POINTS);
  // One width for each column up to the last used one, starting at the sheet's default; the <col>
  // ranges below overwrite their part.
  std::vector<double> column_chars(static_cast<size_t>(last_column), default_chars);
  for (auto col : children(child(root, "cols"), "col")) {
    // Clamped before the conversion: a hostile "1e300" has no long value at all.
    const long first = static_cast<long>(std::clamp(number_attribute(col, "min", 1), 1.0, 16384.0));
    const long last =
        std::min(last_column, static_cast<long>(std::clamp(number_attribute(col, "max", 0), 0.0, 16384.0)));
    const bool hidden = col.attribute("hidden").as_bool(false);
    // `first` is at least 1 and `last` at most last_column, so the index stays inside the vector.
    // An absent `max` reads as 0 and the loop does not run. A hidden column is marked -1 and adds
    // no width in the sum.
    for (long c = first; c <= last; ++c)
      column_chars[static_cast<size_t>(c - 1)] = hidden ? -1 : number_attribute(col, "width", default_chars);
  }
  SheetExtent extent;
  for (double chars : column_chars) extent.width += chars < 0 ? 0 : column_points(chars);
  // Rows start at the default height and those with their own are corrected by the difference: 10
  // rows of 15 points with one of 40 give 150 + 25 = 175. Rows below the last used one are
  // ignored.
  extent.height = default_row * static_cast<double>(last_row);
  for (const auto& [row, height] : row_heights) {
    if (row >= 1 && row <= last_row) extent.height += height - default_row;
  }

  const pugi::xml_node setup = child(root, "pageSetup");
  // Paper size 9 is A4; Letter otherwise, the size of the other common codes' width too.
  const bool a4 = setup.attribute("paperSize").as_int(1) == 9;
  double page_width = a4 ? 595.0 : 612.0, page_height = a4 ? 842.0 : 792.0;
  if (std::string(setup.attribute("orientation").value()) == "landscape") std::swap(page_width, page_height);
  const pugi::xml_node margins = child(root, "pageMargins");
  // Portrait Letter with default margins leaves 612 - 1.4 * 72 = 511.2 points. Ten default
  // columns, about 480 points, fit on that; eleven, about 528, do not.
  extent.printable_width =
      page_width -
      (number_attribute(margins, "left", 0.7) + number_attribute(margins, "right", 0.7)) * POINTS_PER_INCH;
  return extent;
}

bool should_fit(const SheetExtent& extent, FitWidth fit) {
  // A sheet with no measured width is left alone even when every sheet is to be fitted.
  if (fit == FitWidth::every_sheet) return extent.width > 0;
  return fit == FitWidth::wide_sheets && extent.width > extent.printable_width;
}

// Elements a worksheet lists after its page set-up, in the order the schema fixes.
const std::set<std::string> AFTER_PAGE_SETUP = {
    "headerFooter", "rowBreaks", "colBreaks",       "customProperties", "cellWatches", "ignoredErrors",
    "smartTags",    "drawing",   "legacyDrawing",   "legacyDrawingHF",  "drawingHF",   "picture",
    "oleObjects",   "controls",  "webPublishItems", "tableParts",       "extLst"};

pugi::xml_node page_setup_of(pugi::xml_node root) {
  if (pugi::xml_node setup = child(root, "pageSetup")) return setup;
  const std::string name = prefix_of(root) + "pageSetup";
  for (auto c : root.children()) {
    // The new element goes before the first one that must follow it, since a worksheet's children
    // have a fixed order and Excel can reject a file that breaks it.
    if (c.type() == pugi::node_element && AFTER_PAGE_SETUP.count(local(c.name())))
      return root.insert_child_before(name.c_str(), c);
  }
  return root.append_child(name.c_str());
}

void set_attribute(pugi::xml_node node, const char* name, const char* value) {
  pugi::xml_attribute a = node.attribute(name);
  if (!a) a = node.append_attribute(name);
  a.set_value(value);
}

// One page wide and as many tall as needed: fitToPage in the sheet's properties (its first
// element) turns the page set-up's fitToWidth and fitToHeight (0, no limit) on.
void fit_to_page_width(pugi::xml_document& sheet, const SheetExtent& extent) {
  pugi::xml_node root = sheet.document_element();
  const std::string p = prefix_of(root);
  pugi::xml_node properties = child(root, "sheetPr");
  if (!properties) properties = root.prepend_child((p + "sheetPr").c_str());
  pugi::xml_node setup_properties = child(properties, "pageSetUpPr");
  // Appended at the end because pageSetUpPr is the last child the schema allows in sheetPr.
  if (!setup_properties) setup_properties = properties.append_child((p + "pageSetUpPr").c_str());
  set_attribute(setup_properties, "fitToPage", "1");
  pugi::xml_node setup = page_setup_of(root);
  set_attribute(setup, "fitToWidth", "1");
  set_attribute(setup, "fitToHeight", "0");
  // A fixed print scale competes with fitting to a page width, so it is taken away.
  setup.remove_attribute("scale");
  // A sheet wider than tall is turned, which lets it shrink less to reach one page width. Other
  // sheets keep the orientation they had.
  if (extent.width > extent.height) set_attribute(setup, "orientation", "landscape");
  // A manual column break would split the sheet across pages side by side, against the single page
  // width asked for.
  if (pugi::xml_node breaks = child(root, "colBreaks")) root.remove_child(breaks);
}

// What write_package needs to know. New content for a part takes effect when the part is also in
// kept_parts; the content types part is the exception and is written regardless.
struct TrimPlan {
  std::map<std::string, std::string> replaced;  // part name -> new content
  std::set<std::string> kept_parts;
};

// Drops the unkept sheets from workbook.xml and its relationships; gives the worksheet parts
// kept.
std::vector<std::string> cut_workbook(const Package& pkg, const std::string& wb_part, pugi::xml_document& wb,
                                      pugi::xml_document& wb_rels, const std::vector<bool>& keep) {
  auto sheets_node = child(wb.document_element(), "sheets");
  auto sheet_nodes = children(sheets_node, "sheet");
  auto rels = relationships(wb_rels, wb_part);
  std::map<std::string, Relationship> by_id;
  for (const auto& r : rels) by_id[r.id] = r;

  std::vector<std::string> removed_names, kept_sheet_parts;
  std::map<int, int> new_index;
  int next = 0;
  for (size_t i = 0; i < sheet_nodes.size(); ++i) {
    auto rel = by_id.find(relationship_id(sheet_nodes[i]));
    if (keep[i]) {
      // Maps old sheet positions to new ones: keeping the first and third of three gives 0 -> 0
      // and 2 -> 1. `keep` must have one entry for each <sheet>, in the same order.
      new_index[static_cast<int>(i)] = next++;
      if (rel != by_id.end()) kept_sheet_parts.push_back(rel->second.target);
      continue;
    }
    removed_names.emplace_back(sheet_nodes[i].attribute("name").value());
    // Removing the relationship is what later makes the sheet's part, and whatever it alone leads
    // to, unreachable.
    if (rel != by_id.end()) wb_rels.document_element().remove_child(rel->second.node);
    sheets_node.remove_child(sheet_nodes[i]);
  }
  // The calculation chain lists cells of every sheet; with no formula left it has no use.
  for (const auto& r : rels) {
    if (r.type == CALC_CHAIN_TYPE) wb_rels.document_element().remove_child(r.node);
  }

  if (auto names = child(wb.document_element(), "definedNames")) {
    for (auto dn : children(names, "definedName")) {
      auto local_id = dn.attribute("localSheetId");
      bool drop = false;
      if (local_id) {
        auto it = new_index.find(local_id.as_int(-1));
        drop = it == new_index.end();
        // localSheetId is a position in the sheet list, not an id, so it must follow the shift:
        // with the second of three sheets gone, 2 becomes 1. A name local to a removed sheet is
        // dropped.
        if (!drop) local_id.set_value(it->second);
      }
      // Names of workbook scope, and those local to a kept sheet, go as well when their formula
      // mentions a removed sheet.
      for (const auto& gone : removed_names) drop = drop || refers_to_sheet(dn.text().get(), gone);
      if (drop) names.remove_child(dn);
    }
    if (!child(names, "definedName")) wb.document_element().remove_child(names);
  }
  for (auto view : children(child(wb.document_element(), "bookViews"), "workbookView")) {
    // Both attributes are positions in the old sheet list and could point past the end of the
    // shorter one; without them the first sheet is taken.
    view.remove_attribute("activeTab");
    view.remove_attribute("firstSheet");
  }
  (void)pkg;
  return kept_sheet_parts;
}

// Every part still reachable from the package root through internal relationships.
std::set<std::string> reachable_parts(const Package& pkg,
                                      const std::map<std::string, std::string>& replaced) {
  std::set<std::string> seen;
  // The empty name stands for the package itself, whose relationships are in "_rels/.rels".
  std::deque<std::string> queue = {""};
  while (!queue.empty()) {
    std::string part = queue.front();
    queue.pop_front();
    std::string rels_name = part.empty() ? "_rels/.rels" : rels_of(part);
    auto it = replaced.find(rels_name);
    if (it == replaced.end() && !pkg.has(rels_name)) continue;
    seen.insert(rels_name);
    pugi::xml_document rels;
    // Edited relationships take precedence over the stored ones; read from the package instead,
    // they would still lead to the removed sheets.
    parse(rels, it != replaced.end() ? it->second : pkg.read(rels_name), rels_name);
    for (const auto& r : relationships(rels, part)) {
      // Queued on first sight alone, so parts that point at each other do not loop for ever.
      if (seen.insert(r.target).second) queue.push_back(r.target);
    }
  }
  return seen;
}

void drop_content_types(pugi::xml_document& types, const std::set<std::string>& kept) {
  for (auto o : children(types.document_element(), "Override")) {
    std::string part = o.attribute("PartName").value();
    // Part names here start with a slash, those in the kept set do not. Entries that give a type
    // by file extension are not overrides and stay.
    if (!part.empty() && part[0] == '/') part.erase(0, 1);
    if (!kept.count(part)) types.document_element().remove_child(o);
  }
}

void write_package(const Package& pkg, const std::vector<std::string>& order, const TrimPlan& plan,
                   const fs::path& out_path) {
  int err = 0;
  zip_t* out = zip_open(out_path.c_str(), ZIP_TRUNCATE, &err);
  if (out == nullptr) throw std::runtime_error("cannot write " + out_path.string());
  try {
    for (zip_uint64_t i = 0; i < order.size(); ++i) {
      // `i` is used as the entry's index in the source archive too, so `order` must be the
      // unaltered list from Package::names().
      const std::string& name = order[i];
      // No relationship points at the content types part, so it is never in the reachable set and
      // has to be let through by name.
      if (!plan.kept_parts.count(name) && name != "[Content_Types].xml") continue;
      auto it = plan.replaced.find(name);
      zip_source_t* src = it != plan.replaced.end()
                              ? zip_source_buffer(out, it->second.data(), it->second.size(), 0)
                              // Untouched parts go across still compressed: never inflated.
                              : zip_source_zip(out, pkg.get(), i, ZIP_FL_COMPRESSED, 0, -1);
      if (src == nullptr || zip_file_add(out, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
        // After a successful add the archive owns the source; it is freed here because the add
        // failed.
        if (src) zip_source_free(src);
        throw std::runtime_error(std::string("cannot copy part ") + name + ": " + zip_strerror(out));
      }
    }
    // libzip reads the sources during this call, not when they are added. The strings in `plan`
    // and the source package must therefore still be alive here.
    if (zip_close(out) != 0)
      throw std::runtime_error(std::string("cannot write workbook: ") + zip_strerror(out));
  } catch (...) {
    // A failed zip_close leaves the archive open, so this path releases it as well.
    zip_discard(out);
    throw;
  }
}

// The worksheet parts of the sheets in workbook order ("" for a sheet without one).
std::vector<std::string> sheet_parts(const std::string& wb_part,
                                     const std::vector<pugi::xml_node>& sheet_nodes,
                                     const pugi::xml_document& wb_rels) {
  std::map<std::string, std::string> by_id;
  for (const auto& r : relationships(wb_rels, wb_part)) by_id[r.id] = r.target;
  std::vector<std::string> parts;
  for (const auto& node : sheet_nodes) {
    auto found = by_id.find(relationship_id(node));
    // An empty entry holds the place of a sheet without a relationship, keeping this list aligned
    // with `keep`.
    parts.push_back(found == by_id.end() ? "" : found->second);
  }
  return parts;
}

// The kept worksheets that `fit` fits, read and set to fit: part name -> its document.
std::map<std::string, std::shared_ptr<pugi::xml_document>> fitted_sheets(
    const Package& pkg, const std::vector<std::string>& parts, const std::vector<bool>& keep, FitWidth fit) {
  std::map<std::string, std::shared_ptr<pugi::xml_document>> fitted;
  if (fit == FitWidth::off) return fitted;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!keep[i] || parts[i].empty() || !pkg.has(parts[i])) continue;
    auto sheet = std::make_shared<pugi::xml_document>();
    parse(*sheet, pkg.read(parts[i]), parts[i]);
    // A chart sheet is listed among the sheets as well but has another root element and no cells
    // to measure.
    if (local(sheet->document_element().name()) != "worksheet") continue;
    const SheetExtent extent = measure_sheet(*sheet);
    if (!should_fit(extent, fit)) continue;
    fit_to_page_width(*sheet, extent);
    // The altered document is handed on, so trim continues with it and does not parse the part a
    // second time and lose the page settings.
    fitted[parts[i]] = std::move(sheet);
  }
  return fitted;
}

fs::path trim(const fs::path& src_path, const SheetList& keep_sheets, FitWidth fit, bool* trimmed) {
  Package pkg = Package::from_file(src_path);
  std::vector<std::string> order = pkg.names();
  std::string wb_part = workbook_part(pkg);
  pugi::xml_document wb, wb_rels, types;
  parse(wb, pkg.read(wb_part), wb_part);
  parse(wb_rels, pkg.read(rels_of(wb_part)), rels_of(wb_part));
  parse(types, pkg.read("[Content_Types].xml"), "[Content_Types].xml");

  auto sheet_nodes = children(child(wb.document_element(), "sheets"), "sheet");
  if (sheet_nodes.empty()) throw std::runtime_error("the workbook has no sheets");
  std::vector<bool> keep(sheet_nodes.size(), false);
  bool any = false;
  for (size_t i = 0; i < sheet_nodes.size(); ++i) {
    std::string name = sheet_nodes[i].attribute("name").value();
    keep[i] = std::find(keep_sheets.begin(), keep_sheets.end(), name) != keep_sheets.end();
    any = any || keep[i];
  }
  // When no name matches, or none was given, the first sheet is kept, since a workbook needs at
  // least one.
  if (!any) keep[0] = true;
  const auto fitted = fitted_sheets(pkg, sheet_parts(wb_part, sheet_nodes, wb_rels), keep, fit);
  // With every sheet kept and none to fit, a copy would gain nothing, so the source path itself is
  // returned.
  if (fitted.empty() && std::all_of(keep.begin(), keep.end(), [](bool k) { return k; })) {
    *trimmed = false;
    return src_path;
  }

  TrimPlan plan;
  // The steps from here depend on their order: the cut relationships must be in plan.replaced
  // before reachability is worked out, and the content types are filtered by its result.
  auto kept_sheet_parts = cut_workbook(pkg, wb_part, wb, wb_rels, keep);
  plan.replaced[wb_part] = to_text(wb);
  plan.replaced[rels_of(wb_part)] = to_text(wb_rels);
  for (const auto& part : kept_sheet_parts) {
    if (!pkg.has(part)) continue;
    auto found = fitted.find(part);
    pugi::xml_document read;
    pugi::xml_document& sheet = found != fitted.end() ? *found->second : read;
    if (found == fitted.end()) parse(sheet, pkg.read(part), part);
    if (local(sheet.document_element().name()) != "worksheet") continue;
    // Done on every kept worksheet, including when no sheet was removed, because cut_workbook
    // drops the calculation chain in either case.
    formulas_to_values(sheet);
    plan.replaced[part] = to_text(sheet);
  }
  // What only the deleted sheets pointed at (their drawings, comments, tables) goes too.
  plan.kept_parts = reachable_parts(pkg, plan.replaced);
  drop_content_types(types, plan.kept_parts);
  plan.replaced["[Content_Types].xml"] = to_text(types);

  fs::path out = platform::make_temp_file(platform::temp_dir(), WORKBOOK_COPY_PREFIX, ".xlsx");
  try {
    write_package(pkg, order, plan, out);
  } catch (...) {
    std::error_code ec;
    // The error code form does not throw, so a failed removal cannot take the place of the
    // exception that is passed on.
    fs::remove(out, ec);
    throw;
  }
  *trimmed = true;
  return out;
}

}  // namespace

std::string fit_width_key(FitWidth fit) {
  switch (fit) {
    case FitWidth::wide_sheets: return "wide";
    case FitWidth::every_sheet: return "all";
    case FitWidth::off: break;
  }
  return "off";
}

// Reverses fit_width_key. An unknown or empty key means off, so a bad setting leaves page set-ups
// as they are.
FitWidth fit_width_from_key(const std::string& key) {
  if (key == "wide") return FitWidth::wide_sheets;
  if (key == "all") return FitWidth::every_sheet;
  return FitWidth::off;
}

// The flag tells whose file the path is: true for a new temporary copy, false for the source
// itself, so it must be checked before the file is deleted. On failure the result is the whole,
// uncut source, and the warning is the sole sign of it.
std::pair<fs::path, bool> _excel_trim_sheets(const fs::path& src_path, const SheetList& keep_sheets,
                                             FitWidth fit) {
  if (!_EXCEL_SHEET_EXTS.count(lower_ext(src_path.string()))) return {src_path, false};
  try {
    bool trimmed = false;
    fs::path out = trim(src_path, keep_sheets, fit, &trimmed);
    return {out, trimmed};
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("_excel_trim_sheets: ") + e.what());
    return {src_path, false};
  }
}

}  // namespace quillmark::conversion
