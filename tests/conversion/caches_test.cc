// The caches on their own: what is written beside a source, and when a cached PDF counts.

#include <gtest/gtest.h>

#include "conversion/caches.h"
#include "platform/text_case.h"
#include "tests/conversion/conversion_world.h"
#include "tests/support/office_fixtures.h"

namespace quillmark::conversion {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// The stored form of a path: case-folded, with backslashes.
std::string platform_fold(const fs::path& p) {
  // A set cache's record is compared with this form, so separators are turned even where paths use
  // forward slashes: /docs/Budget.xlsx becomes \docs\budget.xlsx.
  std::string s = platform::lower_text(p.string());
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// The quarter second is exact in a double, so set_mtime splits it into 1767225600 s and 250000000
// ns without rounding. A cache that dropped the fraction would be off by 0.25 and miss the 1e-3
// tolerance used below.
const double T0 = 1767225600.25;  // a fixed source time with a fraction

// Each test begins with a workbook of three sheets, Q1 first, stamped T0 and with no sidecar
// beside it, since the base class empties the folders.
class Caches : public testing::ConversionWorld {
 protected:
  void SetUp() override {
    // The base must run first: it sets docs_, from which the workbook's path is made.
    ConversionWorld::SetUp();
    budget_ = docs_ / "Budget.xlsx";
    write_bytes(budget_, testing::make_xlsx({{"Q1", "a"}, {"Summary", "b"}, {"Q2", "c"}}));
    // Writing stamps the file with the present time, so T0 has to be set after the write.
    set_mtime(budget_, T0);
  }
  fs::path budget_;
};

TEST_F(Caches, MtimesMatchWithinTwoSeconds) {
  // The limit itself still matches and the sign of the difference does not matter: 12.0 against
  // 10.0 differs by exactly 2 and passes, 12.01 does not.
  EXPECT_TRUE(_mtime_matches(10.0, 12.0));
  EXPECT_TRUE(_mtime_matches(12.0, 10.5));
  EXPECT_FALSE(_mtime_matches(10.0, 12.01));
  EXPECT_FALSE(_mtime_matches(std::nullopt, 10.0));
  // Two absent times do not match each other either, so a missing source and a missing PDF cannot
  // pass for a fresh cache.
  EXPECT_FALSE(_mtime_matches(std::nullopt, std::nullopt));
}

TEST_F(Caches, SidecarEligibilityAndNames) {
  EXPECT_EQ(_sidecar_pdf_path(budget_), docs_ / "Budget.pdf");
  // Just the last extension is replaced, so the dot inside a.b survives.
  EXPECT_EQ(_sidecar_sheets_meta_path(docs_ / "a.b.docx"), docs_ / "a.b.qmk-sheets");
  EXPECT_TRUE(_should_cache_sidecar(budget_));
  // TEMP is root_/tmp in this world. The file does not exist, so the answer comes from its path
  // alone, and the next line shows that deeper folders count as inside too.
  EXPECT_FALSE(_should_cache_sidecar(root_ / "tmp" / "Budget.xlsx"));
  EXPECT_FALSE(_should_cache_sidecar(root_ / "tmp" / "deep" / "x.docx"));
  // Refused for its name, as docs_ lies outside TEMP.
  EXPECT_FALSE(_should_cache_sidecar(docs_ / "QuillMark_wd_1.docx"));
  // tmpother starts with the same letters as tmp but is another folder; a plain string prefix test
  // would refuse it.
  EXPECT_TRUE(_should_cache_sidecar(root_ / "tmpother" / "x.docx"));
}

TEST_F(Caches, EffectiveSheetsOfASelection) {
  // An empty selection is resolved to the name of the first sheet, so it shares a cache with an
  // explicit Q1.
  EXPECT_EQ(_effective_keep_sheets(budget_, {}), SheetList{"Q1"});
  // Names the workbook does not have are kept here, not dropped.
  EXPECT_EQ(_effective_keep_sheets(budget_, {"Q2", "nope"}), (SheetList{"Q2", "nope"}));
  EXPECT_TRUE(_effective_keep_sheets(docs_ / "Report.docx", {}).empty());
  EXPECT_TRUE(_effective_keep_sheets(docs_ / "old.xls", {}).empty());
  // Values that are not strings become text, and a JSON true becomes "True" with a capital.
  EXPECT_EQ(_normalize_keep_sheets(json::parse(R"(["A", 2, true])")), (SheetList{"A", "2", "True"}));
  EXPECT_TRUE(_normalize_keep_sheets(json()).empty());
}

TEST_F(Caches, SidecarCarriesTheSourcesTimeAndSheets) {
  ::testing::internal::CaptureStdout();
  _write_cached_conversion_pdf(budget_, "%PDF-summary", {"Summary"});
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("[convert] cached PDF -> " +
                                                          (docs_ / "Budget.pdf").string()),
            std::string::npos);
  EXPECT_EQ(read_bytes(docs_ / "Budget.pdf"), "%PDF-summary");
  // The meta file is compared byte for byte, so the key order and the spaces are part of the
  // expectation. "wide" comes from the default fitting, as the write was given none.
  EXPECT_EQ(read_bytes(docs_ / "Budget.qmk-sheets"), "{\"sheets\": [\"Summary\"], \"fit_width\": \"wide\"}");
  // The sidecar takes the source's time instead of the time of writing; a later read compares the
  // two.
  EXPECT_NEAR(*file_mtime(docs_ / "Budget.pdf"), T0, 1e-3);
  EXPECT_NEAR(*file_mtime(docs_ / "Budget.qmk-sheets"), T0, 1e-3);

  // The sidecar stays at T0 with Summary while the source moves: 1.5 s is inside the two-second
  // tolerance, 2.5 s is not. The empty selection means Q1, so it misses just as the explicit Q1
  // does.
  struct Case {
    double source_shift;
    SheetList selection;
    bool hit;
  } cases[] = {{0, {"Summary"}, true},
               {1.5, {"Summary"}, true},
               {2.5, {"Summary"}, false},
               {0, {}, false},
               {0, {"Q1"}, false}};
  for (const auto& c : cases) {
    // Shifts count from T0 and do not add up, so the last two rows have a matching time again and
    // miss through their selection alone.
    set_mtime(budget_, T0 + c.source_shift);
    EXPECT_EQ(_read_cached_conversion_pdf(budget_, c.selection).has_value(), c.hit) << c.source_shift;
  }
}

TEST_F(Caches, SheetListsCompareInOrderAndNoMetaMeansTheFirstSheet) {
  _write_cached_conversion_pdf(budget_, "%PDF-q", {"Q1", "Q2"});
  EXPECT_TRUE(_read_cached_conversion_pdf(budget_, {"Q1", "Q2"}));
  // The same sheets in another order are another key.
  EXPECT_FALSE(_read_cached_conversion_pdf(budget_, {"Q2", "Q1"}));
  // Without a meta file the sidecar was made before sheets were chosen or fitted: the first
  // sheet, not fitted.
  fs::remove(docs_ / "Budget.qmk-sheets");
  EXPECT_TRUE(_read_cached_conversion_pdf(budget_, {}, FitWidth::off));
  EXPECT_TRUE(_read_cached_conversion_pdf(budget_, {"Q1"}, FitWidth::off));
  EXPECT_FALSE(_read_cached_conversion_pdf(budget_, {"Summary"}, FitWidth::off));
  EXPECT_FALSE(_read_cached_conversion_pdf(budget_, {"Q1"})) << "the default fits";
  write_bytes(docs_ / "Budget.qmk-sheets", "[1, 2]");  // not an object: no hit
  EXPECT_FALSE(_read_cached_conversion_pdf(budget_, {"Q1"}, FitWidth::off));
}

// The fitting is part of every cache's key for a workbook, and of none for other documents.
TEST_F(Caches, AWorkbooksFittingIsPartOfEveryKey) {
  struct Case {
    const char* name;
    FitWidth written, read;
    bool hit;
  } cases[] = {{"same", FitWidth::wide_sheets, FitWidth::wide_sheets, true},
               {"every sheet against wide ones", FitWidth::every_sheet, FitWidth::wide_sheets, false},
               {"off against the default", FitWidth::off, DEFAULT_FIT_WIDTH, false},
               {"off", FitWidth::off, FitWidth::off, true}};
  const fs::path set_dir = root_ / "set";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round replaces the sidecar of the round before, which is allowed because that file is
    // known as our own.
    _write_cached_conversion_pdf(budget_, "%PDF-side", {"Q1"}, c.written);
    EXPECT_EQ(_read_cached_conversion_pdf(budget_, {"Q1"}, c.read).has_value(), c.hit);
    auto record =
        _write_set_conversion_cache(set_dir, "id", "Budget.xlsx", budget_, "%PDF-set", {"Q1"}, c.written);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["fit_width"], fit_width_key(c.written));
    // The reader expects the record under conversion_cache inside a larger entry, so the test
    // wraps it the same way.
    const json entry = {{"conversion_cache", *record}};
    EXPECT_EQ(_read_set_conversion_cache(entry, budget_, {"Q1"}, c.read).has_value(), c.hit);
  }
  // A set cache recorded before fitting existed is an unfitted one.
  auto record = _write_set_conversion_cache(set_dir, "id", "Budget.xlsx", budget_, "%PDF-set", {"Q1"});
  // Without the key the record reads as FitWidth::off: it serves an unfitted request and misses
  // the default one.
  record->erase("fit_width");
  const json entry = {{"conversion_cache", *record}};
  EXPECT_TRUE(_read_set_conversion_cache(entry, budget_, {"Q1"}, FitWidth::off));
  EXPECT_FALSE(_read_set_conversion_cache(entry, budget_, {"Q1"}));
  // A Word document is never fitted, whatever the setting.
  const fs::path report = docs_ / "Report.docx";
  write_bytes(report, "docx");
  // Written with every_sheet and read with off, it still hits, because the fitting is left out of
  // a Word document's key.
  _write_cached_conversion_pdf(report, "%PDF-r", {}, FitWidth::every_sheet);
  EXPECT_TRUE(_read_cached_conversion_pdf(report, {}, FitWidth::off));

  // Null and unknown text both fall back to the default, while a true is every_sheet, which is not
  // the default.
  EXPECT_EQ(_normalize_fit_width(json()), DEFAULT_FIT_WIDTH);
  EXPECT_EQ(_normalize_fit_width(true), FitWidth::every_sheet);
  EXPECT_EQ(_normalize_fit_width(false), FitWidth::off);
  EXPECT_EQ(_normalize_fit_width("all"), FitWidth::every_sheet);
  EXPECT_EQ(_normalize_fit_width("nonsense"), DEFAULT_FIT_WIDTH);
}

TEST_F(Caches, WordSidecarRemovesAnOldMetaFile) {
  fs::path report = docs_ / "Report.docx";
  write_bytes(report, "docx");
  // Sheet names mean nothing for a Word file, so the write has to delete this leftover.
  write_bytes(docs_ / "Report.qmk-sheets", "{\"sheets\": [\"old\"]}");
  _write_cached_conversion_pdf(report, "%PDF-r", {});
  EXPECT_TRUE(fs::exists(docs_ / "Report.pdf"));
  EXPECT_FALSE(fs::exists(docs_ / "Report.qmk-sheets"));
  EXPECT_TRUE(_read_cached_conversion_pdf(report, {}));
}

TEST_F(Caches, TemporaryAndQuillmarkFilesNeverGetASidecar) {
  // One source is refused for its folder, the other for its name; the capitals show that the name
  // is matched without regard to case.
  for (const fs::path& src : {root_ / "tmp" / "Upload.docx", docs_ / "QUILLMARK_in_1.docx"}) {
    write_bytes(src, "docx");
    _write_cached_conversion_pdf(src, "%PDF", {});
    EXPECT_FALSE(fs::exists(fs::path(src).replace_extension(".pdf"))) << src;
    // The PDF is put there by hand moments after the source, so the times agree and the read must
    // still refuse.
    write_bytes(fs::path(src).replace_extension(".pdf"), "%PDF");
    EXPECT_FALSE(_read_cached_conversion_pdf(src, {})) << src;
  }
}

TEST_F(Caches, AUsersOwnPdfIsNeitherReadNorReplaced) {
  fs::path report = docs_ / "Report.docx";
  write_bytes(report, "docx");
  write_bytes(docs_ / "Report.pdf", "%PDF-the user's own");
  set_mtime(report, T0);
  set_mtime(docs_ / "Report.pdf", T0);  // even with a matching time
  EXPECT_TRUE(sidecar_name_taken(report));
  EXPECT_FALSE(_read_cached_conversion_pdf(report, {}));
  ::testing::internal::CaptureStdout();
  _write_cached_conversion_pdf(report, "%PDF-converted", {});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[warn] "), std::string::npos) << out;
  EXPECT_EQ(read_bytes(docs_ / "Report.pdf"), "%PDF-the user's own");

  // Our own sidecar may be replaced; once the user puts a file in its place, it is theirs.
  fs::remove(docs_ / "Report.pdf");
  _write_cached_conversion_pdf(report, "%PDF-ours", {});
  EXPECT_FALSE(sidecar_name_taken(report));
  _write_cached_conversion_pdf(report, "%PDF-ours again", {});
  EXPECT_EQ(read_bytes(docs_ / "Report.pdf"), "%PDF-ours again");
  // The edit differs in length from our PDF, and the next line sets its time back to T0, so the
  // time cannot give the edit away.
  write_bytes(docs_ / "Report.pdf", "%PDF-user edit, longer than ours");
  set_mtime(docs_ / "Report.pdf", T0);
  EXPECT_FALSE(_read_cached_conversion_pdf(report, {}));
  EXPECT_TRUE(sidecar_name_taken(report));
}

TEST_F(Caches, SetConversionCacheNameFingerprintAndRead) {
  // The space becomes an underscore, the hyphen stays, and the id is cut to its first eight
  // characters.
  EXPECT_EQ(set_conversion_file_name("Q1 Board-Pack.xlsx", "3f2a9c1e-0b4d-4c1e-9a77-1d2e3f4a5b6c"),
            "Q1_Board-Pack_3f2a9c1e.pdf");
  EXPECT_EQ(set_conversion_file_name("", ""), "doc_x.pdf");
  // Letters outside ASCII are kept, while the space and the plus sign each become an underscore.
  EXPECT_EQ(set_conversion_file_name("Bericht Ä+ß.docx", "ab"), "Bericht_Ä_ß_ab.pdf");
  // The stem is cut to 50, then come an underscore, eight id characters and ".pdf": 63 in all.
  EXPECT_EQ(set_conversion_file_name(std::string(60, 'a') + ".docx", "12345678").size(), 50u + 1 + 8 + 4);

  fs::path set_dir = root_ / "set";
  auto record = _write_set_conversion_cache(set_dir, "3f2a9c1e-xx", "Budget.xlsx", budget_, "%PDF-set", {});
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["path"], (set_dir / "conversions" / "Budget_3f2a9c1e.pdf").string());
  // The record holds the resolved sheet, not the empty selection it was given.
  EXPECT_EQ((*record)["sheets"], json::array({"Q1"}));
  EXPECT_NEAR((*record)["source_mtime"].get<double>(), T0, 1e-3);
  std::string folded = (*record)["source_path"];
  EXPECT_EQ(folded.find('/'), std::string::npos);
  EXPECT_EQ(folded, platform_fold(budget_));

  json entry = {{"conversion_cache", *record}};
  EXPECT_EQ(_read_set_conversion_cache(entry, budget_, {"Q1"}), "%PDF-set");
  EXPECT_FALSE(_read_set_conversion_cache(entry, budget_, {"Q2"}));
  auto peek = _peek_conversion_cache(budget_, {}, &entry);
  EXPECT_EQ(peek.second, "set");
  // Three seconds is past the tolerance, and with no sidecar written the peek finds nothing at
  // all.
  set_mtime(budget_, T0 + 3);
  EXPECT_FALSE(_read_set_conversion_cache(entry, budget_, {}));
  EXPECT_EQ(_peek_conversion_cache(budget_, {}, &entry).second, std::nullopt);

  // A record naming the PDF by pdf_path, and a source that is gone.
  entry["conversion_cache"].erase("path");
  entry["conversion_cache"]["pdf_path"] = (*record)["path"];
  // The recorded time follows the source, so the read depends on pdf_path alone.
  entry["conversion_cache"]["source_mtime"] = T0 + 3;
  EXPECT_TRUE(_read_set_conversion_cache(entry, budget_, {}));
  auto gone =
      _write_set_conversion_cache(set_dir, "id", "Gone.xlsx", docs_ / "Gone.xlsx", "%PDF", {"B", "A"});
  ASSERT_TRUE(gone);
  // A missing source still gives a record, but its null time cannot match a later one.
  EXPECT_TRUE((*gone)["source_mtime"].is_null());
  EXPECT_EQ((*gone)["sheets"], json::array({"B", "A"}));
  // Empty PDF bytes are not stored and give no record.
  EXPECT_FALSE(_write_set_conversion_cache(set_dir, "id", "x.docx", budget_, "", {}));
}

TEST_F(Caches, PeekPrefersTheSetCacheThenTheSidecar) {
  _write_cached_conversion_pdf(budget_, "%PDF-side", {});
  auto [bytes, kind] = _peek_conversion_cache(budget_, {}, nullptr);
  EXPECT_EQ(bytes, "%PDF-side");
  EXPECT_EQ(kind, "sidecar");
  json no_cache = json::object();
  // An entry without a conversion_cache is passed over and the sidecar answers.
  EXPECT_EQ(_peek_conversion_cache(budget_, {}, &no_cache).second, "sidecar");
  EXPECT_EQ(_peek_conversion_cache(budget_, {"Q2"}, nullptr).second, std::nullopt);
}

}  // namespace
}  // namespace quillmark::conversion
