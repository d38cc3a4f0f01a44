/*
 * Checks the tables of choices that the service hands to its page against the code that later acts
 * on those choices. One test fetches the main page, unescapes the attribute holding the tables and
 * compares it with page_tables(), and the others call page_tables() directly. They pin the order
 * and wording of the choices, then run the keys through the period, stamping and document type
 * code to show that the two sides agree.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <qpdf/QPDFObjectHandle.hh>

#include "assembly/fonts.h"
#include "assembly/periods.h"
#include "assembly/report_options.h"
#include "assembly/stamping.h"
#include "conversion/doc_types.h"
#include "platform/files.h"
#include "platform/json_file.h"
#include "service/requests/page_tables.h"
#include "service/state/sessions.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using service::page_tables;

// What a browser reads from an attribute the page's template escaped.
std::string html_unescape(const std::string& text) {
  // The text is scanned once from left to right and what was written out is not scanned again, so
  // "&amp;lt;" becomes "&lt;" and not "<".
  const std::pair<std::string_view, char> entities[] = {
      {"&#34;", '"'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  for (size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [entity, plain] : entities) {
      if (std::string_view(text).substr(at).starts_with(entity)) {
        out.push_back(plain);
        at += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[at++]);
  }
  return out;
}

// Takes the first place where the name is followed by an equals sign and a quote. The value ends
// at the next raw quote, which holds only because the template escapes quotes inside it. An absent
// attribute gives a text naming it, so a failed comparison shows what was missing.
std::string attribute(const std::string& html, const std::string& name) {
  const std::string open = name + "=\"";
  size_t start = html.find(open);
  if (start == std::string::npos) return "<no " + name + ">";
  start += open.size();
  return html_unescape(html.substr(start, html.find('"', start) - start));
}

// Collects the keys of [key, label] pairs. Being a set, it ignores order and duplicates, so the
// order needs a check of its own.
std::set<std::string> first_of_each(const json& pairs) {
  std::set<std::string> out;
  for (const json& pair : pairs) out.insert(pair.at(0).get<std::string>());
  return out;
}

TEST(PageTables, TheMainPageCarriesThem) {
  TestService ts([](const fs::path& app_data, const fs::path&) {
    fs::create_directories(app_data / "Quillmark");
    platform::write_file_atomic(app_data / "Quillmark" / "settings.json",
                                platform::json_file_text({{"base_dir", app_data.string()}}));
  });
  auto page = ts.get("/");
  ASSERT_EQ(page.status, 200);
  // Both sides are compared as parsed JSON, so the spacing of the text in the attribute does not
  // matter.
  EXPECT_EQ(json::parse(attribute(page.text, "data-service-tables")), page_tables());
  EXPECT_EQ(attribute(page.text, "accept"), conversion::accepted_upload_types());
}

TEST(PageTables, OfferTheStampingChoicesInThePagesOrder) {
  const json tables = page_tables();
  EXPECT_EQ(tables["page_number_formats"],
            json::parse(R"([["Page # of ##", "Page 3 of 12"], ["Page #", "Page 3"],
      ["# of ##", "3 of 12"], ["#", "3"], ["None", "No page numbers"]])"));
  // Each choice names the face its numbers are printed in, "Helvetica Bold" the one exception.
  EXPECT_EQ(tables["page_number_fonts"], json::parse(R"json([
      ["Helvetica", "Helvetica (printed in Helvetica Bold)"],
      ["Helvetica Bold", "Helvetica Bold (printed in Times Bold)"],
      ["Times Roman", "Times Roman (printed in Times Bold)"], ["Times Bold", "Times Bold"],
      ["Courier", "Courier (printed in Courier Bold)"], ["Courier Bold", "Courier Bold"]])json"));
  // The sets must be equal both ways: a format the stamping code knows but the page does not offer
  // fails, and so does the reverse.
  std::set<std::string> format_keys;
  for (const auto& [key, format] : assembly::PG_FORMATS) format_keys.insert(key);
  EXPECT_EQ(first_of_each(tables["page_number_formats"]), format_keys);
  // The whole object is compared, so a new option or a changed default fails here until this text
  // is updated too.
  EXPECT_EQ(tables["default_options"], json::parse(R"({"report_period": "default", "show_checklist": true,
      "summary_page_title": "Executive Analysis", "publish_path": "", "bop_eop_format": "MMM dd, yyyy",
      "pg_format": "Page # of ##", "pg_location": "bottom-right", "pg_font": "Helvetica", "pg_font_size": 9,
      "pg_landscape_rotate": false, "pg_duplex": false, "keep_source_outlines": true,
      "keep_source_links": true, "keep_form_fields": true, "page_labels": true, "linearize": false,
      "mark_changes": true, "security": {"can_print": true, "can_copy": false, "can_modify": false,
      "can_extract": false, "encrypt": false, "user_password": "", "owner_password": ""}})"));
}

// A key the pipeline does not know reads as its fallback, so a misspelt one would give
// the same answer as another key of the table.
TEST(PageTables, EveryPeriodAndLocationIsOneThePipelineTellsApart) {
  const json tables = page_tables();
  using namespace std::chrono;
  // A fixed day keeps the labels independent of when the test runs. std::chrono::day is written
  // out because the variable being declared has the same name and hides the type.
  const assembly::Date day{year{2026}, May, std::chrono::day{15}};
  std::set<std::string> labels;
  for (const json& period : tables["periods"]) labels.insert(assembly::_period_info(period[0], day).label);
  // Two keys that fell back to the same period would share a label and leave fewer than eight in
  // the set.
  EXPECT_EQ(labels.size(), 8u);
  EXPECT_EQ(tables["periods"][0], json::array({"prior_month", "Prior month"}));

  QPDFObjectHandle sheet = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  std::set<std::tuple<double, double>> corners;
  for (const json& location : tables["page_number_locations"]) {
    // The sheet and the numbers stay the same for each location, so only the location key can move
    // the box. Six different corners therefore mean six keys that were told apart.
    const assembly::PdfRect box =
        assembly::_pg_rect(sheet, location[0].get<std::string>(), 100, 20, 10, false);
    corners.insert({box.x1, box.y1});
  }
  EXPECT_EQ(corners.size(), 6u);
  EXPECT_EQ(tables["page_number_locations"][0], json::array({"bottom-right", "Bottom right"}));
}

// A document added in the page starts from the analysis settings a record of the session has
// when nothing set them, so the two never tell different stories.
TEST(PageTables, TheAnalysisDefaultsAreTheSessionRecordsOwn) {
  const json defaults = page_tables()["analysis_defaults"];
  const service::DocumentRecord record;
  EXPECT_EQ(defaults, json({{"length", record.summary_length},
                            {"tone", record.summary_tone},
                            {"operation", record.summary_operation}}));
  // The first comparison still passes when both sides change together; this one pins the actual
  // words.
  EXPECT_EQ(defaults, json({{"length", "paragraph"}, {"tone", "executive"}, {"operation", "analyze"}}));
}

TEST(PageTables, OfficeExtensionsAreTheConvertedKindsAndTheInputAcceptsEveryKind) {
  const json tables = page_tables();
  std::set<std::string> office;
  for (const json& ext : tables["office_extensions"]) {
    // The type is decided from a file name, so a one-letter stem is put before the extension.
    const auto kind = conversion::_doc_type("a" + ext.get_ref<const std::string&>());
    EXPECT_TRUE(kind == "Word" || kind == "Excel") << ext;
    office.insert(ext);
  }
  // The loop shows only that the listed extensions are office ones; the count notices one that the
  // table leaves out.
  EXPECT_EQ(office.size(), conversion::WORD_EXTS.size() + conversion::EXCEL_EXTS.size());
  std::set<std::string> every = office;
  every.insert(".pdf");
  std::set<std::string> accepted;
  std::stringstream list(conversion::accepted_upload_types());
  // The list is split at commas without trimming, so a space after a comma would make an extension
  // differ and fail the comparison.
  for (std::string ext; std::getline(list, ext, ',');) accepted.insert(ext);
  EXPECT_EQ(accepted, every);
}

}  // namespace
}  // namespace quillmark::testing
