// The archive routes against the real service, with a fake desktop for the save dialog
// and the opener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/archive.h"
#include "platform/files.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts from a finished setup and one archived two-page report. The index then holds a
// single entry, which the tests reach by key_, and its PDF lies at file_.
class ArchiveRoutes : public ::testing::Test {
 protected:
  // The order matters. The setup request gives the service its base folder, and data_paths() is
  // empty until it has one. The ASSERT leaves SetUp on a failed request, so the unchecked
  // dereference below it is not reached with an empty value.
  void SetUp() override {
    ts_.env().set_desktop(desktop_);
    ASSERT_EQ(ts_.post_json("/setup-complete", {{"base_dir", base_.path().string()}}).status, 200);
    auto paths = *ts_.service().data_paths();
    archive_ = {paths.ARCHIVE_DIR, paths.ARCHIVE_INDEX};
    file_ = library::archive_report(archive_, make_text_pdf(2, "Arch"), "Finance Board", "Full Report",
                                    {"2026-03-31", "2026-03-31 17:05"});
  }
  // Members are destroyed in reverse order, so the service goes before the base folder it works
  // in.
  TempDir base_;
  TestService ts_;
  // Shared with the service's environment, so a test can queue dialog answers here and afterwards
  // read which calls were made.
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  library::ArchiveFolder archive_;
  fs::path file_;
  // The set name and the date given to archive_report in SetUp, joined by a bar. Change one and
  // the other must follow.
  const std::string key_ = "Finance Board|2026-03-31";
};

TEST_F(ArchiveRoutes, ListOpenDownloadDelete) {
  auto listed = ts_.get("/archive-list");
  ASSERT_EQ(listed.status, 200);
  // The whole array is compared, so a second entry or an extra field fails too. The page count of
  // 2 is that of the PDF made in SetUp.
  EXPECT_EQ(listed.body["entries"], json::array({{{"key", key_},
                                                  {"date", "2026-03-31"},
                                                  {"set_name", "Finance Board"},
                                                  {"generated_at", "2026-03-31 17:05"},
                                                  {"pages", 2},
                                                  {"size_bytes", fs::file_size(file_)},
                                                  {"report_type", "Full Report"},
                                                  {"exists", true}}}));
  // The key is trimmed before the lookup: two spaces in front and one behind still find the entry.
  auto opened = ts_.post_json("/archive-open", {{"key", "  " + key_ + " "}});
  EXPECT_EQ(opened.body, json({{"ok", true}}));
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{file_.string()});

  auto client = ts_.client();
  // The key holds a space and a bar, so it has to be encoded to travel in a query.
  auto download = client->Get("/archive-download?key=" + httplib::detail::encode_query_param(key_));
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->get_header_value("Content-Type"), "application/pdf");
  // The offered name is built from the entry: "Finance Board" and 2026-03-31 give
  // Finance_Board_2026-03-31.pdf, with the space turned into an underscore.
  EXPECT_THAT(download->get_header_value("Content-Disposition"),
              ::testing::HasSubstr("attachment; filename=\"Finance_Board_2026-03-31.pdf\""));
  EXPECT_EQ(download->body, *platform::read_file(file_));

  // Deleting takes away both the PDF and its index entry, and the list is then an empty array, not
  // null.
  EXPECT_EQ(ts_.post_json("/archive-delete", {{"key", key_}}).body, json({{"ok", true}}));
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(ts_.get("/archive-list").body["entries"], json::array());
}

TEST_F(ArchiveRoutes, UnknownKeysAndFilesGoneByHand) {
  for (const char* route : {"/archive-open", "/archive-save", "/archive-delete"}) {
    // A well-formed key that is not in the index, a path that climbs out of the folder, and an
    // empty key. Each gets the same answer from each route.
    for (const char* key : {"Nope|2026-03-31", "../../index.json", ""}) {
      auto answer = ts_.post_json(route, {{"key", key}});
      EXPECT_EQ(answer.status, 404) << route << " " << key;
      EXPECT_EQ(answer.body, json({{"error", "Archive entry not found"}}));
    }
  }
  // Decodes to ../../x, the download's counterpart of the climbing key above.
  EXPECT_EQ(ts_.get("/archive-download?key=..%2F..%2Fx").status, 404);

  // Only the file goes. The index keeps its entry, so the list still shows it with exists false,
  // and the routes below answer with another error than for an unknown key.
  fs::remove(file_);
  EXPECT_EQ(ts_.get("/archive-list").body["entries"][0]["exists"], false);
  EXPECT_EQ(ts_.post_json("/archive-open", {{"key", key_}}).body,
            json({{"error", "File not found on disk"}}));
  EXPECT_EQ(ts_.post_json("/archive-save", {{"key", key_}}).body,
            json({{"error", "File not found on disk"}}));
  EXPECT_EQ(ts_.get("/archive-download?key=" + httplib::detail::encode_query_param(key_)).status, 404);
  // Deleting an entry whose file is gone removes the entry.
  EXPECT_EQ(ts_.post_json("/archive-delete", {{"key", key_}}).body, json({{"ok", true}}));
  EXPECT_TRUE(desktop_->opened().empty());
}

// An archived report replaced by a link to another file (a private one of the user's) is
// not followed by any route: the link is no report of the archive.
TEST_F(ArchiveRoutes, ALinkInPlaceOfAnArchivedFileIsNotFollowed) {
  TempDir elsewhere;
  const fs::path secret = elsewhere.path() / "private.pdf";
  // The link's target is a real, readable PDF, so a route that followed the link would succeed and
  // fail the checks below.
  platform::write_file_atomic(secret, make_text_pdf(1, "Private"));
  fs::remove(file_);
  fs::create_symlink(secret, file_);
  const fs::path copy = elsewhere.path() / "copy.pdf";
  // The dialog has an answer ready, so a save that got as far as asking would have somewhere to
  // write. The last check would then find the copy.
  desktop_->answer({platform::DialogOutcome::chosen, {copy.string()}, ""});
  EXPECT_EQ(ts_.get("/archive-download?key=" + httplib::detail::encode_query_param(key_)).status, 404);
  EXPECT_EQ(ts_.post_json("/archive-open", {{"key", key_}}).body,
            json({{"error", "File not found on disk"}}));
  EXPECT_EQ(ts_.post_json("/archive-save", {{"key", key_}}).body,
            json({{"error", "File not found on disk"}}));
  EXPECT_TRUE(desktop_->opened().empty());
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(ArchiveRoutes, SaveACopyThroughTheDialog) {
  TempDir target;
  // The chosen name has no extension. The route adds one, so "Copy" is written, and reported back,
  // as Copy.pdf.
  desktop_->answer({platform::DialogOutcome::chosen, {(target.path() / "Copy").string()}, ""});
  auto saved = ts_.post_json("/archive-save", {{"key", key_}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  const fs::path copy = target.path() / "Copy.pdf";
  EXPECT_EQ(saved.body, json({{"ok", true}, {"saved_to", copy.string()}}));
  EXPECT_EQ(*platform::read_file(copy), *platform::read_file(file_));
  // The copy keeps the archived file's modification time as well as its bytes.
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(file_));
  auto calls = desktop_->calls();
  // Stops the test before calls[0] is read from an empty list.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, FakeDesktop::DialogKind::save_file);
  // The path handed to the dialog ends in the suggested file name, the same one the download
  // offers.
  EXPECT_EQ(calls[0].initial_dir.filename(), "Finance_Board_2026-03-31.pdf");
  ASSERT_EQ(calls[0].filters.size(), 2u);
  EXPECT_EQ(calls[0].filters[0].patterns, "*.pdf");

  // Cancelling is no error: the answer carries only the cancelled flag. A dialog that cannot be
  // shown is a server error.
  desktop_->answer({platform::DialogOutcome::cancelled, {}, ""});
  EXPECT_EQ(ts_.post_json("/archive-save", {{"key", key_}}).body, json({{"cancelled", true}}));
  desktop_->answer({platform::DialogOutcome::unavailable, {}, "No display"});
  EXPECT_EQ(ts_.post_json("/archive-save", {{"key", key_}}).status, 500);
  // The chosen folder does not exist, so the dialog succeeds and the write after it fails.
  desktop_->answer(
      {platform::DialogOutcome::chosen, {(target.path() / "no-such-dir" / "x.pdf").string()}, ""});
  auto failed = ts_.post_json("/archive-save", {{"key", key_}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_THAT(failed.body.value("error", ""), ::testing::StartsWith("Could not save: "));
}

TEST_F(ArchiveRoutes, GenerateArchivesEachReportWithItsLabel) {
  // The record goes straight into session "s", with no upload, and /generate finds it by the same
  // token.
  service::DocumentRecord record = service::new_record("a.pdf", "PDF", service::make_bytes(make_text_pdf(1)));
  record.summary_definition = "Explain";
  ts_.service().sessions().append("s", record);
  // A blank set name falls back to "Un-named Set". The two switches together give the label
  // checked below, even though the record has a summary definition.
  auto built = ts_.post_json("/generate",
                             {{"token", "s"}, {"set_name", "  "}, {"no_summary", true}, {"no_index", true}});
  ASSERT_EQ(built.status, 200) << built.text;
  const std::string today = library::archive_time_now().date;
  const json idx = library::_archive_load_index(archive_);
  // idx is const, and reading an absent key of a const json with [] is undefined, so the key's
  // presence is asserted first.
  ASSERT_TRUE(idx.contains("Un-named Set|" + today));
  EXPECT_EQ(idx["Un-named Set|" + today]["report_type"], "No Index, No Analysis");
  // Spaces become underscores in the file name while the hyphen stays.
  EXPECT_EQ(idx["Un-named Set|" + today]["file"], "Un-named_Set_" + today + ".pdf");
}

}  // namespace
}  // namespace quillmark::testing
