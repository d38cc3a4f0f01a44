// Reading the older tool's .brs, .bre and .brx files, over small files written here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/legacy_sets.h"
#include "platform/files.h"
#include "tests/support/temp_files.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using library::json;
using ::testing::ElementsAre;

TEST(LegacyCsv, QuotesBomRaggedRowsAndBadBytes) {
  // Five rows: the byte order mark is dropped from "h1", a comma at the end of a line adds an
  // empty cell, a blank line is a row without cells, and a line break inside quotes stays in its
  // cell. The stray byte FF becomes U+FFFD, the replacement character. The last row needs no line
  // end.
  auto rows = library::read_csv_rows(
      "\xEF\xBB\xBFh1,h2\r\n\"a, b\",\"say \"\"hi\"\"\",\n\nlone\n\"multi\nline\",x\xFF");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_THAT(rows[0], ElementsAre("h1", "h2"));
  EXPECT_THAT(rows[1], ElementsAre("a, b", "say \"hi\"", ""));
  EXPECT_TRUE(rows[2].empty());
  EXPECT_THAT(rows[3], ElementsAre("lone"));
  EXPECT_THAT(rows[4], ElementsAre("multi\nline", "x\xEF\xBF\xBD"));
  EXPECT_TRUE(library::read_csv_rows("").empty());
  // An unclosed quote runs to the end without harm.
  EXPECT_EQ(library::read_csv_rows("\"never closed,\n,,").size(), 1u);
}

TEST(LegacyCells, FrequencyFontSizeAndKind) {
  // Case, outer spaces and the hyphen make no difference. An unknown word or an empty cell falls
  // back to monthly.
  const std::pair<std::string, std::string> frequencies[] = {
      {"Monthly", "monthly"},         {" QUARTERLY ", "quarterly"},  {"semi-annual", "semi_annual"},
      {"Semi Annual", "semi_annual"}, {"semiannual", "semi_annual"}, {"Yearly", "annually"},
      {"annual", "annually"},         {"fortnightly", "monthly"},    {"", "monthly"}};
  for (const auto& [cell, type] : frequencies)
    EXPECT_EQ(library::legacy_frequency(cell)["type"], type) << cell;
  EXPECT_EQ(library::legacy_frequency("Quarterly")["months"], json({3, 6, 9, 12}));
  EXPECT_EQ(library::legacy_frequency("semiannual")["months"], json({6, 12}));

  // Halves round to the even number, so 12.5 gives 12 but 13.5 gives 14. A size of 4 is raised to
  // 6. Text, an empty cell, "nan" and "1e400", which is too large for a double, all give the
  // default of 14.
  const std::pair<std::string, int> sizes[] = {{"12.5", 12}, {"13.5", 14}, {"4", 6},    {" 16 ", 16},
                                               {"big", 14},  {"", 14},     {"nan", 14}, {"1e400", 14}};
  for (const auto& [cell, size] : sizes) EXPECT_EQ(library::legacy_font_size(cell), size) << cell;

  // The ending decides, whatever its case. An ending not listed as Word or Excel, or none at all,
  // counts as PDF.
  const std::pair<std::string, std::string> kinds[] = {
      {"a.DOCX", "Word"}, {"a.rtf", "Word"}, {"a.txt", "Word"}, {"a.xls", "Excel"},
      {"a.csv", "Excel"}, {"a.pdf", "PDF"},  {"a.htm", "PDF"},  {"a", "PDF"}};
  for (const auto& [name, kind] : kinds) EXPECT_EQ(library::legacy_doc_kind(name), kind) << name;
}

class LegacyImport : public ::testing::Test {
 protected:
  // Creates parent folders too, so a name such as "docs/Minutes.pdf" can be given directly.
  fs::path write(const std::string& name, const std::string& text) {
    fs::path path = dir_.path() / name;
    fs::create_directories(path.parent_path());
    platform::write_file_atomic(path, text);
    return path;
  }
  library::LegacyImport run(const fs::path& brs, const std::string& my_docs = "",
                            std::chrono::milliseconds time_limit = library::LEGACY_IMPORT_TIME_LIMIT) {
    // The hooks replace everything that would need Office. An Excel source fails as a conversion
    // would, and any other kind returns the file's own bytes as its PDF, so a test can recognise a
    // document by the text it wrote.
    library::LegacyImportHooks hooks{
        [](const fs::path& source, const std::string& kind) {
          if (kind == "Excel") throw std::runtime_error("Office could not open the workbook.");
          return library::LoadedSource{*platform::read_file(source), {}};
        },
        [this](long long step, long long total, const std::string& name) {
          progress_.push_back(std::to_string(step) + "/" + std::to_string(total) + " " + name);
        },
        [this] { return "id" + std::to_string(++ids_); }, time_limit};
    return library::import_legacy_set(brs, my_docs, hooks);
  }
  TempDir dir_;
  // Progress and the id counter carry on across several run() calls in one test, so expected ids
  // such as "id1" hold only for the first call.
  std::vector<std::string> progress_;
  int ids_ = 0;
};

// A set of more rows than any board pack is refused before any row is read; one at the limit
// is imported; rows not reached within the time limit are counted in one warning.
TEST_F(LegacyImport, RowsAreBoundedInNumberAndTime) {
  // The first line is a header and does not count towards the limit, so this file holds exactly
  // the permitted number of rows.
  std::string rows = "path,title\n";
  for (size_t i = 0; i < library::MAX_LEGACY_SET_ROWS; ++i)
    rows += "Agenda Item,Item " + std::to_string(i) + "\n";
  EXPECT_EQ(run(write("Full.brs", rows)).uploaded.size(), library::MAX_LEGACY_SET_ROWS);

  // 500 rows plus 20,000 make the 20,500 named in the message, which gives the whole count and not
  // the row at which reading stopped.
  std::string many = rows;
  for (int i = 0; i < 20000; ++i) many += "Agenda Item,More " + std::to_string(i) + "\n";
  const auto started = std::chrono::steady_clock::now();
  try {
    run(write("Huge.brs", many));
    ADD_FAILURE() << "a set of 20,500 rows was imported";
  } catch (const library::LegacyReadError& e) {
    EXPECT_STREQ(e.what(), "the set has 20500 rows, more than the 500 Quillmark imports from an older set");
  }
  // A generous bound for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // A limit of -1 ms has passed before the first row, so the outcome does not depend on the
  // machine's speed. It is shown in whole seconds, hence "0 s".
  const auto late = run(write("Late.brs", "path,title\nAgenda Item,One\nAgenda Item,Two\n"), "",
                        std::chrono::milliseconds(-1));
  EXPECT_TRUE(late.uploaded.empty());
  EXPECT_EQ(late.warnings,
            json::array({"2 of 2 rows were not imported: the import ran past its time limit of 0 s."}));
}

TEST_F(LegacyImport, RowsOfEveryKind) {
  const std::string root = dir_.path().string();
  write("docs/Minutes.pdf", "%PDF minutes");
  write("docs/Page.htm", "<html>");
  write("docs/Figures.xlsx", "xlsx");
  // The last row that is not blank counts, so old.pdf is never looked for. The third cell is the
  // path and the seventh the pages. The placeholder becomes the documents folder, and the
  // backslash is accepted as a separator.
  write("Minutes.bre", "v1,x,old.pdf\n\nv2,x,[My Documents]\\Minutes.pdf,,,,2-3\n\n");
  write("Page.bre", "v,x," + root + "/docs/Page.htm,,,,all\n");
  write("Figures.bre", "v,x," + root + "/docs/Figures.xlsx\n");
  write("Empty.bre", "\n\n");
  write("Short.bre", "a,b\n");
  write("Gone.bre", "v,x," + root + "/docs/Gone.pdf\n");
  // The fourth cell holds the title lines, split at "~". The bracketed part is a date placeholder
  // with its own format, and the blank piece after the last "~" gives no line.
  write("Title.brx",
        ",,,\"Board Report ~ As at [ME MMMM d, yyyy ] ~  \",Georgia,12.5,3,,,RIGHT,,,,,,,,,,,,,,,"
        "T,,False,5\n");
  // Sixteen rows follow the header. Two agenda items and seven documents become items, and the
  // .brx row becomes the title. Six are skipped without a warning: two with a blank title, the one
  // in a divider folder, the spacer, the one with an empty first cell and the one with a single
  // cell.
  const fs::path brs = write("Q1 Pack.brs",
                             "\xEF\xBB\xBFpath,title,freq,x,section\n"
                             "Agenda Item,Opening\n"
                             "agenda item,Close,,,,,,,,,Thanks all\n"
                             "AGENDA ITEM,\n"
                             "Title.brx,\n"
                             "Minutes.bre,Minutes,Quarterly,,Governance\n"
                             "Page.bre,Web page,,,False\n"
                             "Figures.bre,Figures,annual,,TRUE\n"
                             "Empty.bre,Empty\n"
                             "Short.bre,Short\n"
                             "Missing.bre,Missing\n"
                             "Gone.bre,Gone\n"
                             "Minutes.bre,   \n"
                             "Dividers/Minutes.bre,In a divider folder\n"
                             "Spacer,page number\n"
                             ",Nothing in column 0\n"
                             "only one column\n");
  auto result = run(brs, root + "/docs");
  EXPECT_EQ(result.set_name, "Q1 Pack");
  const json& items = result.uploaded;
  ASSERT_EQ(items.size(), 9u) << items.dump(1);
  EXPECT_EQ(items[0], json({{"type", "agenda"}, {"id", "id1"}, {"name", "Opening"}, {"description", ""}}));
  EXPECT_EQ(items[1]["description"], "Thanks all");

  EXPECT_EQ(items[2]["name"], "Minutes.pdf");
  EXPECT_EQ(items[2]["pages"], "2-3");
  EXPECT_EQ(items[2]["section_heading"], "Governance");
  EXPECT_EQ(items[2]["frequency"]["type"], "quarterly");
  EXPECT_EQ(items[2]["missing"], false);
  EXPECT_TRUE(items[2]["mtime"].is_number());
  // An .htm source counts as PDF. Its pages cell "all" is stored as empty text, and "False" in the
  // section column is not taken as a heading.
  EXPECT_EQ(items[3]["doc_type"], "PDF");
  EXPECT_EQ(items[3]["pages"], "");
  EXPECT_EQ(items[3]["section_heading"], "");

  // The name depends on how far the import got: the source file's name once the .bre was read, the
  // .bre's own name if its content was unusable, and the row's title if there was no .bre. In that
  // last case the path is empty too, and only the warning says where it was looked for.
  struct Missing {
    std::string name, reason, path;
  } missing[] = {
      {"Figures.xlsx", "Conversion failed: Office could not open the workbook.", root + "/docs/Figures.xlsx"},
      {"Empty.bre", ".bre file is empty", root + "/Empty.bre"},
      {"Short.bre", "Malformed .bre file", root + "/Short.bre"},
      {"Missing", ".bre file not found", ""},
      {"Gone.pdf", "Source file not found", root + "/docs/Gone.pdf"},
  };
  // Items keep the order of the rows. The two agenda items and the two imported documents take
  // places 0 to 3, so the missing ones start at 4.
  for (size_t i = 0; i < std::size(missing); ++i) {
    const json& item = items[4 + i];
    SCOPED_TRACE(item.dump());
    EXPECT_EQ(item["missing"], true);
    EXPECT_EQ(item["name"], missing[i].name);
    EXPECT_EQ(item["missing_reason"], missing[i].reason);
    EXPECT_EQ(item["path"], missing[i].path);
  }
  EXPECT_EQ(items[4]["section_heading"], "") << "TRUE is no heading";
  // One warning for each missing item, in the same order.
  ASSERT_EQ(result.warnings.size(), 5u);
  EXPECT_EQ(result.warnings[0], "\"Figures\": conversion failed \u2014 Office could not open the workbook.");
  EXPECT_EQ(result.warnings[3], "\"Missing\": .bre file not found \u2014 " + root + "/Missing.bre");
  EXPECT_EQ(result.warnings[4], "\"Gone\": source file not found \u2014 " + root + "/docs/Gone.pdf");
  // Only documents that were really loaded have bytes here. Agenda items and missing documents
  // appear in the uploaded list alone.
  EXPECT_EQ(result.documents.size(), 2u);
  EXPECT_EQ(result.documents[0].pdf, "%PDF minutes");

  const json& title = result.title_config;
  ASSERT_EQ(title["lines"].size(), 2u);
  // The size cell 12.5 rounds to 12, and the style cell 3 turns on both bold and italic.
  EXPECT_EQ(title["lines"][0], json({{"text", "Board Report"},
                                     {"font_family", "Georgia"},
                                     {"font_size", 12},
                                     {"bold", true},
                                     {"italic", true}}));
  // The placeholder is reduced to {EOP} in the text, and its format is kept once for the whole
  // title, without the space before the bracket.
  EXPECT_EQ(title["lines"][1]["text"], "As at {EOP}");
  EXPECT_EQ(title["bop_eop_format"], "MMMM d, yyyy");
  EXPECT_EQ(title["align"], "right");
  EXPECT_EQ(title["logo_path"], "");
  EXPECT_EQ(title["logo_pos"], "none");
  // The size cell holds 5, which comes back as 10.
  EXPECT_EQ(title["logo_size"], 10);

  // The total is 12 although sixteen rows follow the header, so some skipped rows are left out of
  // the count. The title row is step 4, which shows that the agenda row without a title before it
  // still took a step.
  EXPECT_EQ(progress_.front(), "0/12 Starting import\u2026");
  EXPECT_EQ(progress_[1], "4/12 Reading title definition\u2026");
  EXPECT_EQ(progress_.back(), "12/12 ");
}

TEST_F(LegacyImport, PlaceholderWithoutMyDocsStaysAndIsMissing) {
  write("A.bre", "v,x,[My Documents]/A.pdf\n");
  write("docs/A.pdf", "%PDF");
  const fs::path brs = write("S.brs", "h\nA.bre,A\n");
  auto without = run(brs);
  // The file does exist under docs, but without a documents folder the placeholder cannot be
  // resolved. The path keeps it as written, so the reader can see what was meant.
  EXPECT_EQ(without.uploaded[0]["missing"], true);
  EXPECT_EQ(without.uploaded[0]["path"], "[My Documents]/A.pdf");
  auto with = run(brs, (dir_.path() / "docs").string());
  EXPECT_EQ(with.uploaded[0]["missing"], false);
}

TEST_F(LegacyImport, TitleDefinitionsAndTheirFailures) {
  write("logo.png", "png");
  write("L.brx", ",,,,,,x,,,,,,,,,,,,,,,,,[My Documents]/logo.png,False,,TRUE,wide\n");
  write("Empty.brx", "");
  // The two failing definitions come after the good one, so this also shows that an empty or
  // absent .brx does not wipe the title already read.
  const fs::path brs = write("S.brs", "h\nL.brx,\nEmpty.brx,\nNone.brx,\n");
  auto result = run(brs, dir_.path().string());
  const json& title = result.title_config;
  // With no text cell the title falls back to a single "Board Report" line. The empty size cell
  // gives 14, and the style cell "x" is no number and gives neither bold nor italic.
  EXPECT_EQ(title["lines"], json::array({{{"text", "Board Report"},
                                          {"font_family", ""},
                                          {"font_size", 14},
                                          {"bold", false},
                                          {"italic", false}}}));
  EXPECT_EQ(title["logo_path"], (dir_.path() / "logo.png").string());
  EXPECT_EQ(title["logo_pos"], "right");
  // "wide" is no number, so the size falls back to 100.
  EXPECT_EQ(title["logo_size"], 100);
  EXPECT_EQ(title["align"], "center");
  // The key is left out entirely when no line holds a date placeholder, so readers must not assume
  // it is there.
  EXPECT_FALSE(title.contains("bop_eop_format"));
  EXPECT_TRUE(result.uploaded.empty());
}

TEST_F(LegacyImport, AnUnreadableSetFileIsAnError) {
  // A folder under the set's name exists but cannot be read as a file. That must raise the error
  // rather than pass as a set without rows.
  const fs::path folder = dir_.path() / "folder.brs";
  fs::create_directories(folder);
  EXPECT_THROW(run(folder), library::LegacyReadError);
}

}  // namespace
}  // namespace quillmark::testing
