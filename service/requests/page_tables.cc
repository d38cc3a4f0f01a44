#include "service/requests/page_tables.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "analysis/analysis_defaults.h"
#include "assembly/fonts.h"
#include "assembly/periods.h"
#include "assembly/report_options.h"
#include "assembly/stamping.h"
#include "conversion/doc_types.h"
#include "service/requests/page_records.h"

namespace quillmark::service {

using json = nlohmann::ordered_json;

namespace {

struct Choice {
  std::string_view key;
  std::string_view label;
};

// The period keys the pipeline tells apart (every other key reads as the prior month).
constexpr Choice PERIODS[] = {
    {"prior_month", "Prior month"},     {"current_month", "Current month"},
    {"prior_week", "Prior week"},       {"current_week", "Current week"},
    {"prior_quarter", "Prior quarter"}, {"current_quarter", "Current quarter"},
    {"prior_year", "Prior year"},       {"current_year", "Current year"},
};

// The placements of the page-number box (every other key reads as the bottom right).
constexpr Choice PAGE_NUMBER_LOCATIONS[] = {
    {"bottom-right", "Bottom right"}, {"bottom-center", "Bottom centre"}, {"bottom-left", "Bottom left"},
    {"top-right", "Top right"},       {"top-center", "Top centre"},       {"top-left", "Top left"},
};

// The order the page offers the stamping tables' formats and fonts in; a key of a table that
// is missing here still comes, after these, and a name here that the table lacks does not.
constexpr std::string_view FORMAT_ORDER[] = {"Page # of ##", "Page #", "# of ##", "#", "None"};
constexpr std::string_view FONT_ORDER[] = {"Helvetica",  "Helvetica Bold", "Times Roman",
                                           "Times Bold", "Courier",        "Courier Bold"};

template <typename Map, size_t N>
std::vector<std::string> keys_in_order(const Map& table, const std::string_view (&order)[N]) {
  std::vector<std::string> keys;
  for (std::string_view key : order) {
    if (table.count(key)) keys.emplace_back(key);
  }
  for (const auto& [key, value] : table) {
    if (std::find(std::begin(order), std::end(order), key) == std::end(order)) keys.push_back(key);
  }
  return keys;
}

template <size_t N>
json choices(const Choice (&table)[N]) {
  json out = json::array();
  for (const Choice& choice : table) out.push_back(json::array({choice.key, choice.label}));
  return out;
}

json page_number_formats() {
  json out = json::array();
  for (const std::string& key : keys_in_order(assembly::PG_FORMATS, FORMAT_ORDER)) {
    out.push_back(json::array({key, assembly::_pg_format_label(key, 3, 12).value_or("No page numbers")}));
  }
  return out;
}

json page_number_fonts() {
  json out = json::array();
  for (const std::string& name : keys_in_order(assembly::FONTS, FONT_ORDER)) {
    const std::string face = assembly::page_number_face(name);
    out.push_back(json::array({name, face == name ? name : name + " (printed in " + face + ")"}));
  }
  return out;
}

std::vector<std::string> office_extension_list() {
  std::vector<std::string> out(conversion::WORD_EXTS.begin(), conversion::WORD_EXTS.end());
  out.insert(out.end(), conversion::EXCEL_EXTS.begin(), conversion::EXCEL_EXTS.end());
  return out;
}

}  // namespace

json page_tables() {
  return {
      {"periods", choices(PERIODS)},
      {"page_number_formats", page_number_formats()},
      {"page_number_locations", choices(PAGE_NUMBER_LOCATIONS)},
      {"page_number_fonts", page_number_fonts()},
      {"default_options", options_record(assembly::ReportOptions())},
      {"office_extensions", office_extension_list()},
      {"analysis_defaults",
       {{"length", analysis::DEFAULT_LENGTH},
        {"tone", analysis::DEFAULT_TONE},
        {"operation", analysis::DEFAULT_OPERATION}}},
  };
}

}  // namespace quillmark::service
