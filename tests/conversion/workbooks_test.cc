// Workbooks read and cut without Office: what the cut copy holds, part by part.
#include <cstdlib>

#include <gtest/gtest.h>

#include "conversion/workbooks.h"
#include "tests/support/office_fixtures.h"

namespace quillmark::conversion {
namespace {

namespace fs = std::filesystem;
using testing::SheetSpec;

// Gives each test a fresh directory holding a four-sheet workbook, with TEMP pointed at an empty
// folder inside it. Cut copies land in that folder, so counting its entries shows whether a call
// left a file behind.
class Workbooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's files.
    root_ = fs::temp_directory_path() / ("quillmark_wb_test_" + std::to_string(::getpid()));
    // A run that died before TearDown may have left this directory, and old files in tmp would
    // upset the counts.
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    ::setenv("TEMP", (root_ / "tmp").c_str(), 1);
    book_ = root_ / "Book.xlsx";
    testing::write_bytes(book_, testing::make_xlsx(sheets_));
  }
  void TearDown() override {
    ::unsetenv("TEMP");
    fs::remove_all(root_);
  }
  size_t temp_files() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(root_ / "tmp"), {}));
  }

  fs::path root_, book_;
  // Each sheet gives its name, its text, whether it is hidden, a formula and that formula's stored
  // result. The stored results are deliberately not what the formulas yield (1+1 is stored as
  // 999), so a recalculated value cannot pass for the stored one.
  std::vector<SheetSpec> sheets_ = {{"Q1", "first quarter", false, "1+1", "999"},
                                    {"Q2 & <more>", "second quarter", false, "", ""},
                                    {"Hidden", "secret", true, "", ""},
                                    {"Q3", "third quarter", false, "CONCAT(\"a\",\"b\")", "stored text"}};
};

TEST_F(Workbooks, SheetNamesInWorkbookOrderHiddenIncluded) {
  SheetList want = {"Q1", "Q2 & <more>", "Hidden", "Q3"};
  EXPECT_EQ(_get_excel_sheet_names(book_), want);
  // The upper-case extension must be accepted as well; here the name only tells the kind, since
  // the bytes are handed over directly.
  EXPECT_EQ(_get_excel_sheet_names_from_bytes(testing::read_bytes(book_), "any.XLSX"), want);
  // A name that looks like an escape stays as the user typed it.
  testing::write_bytes(root_ / "esc.xlsx", testing::make_xlsx({{"A&amp;B", "x"}, {"&lt;", "y"}}));
  // Decoding the XML twice would turn these names into A&B and a bare less-than sign.
  EXPECT_EQ(_get_excel_sheet_names(root_ / "esc.xlsx"), (SheetList{"A&amp;B", "&lt;"}));
}

TEST_F(Workbooks, NamesOfOtherKindsAndUnreadableFilesAreEmpty) {
  std::string bytes = testing::read_bytes(book_);
  // The bytes are a readable xlsx each time, so the empty result comes from the name's extension
  // alone.
  for (const char* name : {"old.xls", "data.csv", "sheet.ods", "plain"}) {
    EXPECT_TRUE(_get_excel_sheet_names_from_bytes(bytes, name).empty()) << name;
  }
  ::testing::internal::CaptureStdout();
  // Unreadable content and a missing file do not throw: the caller gets an empty list, and a
  // warning naming the function goes to stdout.
  EXPECT_TRUE(_get_excel_sheet_names_from_bytes("not a zip", "x.xlsx").empty());
  EXPECT_TRUE(_get_excel_sheet_names(root_ / "missing.xlsx").empty());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[warn] _get_excel_sheet_names_from_bytes: "), std::string::npos);
  EXPECT_NE(out.find("[warn] _get_excel_sheet_names: "), std::string::npos);
}

TEST_F(Workbooks, SelectionOfEverySheetKeepsTheSource) {
  // All four names, in another order and with the hidden sheet, leave nothing to cut. The source
  // path then comes back with created false, which tells the caller that there is no temporary
  // file to delete.
  auto [path, created] = _excel_trim_sheets(book_, {"Q3", "Hidden", "Q1", "Q2 & <more>"});
  EXPECT_FALSE(created);
  EXPECT_EQ(path, book_);
  EXPECT_EQ(temp_files(), 0u);
  testing::write_bytes(root_ / "data.csv", "a,b\n");
  // A file that is not a workbook passes through untouched, whatever sheet was asked for.
  EXPECT_EQ(_excel_trim_sheets(root_ / "data.csv", {"x"}), std::make_pair(root_ / "data.csv", false));
}

TEST_F(Workbooks, CutCopyHoldsOnlyKeptSheetsWithStoredValues) {
  // Order of the selection plays no part; unknown names are ignored.
  auto [path, created] = _excel_trim_sheets(book_, {"Q3", "nope", "Q1"});
  // With created true the copy belongs to the caller, which is why the test removes it at the end.
  ASSERT_TRUE(created);
  EXPECT_EQ(path.parent_path(), root_ / "tmp");
  EXPECT_EQ(path.filename().string().rfind("quillmark_xl_", 0), 0u);
  EXPECT_EQ(path.extension(), ".xlsx");
  std::string zip = testing::read_bytes(path);
  // The selection named Q3 before Q1, yet the copy follows the workbook's order.
  EXPECT_EQ(_get_excel_sheet_names(path), (SheetList{"Q1", "Q3"}));

  auto names = testing::zip_entry_names(zip);
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  // Kept parts retain their file names: Q3 is now the second sheet but still lives in sheet4.xml.
  EXPECT_TRUE(has("xl/worksheets/sheet1.xml"));
  EXPECT_FALSE(has("xl/worksheets/sheet2.xml"));
  EXPECT_FALSE(has("xl/worksheets/sheet3.xml"));
  EXPECT_TRUE(has("xl/worksheets/sheet4.xml"));
  // The calculation chain lists the cells that hold formulas, and the copy has none left.
  EXPECT_FALSE(has("xl/calcChain.xml"));

  std::string types = *testing::zip_entry(zip, "[Content_Types].xml");
  // A content type or relationship that still named a removed part would point at nothing, so both
  // lists must lose their entries too.
  EXPECT_EQ(types.find("sheet2.xml"), std::string::npos);
  EXPECT_EQ(types.find("calcChain"), std::string::npos);
  EXPECT_NE(types.find("sheet4.xml"), std::string::npos);
  std::string rels = *testing::zip_entry(zip, "xl/_rels/workbook.xml.rels");
  EXPECT_EQ(rels.find("sheet2.xml"), std::string::npos);
  EXPECT_EQ(rels.find("calcChain"), std::string::npos);

  // Names local to a deleted sheet go; the kept ones are renumbered; a global name that
  // points at a kept sheet stays.
  std::string wb = *testing::zip_entry(zip, "xl/workbook.xml");
  // localSheetId is a zero-based position in the sheet list, not a part number. Q1 stays at 0,
  // while Q3 moves from 3 to 1 once the two sheets between them are gone.
  EXPECT_NE(wb.find("localSheetId=\"0\">'Q1'"), std::string::npos) << wb;
  EXPECT_NE(wb.find("localSheetId=\"1\">'Q3'"), std::string::npos) << wb;
  EXPECT_EQ(wb.find("Hidden"), std::string::npos) << wb;
  EXPECT_NE(wb.find("LastSheet"), std::string::npos) << wb;
  // The active tab is also a position in the old sheet list and could lie past the end of the
  // shorter one.
  EXPECT_EQ(wb.find("activeTab"), std::string::npos) << wb;

  std::string q1 = *testing::zip_entry(zip, "xl/worksheets/sheet1.xml");
  // The formula goes and its stored 999 stays; a recalculated cell would hold 2.
  EXPECT_EQ(q1.find("<f>"), std::string::npos) << q1;
  EXPECT_NE(q1.find("<v>999</v>"), std::string::npos) << q1;
  std::string q3 = *testing::zip_entry(zip, "xl/worksheets/sheet4.xml");
  EXPECT_EQ(q3.find("<f>"), std::string::npos) << q3;
  // A text result is written into the cell itself as an inline string.
  EXPECT_NE(q3.find("t=\"inlineStr\""), std::string::npos) << q3;
  EXPECT_NE(q3.find("stored text"), std::string::npos) << q3;
  fs::remove(path);
}

TEST_F(Workbooks, NoKnownSheetKeepsTheFirstOnly) {
  // An empty selection and one with only unknown names are treated alike: the first sheet is kept,
  // because a workbook needs at least one.
  for (const SheetList& selection : {SheetList{}, SheetList{"Missing"}}) {
    auto [path, created] = _excel_trim_sheets(book_, selection);
    ASSERT_TRUE(created);
    EXPECT_EQ(_get_excel_sheet_names(path), SheetList{"Q1"});
    // A global name pointing at a deleted sheet goes with it.
    EXPECT_EQ(testing::zip_entry(testing::read_bytes(path), "xl/workbook.xml")->find("LastSheet"),
              std::string::npos);
    // Both rounds write to the same temporary folder, so each removes its own copy.
    fs::remove(path);
  }
}

TEST_F(Workbooks, HostileOrBrokenWorkbooksAreKeptWholeWithAWarning) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage.xlsx", std::string(5000, 'x')},
      {"empty.xlsx", ""},
      {"nosheets.xlsx", testing::make_zip({{"[Content_Types].xml", "<Types/>"},
                                           {"xl/workbook.xml", "<workbook><sheets/></workbook>"},
                                           {"xl/_rels/workbook.xml.rels", "<Relationships/>"}})},
      {"badxml.xlsx", testing::make_zip({{"[Content_Types].xml", "<Types/>"},
                                         {"xl/workbook.xml", "<workbook><sheets><sheet name=\"a\""},
                                         {"xl/_rels/workbook.xml.rels", "<Relationships/>"}})},
      // A part that inflates past every bound.
      {"bomb.xlsx", testing::make_zip({{"[Content_Types].xml", "<Types/>"},
                                       {"xl/workbook.xml", std::string(140u << 20, ' ')},
                                       {"xl/_rels/workbook.xml.rels", "<Relationships/>"}})},
  };
  // Each file fails at a different stage: not a zip, no bytes, no sheets, XML that breaks off, and
  // a 140 MiB part that compresses to very little.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = root_ / c.name;
    testing::write_bytes(p, c.bytes);
    ::testing::internal::CaptureStdout();
    auto result = _excel_trim_sheets(p, {"a"});
    std::string out = ::testing::internal::GetCapturedStdout();
    // Failure hands back the source with created false, so a caller can carry on with the whole
    // workbook.
    EXPECT_EQ(result, std::make_pair(p, false));
    EXPECT_NE(out.find("[warn] _excel_trim_sheets: "), std::string::npos) << out;
    // A copy begun before the failure must not stay behind.
    EXPECT_EQ(temp_files(), 0u);
  }
}

}  // namespace
}  // namespace quillmark::conversion

namespace quillmark::conversion {
namespace {

// A one-sheet workbook whose sheet part is `sheet_xml` (the worksheet's children).
std::string workbook_of_sheet(const std::string& sheet_xml) {
  // The one-cell grid supplies the surrounding parts of a valid workbook; only its sheet part is
  // swapped, and the other entries are copied in their order.
  const std::string grid = testing::make_grid_xlsx(1, 1);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : testing::zip_entry_names(grid)) {
    std::string text = *testing::zip_entry(grid, name);
    if (name == "xl/worksheets/sheet1.xml") {
      text =
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
          sheet_xml + "</worksheet>";
    }
    entries.emplace_back(name, text);
  }
  return testing::make_zip(entries);
}

// `count` cells of text in row 1, from A1 on.
std::string one_row(int count) {
  std::string row = "<sheetData><row r=\"1\">";
  for (int c = 0; c < count; ++c) {
    row += "<c r=\"";
    // One letter per column, so count must not exceed 26; a count of 3 gives A1, B1 and C1.
    row += static_cast<char>('A' + c);
    row += "1\" t=\"inlineStr\"><is><t>x</t></is></c>";
  }
  return row + "</row></sheetData>";
}

TEST_F(Workbooks, ASheetToFitGetsOnePageWideAndAsManyTall) {
  struct Case {
    const char* name;
    std::string sheet;
    FitWidth fit;
    bool copied;
    std::string orientation;  // of the copy's page set-up; "" for none set
  };
  // Three columns of 60 make 180 character widths against a single row, hence a wide sheet and
  // landscape.
  const std::string wide_columns = "<cols><col min=\"1\" max=\"3\" width=\"60\"/></cols>";
  // The case with fitting off is just as wide through its default column width, so only the
  // setting keeps it from being copied.
  const Case cases[] = {
      {"a narrow sheet is left alone", one_row(3), FitWidth::wide_sheets, false, ""},
      {"fitting off", "<sheetFormatPr defaultColWidth=\"60\"/>" + one_row(3), FitWidth::off, false, ""},
      {"wide columns, wider than tall", wide_columns + one_row(3), FitWidth::wide_sheets, true, "landscape"},
      {"every sheet fits, a narrow one too", one_row(2), FitWidth::every_sheet, true, "landscape"},
      // A hidden wide column prints nothing; a hostile width or bound is no number to use.
      {"hidden and hostile columns",
       "<cols><col min=\"1\" max=\"1e300\" width=\"60\" hidden=\"1\"/>"
       "<col min=\"-5\" max=\"2\" width=\"nan\"/></cols>" +
           one_row(3),
       FitWidth::wide_sheets, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path book = root_ / "Fit.xlsx";
    testing::write_bytes(book, workbook_of_sheet(c.sheet));
    // The workbook has one sheet, which an empty selection keeps, so nothing is cut and a copy can
    // come only from the fitting.
    auto [path, created] = _excel_trim_sheets(book, {}, c.fit);
    EXPECT_EQ(created, c.copied);
    // Without a copy, path is the source workbook and there is no new sheet to look at.
    if (!created) continue;
    const std::string sheet = *testing::zip_entry(testing::read_bytes(path), "xl/worksheets/sheet1.xml");
    fs::remove(path);
    // Equal positions mean that sheetPr directly follows the opening worksheet tag, as its first
    // child. If the expected text were missing, the left side would be npos and differ.
    EXPECT_EQ(
        sheet.find("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetPr>"
                   "<pageSetUpPr fitToPage=\"1\"/></sheetPr>"),
        sheet.find("<worksheet"))
        << sheet;
    // A height of 0 leaves the number of pages down open, so only the width is squeezed. These
    // attributes take effect through the fitToPage flag checked above.
    EXPECT_NE(sheet.find("fitToWidth=\"1\" fitToHeight=\"0\""), std::string::npos) << sheet;
    EXPECT_NE(sheet.find("orientation=\"" + c.orientation + "\""), std::string::npos) << sheet;
  }
  EXPECT_EQ(temp_files(), 0u);
}

TEST_F(Workbooks, AFittedSheetsPageSetupKeepsTheSchemasOrderAndLosesItsColumnBreaks) {
  const fs::path book = root_ / "Breaks.xlsx";
  // This sheet already has properties, a print scale, a paper size and a manual column break, each
  // of which the fitting must merge with or remove.
  testing::write_bytes(
      book,
      workbook_of_sheet("<sheetPr><tabColor rgb=\"FF00FF00\"/></sheetPr><cols><col min=\"1\" max=\"3\" "
                        "width=\"60\"/></cols>" +
                        one_row(3) +
                        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                        "footer=\"0.3\"/><pageSetup scale=\"55\" paperSize=\"9\"/><headerFooter/>"
                        "<colBreaks count=\"1\"><brk id=\"2\" max=\"1048575\" man=\"1\"/></colBreaks>"));
  // Leaving out the fit argument still fits wide sheets.
  auto [path, created] = _excel_trim_sheets(book, {});
  ASSERT_TRUE(created);
  const std::string sheet = *testing::zip_entry(testing::read_bytes(path), "xl/worksheets/sheet1.xml");
  fs::remove(path);
  // The existing sheetPr is extended rather than doubled, and the new element comes after
  // tabColor, as the schema demands.
  EXPECT_NE(sheet.find("<sheetPr><tabColor rgb=\"FF00FF00\"/><pageSetUpPr fitToPage=\"1\"/></sheetPr>"),
            std::string::npos)
      << sheet;
  EXPECT_NE(
      sheet.find("<pageSetup paperSize=\"9\" fitToWidth=\"1\" fitToHeight=\"0\" orientation=\"landscape\"/>"
                 "<headerFooter/>"),
      std::string::npos)
      << "the scale goes, the paper stays: " << sheet;
  // A manual break after the second column would split the width over two pages again.
  EXPECT_EQ(sheet.find("colBreaks"), std::string::npos) << sheet;

  // Without a page set-up, one is made in its place: after the margins, before what follows.
  testing::write_bytes(book,
                       workbook_of_sheet("<cols><col min=\"1\" max=\"3\" width=\"60\"/></cols>" + one_row(3) +
                                         "<pageMargins left=\"1\" right=\"1\" top=\"1\" bottom=\"1\" "
                                         "header=\"0\" footer=\"0\"/><drawing r:id=\"x\" xmlns:r=\"r\"/>"));
  auto [second, made] = _excel_trim_sheets(book, {});
  ASSERT_TRUE(made);
  const std::string again = *testing::zip_entry(testing::read_bytes(second), "xl/worksheets/sheet1.xml");
  fs::remove(second);
  // A page set-up made from nothing carries no paper size, since the sheet named none.
  EXPECT_NE(
      again.find(
          "footer=\"0\"/><pageSetup fitToWidth=\"1\" fitToHeight=\"0\" orientation=\"landscape\"/><drawing"),
      std::string::npos)
      << again;
}

}  // namespace
}  // namespace quillmark::conversion
