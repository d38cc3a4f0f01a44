// Leftovers of a killed host: removed at the next start when older than a day, by their
// names, in the folders the program writes; young ones and other files stay.
#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "service/state/leftovers.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// The time is set after the write, because writing stamps the file with the present moment.
// Missing parent folders are made on the way.
void write_aged(const fs::path& path, std::chrono::hours age) {
  fs::create_directories(path.parent_path());
  platform::write_file_atomic(path, "leftover");
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(Leftovers, AStartRemovesOldOnesByNameAndKeepsYoungAndForeignFiles) {
  TempDir temp;
  // TEMP is redirected before the service exists, so its start looks in this folder and not in the
  // machine's real temporary one.
  ScopedEnv temp_env("TEMP", temp.path().string());
  // One age on each side of the one-day limit.
  const auto old_age = std::chrono::hours(30), young_age = std::chrono::hours(2);
  struct Case {
    std::string where;  // "temp", "quillmark" or a folder of the data tree under the base folder
    std::string name;
    bool old;
    bool removed;
  };
  // The names to be removed carry six letters or digits before the extension. The temporary of a
  // file being written is a dot, the target's name, the six and .tmp, so .hidden.tmp does not fit
  // and stays although it is old. The young rows match the same patterns and differ by age alone.
  const std::vector<Case> cases = {
      {"temp", "quillmark_report_a1B2c3.pdf", true, true},
      {"temp", "quillmark_view_Zz9900.pdf", true, true},
      {"temp", ".quillmark_report_a1B2c3.pdf.Q1w2E3.tmp", true, true},
      {"temp", "quillmark_report_young2.pdf", false, false},
      {"temp", "quillmark_view_young1.pdf", false, false},
      {"temp", "quillmark_analysis_Ab12Cd.pdf", true, true},
      {"temp", "quillmark_index_preview_Ef34Gh.pdf", true, true},
      {"temp", "quillmark_index_preview_young3.pdf", false, false},
      {"temp", "someone_else.pdf", true, false},
      {"temp", "quillmark_wd_Ab12Cd.docx", true, true},
      {"temp", "quillmark_xl_Ab12Cd.xlsx", true, true},
      {"temp", "quillmark_off_Ab12Cd.pdf", true, true},
      {"temp", "quillmark_in_Ab12Cd.tmp", true, true},
      {"temp", "quillmark_wd_young4.docx", false, false},
      {"quillmark", ".quillmark.pid.AbC123.tmp", true, true},
      {"quillmark", ".quillmark.pid.AbC124.tmp", false, false},
      {"Reports", ".2026-05 Board.pdf.xY12zz.tmp", true, true},
      {"Reports", "2026-05 Board.pdf", true, false},
      {"Reports", ".hidden.tmp", true, false},
      {"Sets", ".report_sets.json.k9L8m7.tmp", true, true},
      // The publish folder a saved set names.
      {"set", ".2026-05 Pack.pdf.Ab12Cd.tmp", true, true},
      {"set", "2026-05 Pack.pdf", true, false},
  };
  TempDir base;
  TestService ts;
  auto path_of = [&](const Case& c) {
    if (c.where == "temp") return temp.path() / c.name;
    if (c.where == "quillmark") return ts.app_data() / "Quillmark" / c.name;
    if (c.where == "set") return base.path() / "Packs of the board" / c.name;
    return base.path() / c.where / c.name;
  };
  // What a killed host of this data left; the next start of it cleans up.
  ASSERT_EQ(ts.post_json("/setup-complete", {{"base_dir", base.path().string()}}).status, 200);
  // The set is saved from a session with a document, so one is put straight into the session
  // store. Saving records publish_path, from which the later start can learn of that folder.
  service::DocumentRecord paper;
  paper.id = paper.name = paper.original_name = "Paper.pdf";
  paper.doc_type = "PDF";
  paper.bytes = service::make_bytes(make_pdf({{}}));
  ts.service().sessions().append("session-1", paper);
  ASSERT_EQ(ts.post_json("/save-set", {{"token", "session-1"},
                                       {"name", "Pack"},
                                       {"publish_path", (base.path() / "Packs of the board").string()}})
                .status,
            200);
  // The files are written after the requests, so that the second service is the first to start
  // with them in place.
  for (const Case& c : cases) write_aged(path_of(c), c.old ? old_age : young_age);
  // The same app_dir leads the second service to the base folder and the saved set. Its
  // constructor is the start under test: the checks follow at once, with no request between.
  service::ServiceConfig again;
  again.app_dir = ts.app_dir();
  service::Service next_start(again);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(path_of(c)), !c.removed) << c.where << "/" << c.name;
}

// The instance folder (profile, temporary folder, log) of a LibreOffice that a killed
// host started goes whole; a link of that name, and what it points to, stay.
TEST(Leftovers, OldOfficeFoldersGoWholeAndLinksToFoldersStay) {
  TempDir temp;
  ScopedEnv temp_env("TEMP", temp.path().string());
  TempDir elsewhere;
  const fs::path precious = elsewhere.path() / "keep" / "precious.txt";
  fs::create_directories(precious.parent_path());
  platform::write_file_atomic(precious, "mine");
  const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(30);
  // The link's target is made old too, so that code following the link would find a folder of the
  // right age to delete.
  fs::last_write_time(precious.parent_path(), aged);
  struct Case {
    std::string name;
    bool old;
    bool link;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"quillmark_lo_Ab12Cd", true, false, true},
      {"quillmark_lo_young5", false, false, false},
      {"quillmark_lo_Ab12Cd_x", true, false, false},
      {"quillmark_lo_Lk12Cd", true, true, false},
  };
  for (const Case& c : cases) {
    const fs::path folder = temp.path() / c.name;
    if (c.link) {
      fs::create_directory_symlink(precious.parent_path(), folder);
      // The first entry, the access time, becomes now; the second, the modification time, one
      // second after the epoch. AT_SYMLINK_NOFOLLOW puts them on the link, whereas
      // fs::last_write_time would change the target.
      struct timespec times[2] = {{0, UTIME_NOW}, {1, 0}};  // the link's own time, long ago
      ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      // Going on would write the files below through the link into the precious folder.
      continue;
    }
    write_aged(folder / "profile" / "user" / "registrymodifications.xcu", std::chrono::hours(30));
    write_aged(folder / "soffice.log", std::chrono::hours(30));
    // This comes last because adding entries to a folder renews its time. The young folder holds
    // files of 30 hours as well, so the folder's own time has to decide.
    if (c.old) fs::last_write_time(folder, aged);
  }
  service::remove_leftovers(temp.path(), {});
  for (const Case& c : cases) {
    // symlink_status looks at the link itself; following it would report on the target.
    EXPECT_EQ(fs::exists(fs::symlink_status(temp.path() / c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(precious));
}

TEST(Leftovers, ViewCopiesGoWhenTheHostEndsAndAFailedCopyLeavesNothing) {
  TempDir temp;
  ScopedEnv temp_env("TEMP", temp.path().string());
  TestService ts;
  auto fake = std::make_shared<FakeDesktop>();
  FakeDesktop& desktop = *fake;
  ts.env().set_desktop(fake);
  auto up = ts.upload({{"a.pdf", make_pdf({{}})}});
  ASSERT_EQ(up.status, 200) << up.text;
  const std::string token = up.body["token"];
  const std::string id = up.body["uploaded"][0]["id"];
  ASSERT_EQ(ts.post_json("/view-doc", {{"token", token}, {"file_id", id}}).status, 200);
  ASSERT_EQ(desktop.opened().size(), 1u);
  EXPECT_TRUE(fs::exists(desktop.opened()[0]));
  // The test calls this in place of a host that ends.
  ts.service().report_temps().remove_view_copies();
  EXPECT_FALSE(fs::exists(desktop.opened()[0]));

  // A temporary folder that is gone: a JSON answer, and nothing left anywhere.
  fs::remove_all(temp.path());
  // The service must report the failed copy, must not create the folder anew, and must not hand
  // the desktop a path: the count of opened files stays at 1.
  auto failed = ts.post_json("/view-doc", {{"token", token}, {"file_id", id}});
  EXPECT_EQ(failed.status, 500);
  ASSERT_TRUE(failed.body.is_object()) << failed.text;
  EXPECT_NE(failed.body.value("error", "").find("could not be copied for viewing"), std::string::npos)
      << failed.text;
  EXPECT_FALSE(fs::exists(temp.path()));
  EXPECT_EQ(desktop.opened().size(), 1u);
}

}  // namespace
}  // namespace quillmark::testing
