// Conversions through the real LibreOffice: selections, sidecars, batches, bad files and
// crashes, read back by page count and text (MuPDF).
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "conversion/caches.h"
#include "conversion/convert.h"
#include "conversion/diagnostics.h"
#include "tests/conversion/conversion_world.h"
#include "tests/support/fake_office.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::conversion {
namespace {

namespace fs = std::filesystem;
using testing::make_docx;
using testing::read_bytes;
using testing::write_bytes;

// The pages are joined with line breaks, so a search covers the whole document and words from two
// pages never run together.
std::string pdf_text(const std::string& pdf) {
  std::string all;
  for (const auto& t : testing::pdf_page_texts(pdf)) all += t + "\n";
  return all;
}

using testing::CountingOffice;

// Returns the details of one kind of diagnostic event in the order of the snapshot. An event
// without a detail adds an empty string, so the size of the result is still the number of such
// events.
std::vector<std::string> details_of(const std::string& event) {
  std::vector<std::string> out;
  for (const auto& e : _diag_snapshot(250)) {
    if (e["event"] == event) out.push_back(e.value("detail", ""));
  }
  return out;
}

// Runs conversions through a real LibreOffice wrapped in a counter of its starts. TearDown then
// checks for each test that no process, working folder or temporary file is left, so a test need
// not repeat that unless it wants to know which step left something.
class Convert : public testing::ConversionWorld {
 protected:
  void SetUp() override {
    ConversionWorld::SetUp();
    platform::LibreOfficeOptions options;
    // Working folders go inside this test's own root. Its path is then enough to find the
    // processes that belong to this test, and the folder must be empty at the end.
    options.work_root = root_ / "office";
    office_ = std::make_unique<CountingOffice>(platform::make_libreoffice(options));
    // Without LibreOffice these tests fail instead of being skipped.
    ASSERT_TRUE(office_->installed());
    // The diagnostics are not part of the fixture, so events from an earlier test would otherwise
    // be counted here.
    _diag_clear();
  }
  void TearDown() override {
    // The batches are locals of the test bodies and have ended by now, so their instances should
    // be gone. These checks must come before the base TearDown, which deletes the folders they
    // look at.
    EXPECT_TRUE(testing::processes_mentioning((root_ / "office").string()).empty());
    EXPECT_TRUE(fs::is_empty(root_ / "office"));
    EXPECT_EQ(temp_entries(), std::vector<std::string>{});
    ConversionWorld::TearDown();
  }
  std::unique_ptr<CountingOffice> office_;
};

TEST_F(Convert, SheetSelectionsByPageCountAndText) {
  fs::path book = docs_ / "Book.xlsx";
  // Short texts: a long one is clipped at its column's edge in the PDF.
  write_bytes(book,
              testing::make_xlsx({{"Q1", "alpha", false, "1+1", "999"}, {"Q2", "bravo"}, {"Q3", "delta"}}));
  // The formula 1+1 is stored with the value 999 instead of 2, which tells a stored value from a
  // recalculated one. A selection with no known sheet, such as Nope, prints the first sheet like
  // an empty one.
  struct Case {
    SheetList selection;
    int pages;
    std::vector<std::string> texts;  // in this order
    std::vector<std::string> absent;
  } cases[] = {
      {{}, 1, {"alpha", "999"}, {"bravo", "delta"}},
      {{"Nope"}, 1, {"alpha", "999"}, {"bravo", "delta"}},
      // Workbook order, whatever the selection's; the cut copy shows the stored value.
      {{"Q3", "Q1"}, 2, {"alpha", "999", "delta"}, {"bravo"}},
      // Every sheet: the source itself.
      {{"Q1", "Q2", "Q3"}, 3, {"alpha", "bravo", "delta"}, {}},
  };
  OfficeBatch batch(*office_);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.selection));
    std::string pdf = _convert_to_pdf_bytes(book, c.selection, batch);
    EXPECT_EQ(testing::pdf_page_count(pdf), c.pages);
    std::string text = pdf_text(pdf);
    size_t at = 0;
    for (const auto& t : c.texts) {
      // Each search starts from the last match, so the order of the texts is checked too: for Q3,
      // Q1 the expected order is alpha, 999, delta.
      at = text.find(t, at);
      EXPECT_NE(at, std::string::npos) << t << " in [" << text << "]";
      // A search that starts from npos finds nothing, so without this reset one missing text would
      // make all later ones fail as well.
      if (at == std::string::npos) at = 0;
    }
    for (const auto& t : c.absent) EXPECT_EQ(text.find(t), std::string::npos) << t;
    // Checked here as well as in TearDown, so that a leftover file is reported with the selection
    // that caused it.
    EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  }
  // All four rows reach Office although they share one sidecar, for their sheet lists differ: Q1,
  // then Nope, then Q3 and Q1, then all three.
  EXPECT_EQ(details_of("convert_done"), std::vector<std::string>(4, "XLSX"));
}

TEST_F(Convert, DocumentsOfEveryKindInOneBatch) {
  write_bytes(docs_ / "Three.docx", make_docx({"page one", "page two", "page three"}));
  write_bytes(docs_ / "data.CSV", "item,amount\nwidgets,1234.5\n");
  write_bytes(docs_ / "latin1.csv", "caf\xe9,42\nna\xefve,7\n");  // not UTF-8: still converts
  write_bytes(docs_ / "note.odt", testing::make_odt("open text"));
  write_bytes(docs_ / "memo.rtf", "{\\rtf1\\ansi rich text\\par}");
  write_bytes(docs_ / "page.html", "<html><body><p>web text</p></body></html>");
  // Each file is recognised by a piece of its own text. For latin1.csv that is 42, whose digits
  // read the same whatever the byte before them is decoded as.
  struct Case {
    const char* file;
    int pages;
    const char* text;
  } cases[] = {{"Three.docx", 3, "page three"}, {"data.CSV", 1, "1234.5"},    {"latin1.csv", 1, "42"},
               {"note.odt", 1, "open text"},    {"memo.rtf", 1, "rich text"}, {"page.html", 1, "web text"}};
  OfficeBatch batch(*office_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string pdf = _convert_to_pdf_bytes(docs_ / c.file, {}, batch);
    EXPECT_EQ(testing::pdf_page_count(pdf), c.pages);
    EXPECT_NE(pdf_text(pdf).find(c.text), std::string::npos);
  }
  // One LibreOffice serves both text documents and tables, yet word_start and excel_start are
  // logged once each: they mark the first use of a role in the batch, not a new process.
  EXPECT_EQ(office_->starts, 1);
  EXPECT_EQ(details_of("convert_done"),
            (std::vector<std::string>{"DOCX", "CSV", "CSV", "ODT", "RTF", "HTML"}));
  EXPECT_EQ(details_of("word_start").size(), 1u);
  EXPECT_EQ(details_of("excel_start").size(), 1u);
}

TEST_F(Convert, BatchOfThreeWordFilesStartsOneInstance) {
  for (const char* name : {"a.docx", "b.docx", "c.docx"}) write_bytes(docs_ / name, make_docx({name}));
  ::testing::internal::CaptureStdout();
  {
    // The inner block ends the batch before the events are read; its exit event is logged when it
    // is destroyed.
    OfficeBatch batch(*office_);
    for (const char* name : {"a.docx", "b.docx", "c.docx"}) _convert_to_pdf_bytes(docs_ / name, {}, batch);
  }
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(office_->starts, 1);
  EXPECT_EQ(details_of("word_start").size(), 1u);
  EXPECT_TRUE(details_of("excel_start").empty());
  // The exit names just the roles that were used, here Word.
  EXPECT_EQ(details_of("office_batch"), (std::vector<std::string>{"enter", "exit \u2014 Word quit"}));
  EXPECT_NE(out.find("[convert] starting Word\u2026\n"), std::string::npos);
}

TEST_F(Convert, BatchThatConvertsNothingStartsNothing) {
  write_bytes(docs_ / "a.docx", make_docx({"cached"}));
  // The sidecar is made with the cache's own writer, so that it carries the source's time and is
  // known as ours. A PDF written by hand would be taken for the user's and not be read.
  _write_cached_conversion_pdf(docs_ / "a.docx", testing::make_text_pdf(1), {});
  {
    OfficeBatch batch(*office_);
    _convert_to_pdf_bytes(docs_ / "a.docx", {}, batch);  // served by its sidecar
  }
  // Opening a batch starts nothing; an instance comes with the first conversion that needs one.
  EXPECT_EQ(office_->starts, 0);
  EXPECT_EQ(details_of("office_batch"), (std::vector<std::string>{"enter", "exit (no apps started)"}));
  EXPECT_EQ(details_of("cache_hit"), std::vector<std::string>{"sidecar PDF"});
}

TEST_F(Convert, SidecarIsWrittenAndServesTheNextConversion) {
  fs::path budget = docs_ / "Budget.xlsx";
  write_bytes(budget, testing::make_xlsx({{"Q1", "q one"}, {"Summary", "the summary"}}));
  // Given an office instead of a batch, the call opens and ends a batch of its own.
  std::string first = _convert_to_pdf_bytes(budget, {"Summary"}, *office_);
  EXPECT_NE(pdf_text(first).find("the summary"), std::string::npos);
  EXPECT_EQ(read_bytes(docs_ / "Budget.pdf"), first);
  EXPECT_EQ(read_bytes(docs_ / "Budget.qmk-sheets"), "{\"sheets\": [\"Summary\"], \"fit_width\": \"wide\"}");
  EXPECT_NEAR(*file_mtime(docs_ / "Budget.pdf"), *file_mtime(budget), 1e-3);
  // The same bytes come back from the sidecar, with no second start.
  EXPECT_EQ(_convert_to_pdf_bytes(budget, {"Summary"}, *office_), first);
  EXPECT_EQ(office_->starts, 1);
  // Two calls but one enter and exit: the call served by the sidecar never opened a batch.
  EXPECT_EQ(details_of("office_batch"), (std::vector<std::string>{"enter", "exit \u2014 Excel quit"}));

  // A Word conversion beside a user's own PDF of the same name: converted, nothing cached,
  // the user's file untouched.
  write_bytes(docs_ / "Report.docx", make_docx({"report body"}));
  // Written by hand and not through the cache, so it counts as the user's file.
  write_bytes(docs_ / "Report.pdf", "%PDF-1.4 mine");
  ::testing::internal::CaptureStdout();
  std::string report = _convert_to_pdf_bytes(docs_ / "Report.docx", {}, *office_);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(pdf_text(report).find("report body"), std::string::npos);
  EXPECT_EQ(read_bytes(docs_ / "Report.pdf"), "%PDF-1.4 mine");
  EXPECT_NE(out.find("[warn] "), std::string::npos) << out;
}

// What a file Office cannot open is told with, in the user's words.
std::string could_not_open(const std::string& name) {
  // The tests compare the whole message, so a change to its wording in the converter has to be
  // made here too.
  return "LibreOffice could not open " + name +
         ". It may be damaged, protected by a password or not really of its kind: check that it opens "
         "in Word or LibreOffice, save it there as a new file and add that file.";
}

TEST_F(Convert, BadFilesGiveTheirOwnErrorAndTheOthersStillConvert) {
  std::string noise(3000, '\0');
  // The bytes are the same on each run. The first is 0 and the second 7919 % 251 = 138, so the
  // file does not begin with the letters PK of a zip archive, which a .docx is.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) % 251);
  write_bytes(docs_ / "corrupt.docx", noise);
  write_bytes(docs_ / "empty.xlsx", "");
  write_bytes(docs_ / "locked.odt", testing::make_password_odt());
  write_bytes(docs_ / "good.docx", make_docx({"good words"}));
  // All the files share one batch, so a bad one has to leave the instance usable for the next.
  OfficeBatch batch(*office_);
  // Office opens a temporary copy; the message names the file the user knows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"corrupt.docx", could_not_open("corrupt.docx")},
      {"empty.xlsx", "the file is empty."},
      {"locked.odt", could_not_open("locked.odt")},
      {"missing.docx", ""}};
  for (const auto& [bad, message] : cases) {
    SCOPED_TRACE(bad);
    try {
      _convert_to_pdf_bytes(docs_ / bad, {}, batch);
      // ADD_FAILURE lets the loop go on to the other files, where FAIL would leave the test.
      ADD_FAILURE() << "converted";
    } catch (const std::exception& e) {
      // For the missing file any exception will do; its text is not compared.
      if (!message.empty()) {
        EXPECT_EQ(e.what(), message);
      }
    }
    EXPECT_NE(pdf_text(_convert_to_pdf_bytes(docs_ / "good.docx", {}, batch)).find("good words"),
              std::string::npos);
    EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  }
  // One error for each bad file and none for the good one. This must be counted before the
  // conversions below add their own.
  EXPECT_EQ(details_of("convert_error").size(), 4u);
  try {
    // The bytes pass through a temporary file, but the error has to carry the name given here.
    _convert_bytes_to_pdf(noise, "14_Notes.docx", {}, batch);
    ADD_FAILURE() << "converted";
  } catch (const platform::OfficeError& e) {
    EXPECT_EQ(e.what(), could_not_open("14_Notes.docx"));
  }
  // A failed conversion leaves no sidecar behind.
  EXPECT_FALSE(fs::exists(docs_ / "corrupt.pdf"));
  try {
    _convert_bytes_to_pdf("bytes", "noextension", {}, batch);
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    // A name without an extension gets .tmp for its temporary file, and that is the type the
    // message reports.
    EXPECT_STREQ(e.what(), "Unsupported file type for Office conversion: '.tmp'.");
  }
  // Bytes convert from a temporary file that leaves nothing behind and gets no sidecar.
  std::string pdf = _convert_bytes_to_pdf(make_docx({"uploaded"}), "Upload.DOCX", {}, batch);
  EXPECT_NE(pdf_text(pdf).find("uploaded"), std::string::npos);
  // None of the failures above cost the batch its instance.
  EXPECT_EQ(office_->starts, 1);
}

TEST_F(Convert, AnOfficeThatDiesMidBatchIsStartedAgainForTheRest) {
  for (const char* name : {"a.docx", "b.docx", "c.docx"}) write_bytes(docs_ / name, make_docx({name}));
  OfficeBatch batch(*office_);
  // The first conversion brings the instance up, so that there is a process to kill.
  _convert_to_pdf_bytes(docs_ / "a.docx", {}, batch);
  // Processes are picked by this test's working folder, so another LibreOffice on the machine is
  // left alone.
  for (int pid : testing::processes_mentioning((root_ / "office").string())) ::kill(pid, SIGKILL);
  try {
    _convert_to_pdf_bytes(docs_ / "b.docx", {}, batch);
    FAIL() << "converted";
  } catch (const platform::OfficeError& e) {
    // The file in hand when the loss is noticed fails and is not tried again. The flag tells the
    // caller that the instance died and the file itself may be fine.
    EXPECT_TRUE(e.instance_lost());
  }
  EXPECT_NE(pdf_text(_convert_to_pdf_bytes(docs_ / "c.docx", {}, batch)).find("c.docx"), std::string::npos);
  // The first instance and the one started for c.docx.
  EXPECT_EQ(office_->starts, 2);
  EXPECT_EQ(details_of("word_start").size(), 2u);
}

// An Office whose every open fails as Office would, with Office's message.
class FailingOffice : public platform::Office {
 public:
  struct Instance : platform::OfficeInstance {
    // The counter belongs to the FailingOffice, since the instance may be destroyed before the
    // test looks at it. The office must therefore outlive its instances.
    explicit Instance(int* quits) : quits(quits) {}
    std::unique_ptr<platform::OfficeDocument> open(const fs::path& file) override {
      opened.push_back(file);
      // The 300 exclamation marks make the message longer than the 160 characters a logged detail
      // may have. The error is built without a sign of a lost instance, so instance_lost() is
      // false.
      throw platform::OfficeError("cannot read " + file.filename().string() + std::string(300, '!'));
    }
    void quit() override { ++*quits; }
    int* quits;
    std::vector<fs::path> opened;
  };
  bool installed() const override { return true; }
  std::unique_ptr<platform::OfficeInstance> start() override { return std::make_unique<Instance>(&quits); }
  int quits = 0;
};

TEST_F(Convert, OfficesFailurePassesOnAndEveryTemporaryFileGoes) {
  FailingOffice failing;
  write_bytes(docs_ / "Plan.xlsx", testing::make_xlsx({{"A", "a"}, {"B", "b"}}));
  try {
    _convert_to_pdf_bytes(docs_ / "Plan.xlsx", {"B"}, failing);  // a cut copy is made first
    FAIL() << "converted";
  } catch (const platform::OfficeError& e) {
    EXPECT_EQ(e.what(), could_not_open("Plan.xlsx"));  // not the cut copy Office was given
    EXPECT_FALSE(e.instance_lost());
  }
  auto errors = details_of("convert_error");
  ASSERT_EQ(errors.size(), 1u);
  // The detail is cut to exactly 160 characters.
  EXPECT_EQ(errors[0].size(), 160u);
  EXPECT_EQ(failing.quits, 1);  // the call's own batch ended its instance
  EXPECT_EQ(details_of("office_batch"), (std::vector<std::string>{"enter", "exit \u2014 Excel quit"}));
  EXPECT_FALSE(fs::exists(docs_ / "Plan.pdf"));
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST(ConvertWithoutOffice, SaysLibreOfficeIsMissing) {
  auto office = testing::missing_office();
  // This test has no fixture, so it clears the log itself.
  _diag_clear();
  try {
    _convert_bytes_to_pdf(make_docx({"x"}), "a.docx", {}, *office);
    FAIL() << "converted";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "Word and Excel documents need LibreOffice, which is not installed.");
  }
  // The miss is logged before the lack of LibreOffice is noticed, so the event is there although
  // nothing was started.
  EXPECT_EQ(details_of("cache_miss"), std::vector<std::string>{"starting Office convert"});
}

}  // namespace
}  // namespace quillmark::conversion

namespace quillmark::conversion {
namespace {

// The columns each row of a grid sheet shows on each page: page -> row -> columns.
std::vector<std::map<int, std::set<int>>> grid_cells_by_page(const std::string& pdf) {
  // Each cell holds its own place as text: R12C3 adds column 3 to row 12 of the page it is printed
  // on. The sets ignore a cell that is seen twice.
  std::vector<std::map<int, std::set<int>>> pages;
  static const std::regex cell(R"(R(\d+)C(\d+))");
  for (const std::string& text : testing::pdf_page_texts(pdf)) {
    // A page gets its map even if it shows no cells, so the result has one element for each page.
    // The reference is good until the next emplace_back, and it is used within this round alone.
    std::map<int, std::set<int>>& rows = pages.emplace_back();
    for (std::sregex_iterator it(text.begin(), text.end(), cell), end; it != end; ++it)
      rows[std::stoi((*it)[1])].insert(std::stoi((*it)[2]));
  }
  return pages;
}

// Whether every row of every page shows all `columns` columns.
bool every_page_is_one_sheet_wide(const std::vector<std::map<int, std::set<int>>>& pages, int columns) {
  for (const auto& rows : pages) {
    for (const auto& [row, seen] : rows) {
      // Rows are judged by how many different columns they show. A sheet cut across pages leaves
      // rows with fewer, for example 12 of 30.
      if (static_cast<int>(seen.size()) != columns) return false;
    }
  }
  // With no pages the loops check nothing, so an empty PDF must be turned down here.
  return !pages.empty();
}

TEST_F(Convert, AWideSheetFitsThePageWidthUnlessFittingIsOff) {
  const fs::path grid = docs_ / "Grid.xlsx";
  // The grid has 30 columns, too many for one page at full size, and 200 rows, too many for one
  // page even when fitted.
  write_bytes(grid, testing::make_grid_xlsx(30, 200));
  struct Case {
    const char* name;
    FitWidth fit;
    bool one_sheet_wide;
  };
  // Each round writes the same Grid.pdf, but the fitting is part of its key, so the next setting
  // is converted anew and not served by it.
  for (const Case& c :
       {Case{"the default: wider than the page", DEFAULT_FIT_WIDTH, true},
        Case{"every sheet", FitWidth::every_sheet, true}, Case{"off", FitWidth::off, false}}) {
    SCOPED_TRACE(c.name);
    const std::string pdf = _convert_to_pdf_bytes(grid, {}, *office_, c.fit);
    const auto pages = grid_cells_by_page(pdf);
    EXPECT_EQ(every_page_is_one_sheet_wide(pages, 30), c.one_sheet_wide) << pages.size() << " pages";
    std::set<int> rows_seen;
    for (const auto& rows : pages) {
      for (const auto& [row, seen] : rows) rows_seen.insert(row);
    }
    // The pages together must hold all 200 rows, whether or not the columns were split.
    EXPECT_EQ(rows_seen.size(), 200u) << "every row is printed";
    if (c.one_sheet_wide) {
      // Fitting is to the width alone; the height may run over several pages.
      EXPECT_GT(pages.size(), 1u) << "as many pages tall as needed";
      EXPECT_LT(testing::pdf_page_sizes(pdf).front().first, testing::pdf_page_sizes(pdf).front().second)
          << "taller than wide: portrait";
    }
  }
}

TEST_F(Convert, AFittedSheetWiderThanTallIsPrintedInLandscape) {
  const fs::path grid = docs_ / "Wide.xlsx";
  // With 12 rows against 30 columns the sheet is wider than tall, the opposite shape to the grid
  // above.
  write_bytes(grid, testing::make_grid_xlsx(30, 12));
  const std::string pdf = _convert_to_pdf_bytes(grid, {}, *office_);
  EXPECT_TRUE(every_page_is_one_sheet_wide(grid_cells_by_page(pdf), 30));
  for (const auto& [width, height] : testing::pdf_page_sizes(pdf)) EXPECT_GT(width, height);
}

TEST_F(Convert, TheFittingIsPartOfTheSidecarsKey) {
  const fs::path grid = docs_ / "Grid.xlsx";
  write_bytes(grid, testing::make_grid_xlsx(30, 40));
  const std::string fitted = _convert_to_pdf_bytes(grid, {}, *office_);
  EXPECT_EQ(_read_cached_conversion_pdf(grid, {}), fitted);
  EXPECT_EQ(_read_cached_conversion_pdf(grid, {}, FitWidth::off), std::nullopt);
  // The fitted sidecar does not match, so Office runs again and the unfitted PDF takes its place.
  const std::string cut = _convert_to_pdf_bytes(grid, {}, *office_, FitWidth::off);
  EXPECT_NE(cut, fitted) << "converted again";
  // Each call had its own batch, hence two starts.
  EXPECT_EQ(office_->starts, 2);
  EXPECT_EQ(_read_cached_conversion_pdf(grid, {}, FitWidth::off), cut);
  // A source has one sidecar, which holds the latest fitting; going back to the default would mean
  // another conversion.
  EXPECT_EQ(_read_cached_conversion_pdf(grid, {}), std::nullopt);
}

}  // namespace
}  // namespace quillmark::conversion
