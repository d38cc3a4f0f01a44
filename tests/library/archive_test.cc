// The report archive's rules: keys, file names, one report per set and day, and reports
// that must never replace each other.
#include <gtest/gtest.h>

#include "library/archive.h"
#include "platform/files.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/temp_files.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using library::json;

// Both times fall on one day, so two reports made with them for one set share a key. The first
// field goes into the key and the file name, the second is stored as generated_at.
const library::ArchiveTime MORNING{"2026-03-31", "2026-03-31 09:15"};
const library::ArchiveTime EVENING{"2026-03-31", "2026-03-31 17:05"};

TEST(ArchiveNames, KeysAndFileNames) {
  // Seventy characters pass the limit for a file name, which cuts the set name to 50. The key
  // keeps all 70, so long names with a common start still have separate keys.
  const std::string seventy(70, 'x');
  struct Case {
    std::string set_name, key, file;
  } cases[] = {
      {"Finance", "Finance|2026-03-31", "Finance_2026-03-31.pdf"},
      {"Q1 / Board  Pack", "Q1 / Board  Pack|2026-03-31", "Q1_Board_Pack_2026-03-31.pdf"},
      {"<>:\"/\\|?*", "<>:\"/\\|?*|2026-03-31", "Board_Report_2026-03-31.pdf"},
      {"", "_unsaved_|2026-03-31", "Unsaved_2026-03-31.pdf"},
      {seventy, seventy + "|2026-03-31", std::string(50, 'x') + "_2026-03-31.pdf"},
      {"../../etc", "../../etc|2026-03-31", "....etc_2026-03-31.pdf"},
  };
  // The key holds the set name unchanged, while the file name is cleaned. In "Q1 / Board  Pack"
  // the slash goes and each run of spaces becomes one underscore, giving "Q1_Board_Pack".
  // "../../etc" loses its slashes and can no longer climb out of the folder. A name with nothing
  // left after cleaning becomes "Board_Report", and an empty one has its own key and file name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set_name);
    EXPECT_EQ(library::_archive_key(c.set_name, "2026-03-31"), c.key);
    EXPECT_EQ(library::archive_file_name(c.set_name, "2026-03-31"), c.file);
  }
}

class Archive : public ::testing::Test {
 protected:
  library::ArchiveFolder archive() const {
    return {dir_.path() / "Archive", dir_.path() / "Archive" / "index.json"};
  }
  // Sorted because a directory iterator promises no order. The iterator throws if the folder does
  // not exist, so call this only after something has been archived.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(archive().dir)) {
      if (entry.path().filename() != "index.json") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
};

TEST_F(Archive, OneReportPerSetAndDayTheLaterWins) {
  library::archive_report(archive(), make_text_pdf(2, "Early"), "Finance", "", MORNING);
  const fs::path later =
      library::archive_report(archive(), make_text_pdf(3, "Late"), "Finance", "No Index", EVENING);
  EXPECT_EQ(later, archive().dir / "Finance_2026-03-31.pdf");
  EXPECT_EQ(files(), std::vector<std::string>{"Finance_2026-03-31.pdf"});
  // The page count tells the two reports apart: 3 pages means the later bytes are on disk, 2 would
  // mean the earlier file survived under a new index entry.
  EXPECT_EQ(pdf_page_count(*platform::read_file(later)), 3);
  const json idx = library::_archive_load_index(archive());
  ASSERT_EQ(idx.size(), 1u);
  const json& entry = idx["Finance|2026-03-31"];
  EXPECT_EQ(entry["generated_at"], "2026-03-31 17:05");
  EXPECT_EQ(entry["pages"], 3);
  EXPECT_EQ(entry["report_type"], "No Index");
  EXPECT_EQ(entry["size_bytes"], platform::read_file(later)->size());
}

TEST_F(Archive, OtherSetsAndDaysKeepTheirOwnInFirstAddedOrder) {
  library::archive_report(archive(), make_text_pdf(1), "Finance", "", MORNING);
  library::archive_report(archive(), make_text_pdf(1), "Finance Board", "", MORNING);
  library::archive_report(archive(), make_text_pdf(1), "Finance", "", {"2026-04-01", "2026-04-01 08:00"});
  // Replacing an entry keeps its place.
  library::archive_report(archive(), make_text_pdf(2), "Finance", "", EVENING);
  json entries = library::archive_entries(archive());
  ASSERT_EQ(entries.size(), 3u);
  // The order also shows that the index is not sorted by key: a space sorts before '|', so a
  // sorted index would put "Finance Board" ahead of "Finance".
  EXPECT_EQ(entries[0]["key"], "Finance|2026-03-31");
  EXPECT_EQ(entries[1]["key"], "Finance Board|2026-03-31");
  EXPECT_EQ(entries[2]["key"], "Finance|2026-04-01");
  EXPECT_EQ(files(), (std::vector<std::string>{"Finance_2026-03-31.pdf", "Finance_2026-04-01.pdf",
                                               "Finance_Board_2026-03-31.pdf"}));
}

TEST_F(Archive, NamesThatCleanToOneFileKeepBothReports) {
  // Four different keys whose cleaned names collide. "finance" differs from "Finance" only in
  // case, which is the same file on a file system that ignores case. Report i has i + 1 pages, so
  // a report that overwrote another shows up by its page count.
  const std::vector<std::string> names = {"Finance", "Finance?", "finance", " Finance "};
  for (size_t i = 0; i < names.size(); ++i) {
    library::archive_report(archive(), make_text_pdf(static_cast<int>(i) + 1), names[i], "", MORNING);
  }
  // Each again the same day: each replaces only its own.
  for (size_t i = 0; i < names.size(); ++i) {
    library::archive_report(archive(), make_text_pdf(static_cast<int>(i) + 1), names[i], "", EVENING);
  }
  const json idx = library::_archive_load_index(archive());
  ASSERT_EQ(idx.size(), names.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < names.size(); ++i) {
    const json entry = idx[library::_archive_key(names[i], "2026-03-31")];
    const std::string file = entry["file"];
    // insert() reports false for a name already seen, so two entries sharing one file fail here
    // even if the page counts happened to agree.
    EXPECT_TRUE(seen.insert(file).second) << file;
    EXPECT_EQ(pdf_page_count(*platform::read_file(archive().dir / file)), static_cast<int>(i) + 1)
        << names[i];
  }
  EXPECT_EQ(files().size(), names.size());
}

TEST_F(Archive, BrokenIndexAndBrokenPdfsAreSurvived) {
  fs::create_directories(archive().dir);
  // Three index files that hold no entries: broken syntax, a list where an object belongs, and an
  // empty object behind a byte order mark. Each must read as an empty archive rather than throw.
  // The last one stays on disk for the steps below.
  for (const std::string& text :
       {std::string("{not json"), std::string("[1, 2]"), std::string("\xEF\xBB\xBF{}")}) {
    platform::write_file_atomic(archive().index, text);
    EXPECT_EQ(library::archive_entries(archive()), json::array());
  }
  // Bytes that cannot be parsed as a PDF are still archived, with a page count of 0.
  library::archive_report(archive(), "not a pdf", "X", "", MORNING);
  EXPECT_EQ(library::_archive_load_index(archive())["X|2026-03-31"]["pages"], 0);

  // A hand-edited entry pointing outside the folder is never touched nor reported present.
  const fs::path outside = dir_.path() / "outside.pdf";
  platform::write_file_atomic(outside, "keep me");
  json idx = library::_archive_load_index(archive());
  // Seen from the archive folder this path leads to the file just written, so "exists" is false
  // because of where the entry points and not because the file is absent.
  idx["X|2026-03-31"]["file"] = "../outside.pdf";
  library::_archive_save_index(archive(), idx);
  EXPECT_EQ(library::archive_entries(archive())[0]["exists"], false);
  // Archiving the same key again replaces the entry, the moment when the file it names could be
  // overwritten or removed.
  library::archive_report(archive(), make_text_pdf(1), "X", "", EVENING);
  EXPECT_EQ(*platform::read_file(outside), "keep me");
}

}  // namespace
}  // namespace quillmark::testing
