// /browse: documents chosen in the native file dialog, with a fake dialog in place of the
// desktop's; /add-path: a document added again from the path the page kept.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

#include "service/state/config.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_office.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// Runs the service with a scripted file dialog and no office program, so the outcome of each
// choice depends only on the files a test writes.
class Browse : public ::testing::Test {
 protected:
  Browse() {
    ts = std::make_unique<TestService>();
    ts->env().set_desktop(fake);
    ts->env().set_office(missing_office());  // the real one is tested with the conversions
    // These tests read the last record from the board and not from a stream, so they need no pause
    // between records.
    ts->service().progress().set_publish_pause(std::chrono::milliseconds(0));
  }

  // Posts the form as the page would. Empty arguments are left out altogether, so the service sees
  // a missing part and not an empty one. If the request itself fails, the answer comes back in its
  // default state.
  TestService::Answer browse(const std::string& token = "", const std::string& progress_key = "") {
    httplib::MultipartFormDataItems items;
    if (!token.empty()) items.push_back({"token", token, "", ""});
    if (!progress_key.empty()) items.push_back({"progress_key", progress_key, "", ""});
    auto res = ts->client()->Post("/browse", items);
    TestService::Answer answer;
    if (!res) return answer;
    answer.status = res->status;
    answer.text = res->body;
    // Parsing with exceptions off turns a body that is not JSON into a discarded value; the raw
    // text stays available for the failure message.
    answer.body = json::parse(res->body, nullptr, false);
    return answer;
  }

  // Creates the parent folders first. The stream is a temporary that closes at the end of its
  // statement, so the file is complete on disk when the path is returned.
  fs::path write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static platform::DialogResult chosen(std::vector<std::string> paths) {
    return {platform::DialogOutcome::chosen, std::move(paths), ""};
  }

  // Initialised before the constructor body runs, which hands it to the service. The test keeps
  // its own share in order to script answers and read the recorded calls.
  std::shared_ptr<FakeDesktop> fake = std::make_shared<FakeDesktop>();
  std::unique_ptr<TestService> ts;
  TempDir files;
};

TEST_F(Browse, AddsChosenFilesAndRemembersTheFolder) {
  fs::path board = files.path() / "Board papers";
  std::string pdf = make_pdf({{612, 792, std::nullopt, "One"}});
  fs::path first = write(board / "2026-05_Financials.pdf", pdf);
  fs::path zip = write(board / "notes.zip", "PK");
  fs::path xlsx = write(board / "budget.xlsx", "PK");
  fs::path broken = write(board / "broken.pdf", "not a pdf at all");
  fs::path second = write(files.path() / "elsewhere" / "Minutes.PDF", pdf);
  // A time with a fraction that a double holds exactly must come back exactly: the analysis
  // cache key is written from it.
  const struct timespec exact[2] = {{1712345678, 250000000}, {1712345678, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, first.c_str(), exact, 0), 0);
  fake->answer(chosen({first.string(), zip.string(), (board / "gone.pdf").string(), xlsx.string(),
                       broken.string(), second.string()}));

  auto answer = browse("", "browse-key");
  ASSERT_EQ(answer.status, 200) << answer.text;
  const std::string token = answer.body["token"];
  EXPECT_EQ(answer.body["last_folder"], board.string());
  ASSERT_EQ(answer.body["uploaded"].size(), 2u) << answer.text;
  json item = answer.body["uploaded"][0];
  EXPECT_EQ(item["name"], "2026-05_Financials.pdf");
  EXPECT_EQ(item["original_name"], "2026-05_Financials.pdf");
  EXPECT_EQ(item["title"], "2026 05 Financials");
  EXPECT_EQ(item["doc_type"], "PDF");
  EXPECT_EQ(item["path"], first.string());
  EXPECT_EQ(item["sheets"], json::array());
  EXPECT_EQ(item["mtime_orig"].dump(), "1712345678.25");
  EXPECT_EQ(answer.body["uploaded"][1]["path"], second.string());

  json errors = answer.body["errors"];
  ASSERT_EQ(errors.size(), 4u) << answer.text;
  EXPECT_EQ(errors[0], "notes.zip: unsupported file type.");
  EXPECT_EQ(errors[1], "gone.pdf: No such file or directory");
  EXPECT_EQ(errors[2], "budget.xlsx: Word and Excel documents need LibreOffice, which is not installed.");
  EXPECT_EQ(errors[3].get<std::string>().rfind("broken.pdf: ", 0), 0u) << errors[3];

  auto list = ts->service().sessions().snapshot(token);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(*(*list)[0].bytes, pdf);
  EXPECT_FALSE((*list)[0].source_bytes);

  // Progress went to the progress key, not the token, and ended done: 1 of 1 (the workbook).
  auto progress = ts->service().progress().get("browse-key");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->done);
  EXPECT_EQ(progress->step, 1);
  EXPECT_EQ(progress->total, 1);
  EXPECT_FALSE(ts->service().progress().get(token));

  auto calls = fake->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "Select files for Board Report");
  EXPECT_TRUE(calls[0].multiple);
  EXPECT_EQ(calls[0].initial_dir, fs::path());  // nothing remembered yet
  std::vector<std::pair<std::string, std::string>> filters;
  for (const auto& f : calls[0].filters) filters.emplace_back(f.label, f.patterns);
  const std::string word = "*.doc *.docx *.dot *.dotx *.rtf *.txt *.htm *.html *.mht *.mhtml *.odt *.xml";
  const std::string excel = "*.xls *.xlsx *.xlt *.xltx *.csv *.ods";
  EXPECT_EQ(filters, (std::vector<std::pair<std::string, std::string>>{
                         {"All Supported Files", "*.pdf " + word + " " + excel},
                         {"PDF Files", "*.pdf"},
                         {"Word Documents", word},
                         {"Excel Spreadsheets", excel},
                         {"All Files", "*.*"}}));

  // The next dialog starts in the remembered folder, and the token appends.
  fake->answer(chosen({second.string()}));
  auto again = browse(token);
  EXPECT_EQ(again.body["last_folder"], second.parent_path().string());
  EXPECT_EQ(fake->calls().back().initial_dir, board);
  EXPECT_EQ(ts->service().sessions().snapshot(token)->size(), 3u);
  EXPECT_EQ(ts->service().config().get_last_folder(), second.parent_path().string());
}

TEST_F(Browse, CancelAnswersTheRememberedFolder) {
  // The folder is never created. The answer still names it, but the dialog must not be told to
  // start there.
  fs::path gone = files.path() / "was here";
  ts->service().config().set_last_folder(gone.string());
  fake->answer({platform::DialogOutcome::cancelled, {}, ""});
  auto answer = browse("cancel-token");
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body, json({{"token", "cancel-token"},
                               {"cancelled", true},
                               {"uploaded", json::array()},
                               {"last_folder", gone.string()}}));
  EXPECT_EQ(fake->calls().back().initial_dir, fs::path());  // not an existing folder
  // Cancelling still creates the session for the token, unlike a dialog that fails.
  EXPECT_TRUE(ts->service().sessions().exists("cancel-token"));
  auto progress = ts->service().progress().get("cancel-token");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->done);
  // Nothing was to be converted, so the closing record stands at a total of 0.
  EXPECT_EQ(progress->total, 0);
}

TEST_F(Browse, NoDialogLeavesTheSessionUntouched) {
  // The unavailable case has to come first: both cases share one fake and one token, and the
  // failed case leaves a recorded call and a progress record behind.
  struct Case {
    platform::DialogResult result;
    const char* error;
  } cases[] = {
      {{platform::DialogOutcome::unavailable, {}, "no display"},
       "The file dialog toolkit is not available on this server."},
      {{platform::DialogOutcome::failed, {}, "zenity timed out"}, "The file dialog failed: zenity timed out"},
  };
  for (const auto& c : cases) {
    fake->answer(c.result);
    auto answer = browse("dialog-token");
    EXPECT_EQ(answer.status, 500) << answer.text;
    EXPECT_EQ(answer.body, json({{"error", c.error}}));
    EXPECT_FALSE(ts->service().sessions().exists("dialog-token"));
    auto progress = ts->service().progress().get("dialog-token");
    if (c.result.outcome == platform::DialogOutcome::unavailable) {
      // Refused before a dialog is announced: no progress at all, and no dialog tried.
      EXPECT_FALSE(progress);
      EXPECT_TRUE(fake->calls().empty());
    } else {
      ASSERT_TRUE(progress);
      EXPECT_TRUE(progress->done);  // the page's progress display does not wait on it
    }
  }
}

// No progress key is sent here, so progress is filed under the session token itself.
TEST_F(Browse, AddPathAddsAFileFromDiskAsTheDialogWould) {
  const std::string pdf = make_pdf({{612, 792, std::nullopt, "One"}});
  const fs::path file = write(files.path() / "Board papers" / "2026-05_Financials.pdf", pdf);
  auto answer = ts->post_json("/add-path", {{"token", "restore-token"}, {"path", file.string()}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body["token"], "restore-token");
  EXPECT_EQ(answer.body["errors"], json::array());
  ASSERT_EQ(answer.body["uploaded"].size(), 1u);
  const json item = answer.body["uploaded"][0];
  EXPECT_EQ(item["name"], "2026-05_Financials.pdf");
  EXPECT_EQ(item["title"], "2026 05 Financials");
  EXPECT_EQ(item["path"], file.string());
  EXPECT_TRUE(item["mtime_orig"].is_number());
  auto list = ts->service().sessions().snapshot("restore-token");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(*(*list)[0].bytes, pdf);
  EXPECT_EQ((*list)[0].path, file.string());
  EXPECT_TRUE(fake->calls().empty());  // no dialog
  auto progress = ts->service().progress().get("restore-token");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->done);

  // A file that is there but cannot be used is told as /browse tells it.
  const fs::path broken = write(files.path() / "broken.pdf", "not a pdf at all");
  auto damaged = ts->post_json("/add-path", {{"token", "restore-token"}, {"path", broken.string()}});
  // Damaged content is reported in the errors list with status 200, whereas a path that is refused
  // outright gets status 400.
  ASSERT_EQ(damaged.status, 200) << damaged.text;
  EXPECT_EQ(damaged.body["uploaded"], json::array());
  ASSERT_EQ(damaged.body["errors"].size(), 1u);
  EXPECT_EQ(damaged.body["errors"][0].get<std::string>().rfind("broken.pdf: ", 0), 0u);
  EXPECT_EQ(ts->service().sessions().snapshot("restore-token")->size(), 1u);
}

TEST_F(Browse, AddPathRefusesAnythingButARegularFileOfASupportedKind) {
  // Low enough that the padded file below, with 2000 blanks added, must exceed it.
  ts->service().sessions().set_max_document_bytes(1000);
  const std::string pdf = make_pdf({{612, 792, std::nullopt, "One"}});
  // A folder whose name ends in .pdf passes a check of the extension, so only a check of the file
  // type can refuse it.
  const fs::path folder = files.path() / "papers.pdf";
  fs::create_directories(folder);
  // Opening a pipe for reading normally blocks until something writes to it, and nothing does
  // here. The type must therefore be checked before the file is opened.
  const fs::path fifo = files.path() / "pipe.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zip = write(files.path() / "notes.zip", "PK");
  const fs::path large = write(files.path() / "large.pdf", pdf + std::string(2000, ' '));
  // A null path stands for a body without that member; the row of blanks gets the same message, so
  // the path is trimmed before it is checked.
  struct Case {
    json path;
    std::string error;
  } cases[] = {
      {json(nullptr), "Missing 'path'."},
      {"   ", "Missing 'path'."},
      {"papers/minutes.pdf", "The path must be a full path: papers/minutes.pdf"},
      {(files.path() / "gone.pdf").string(),
       "gone.pdf: the file is no longer at " + (files.path() / "gone.pdf").string() + "."},
      {folder.string(), "papers.pdf: this is not a file."},
      {fifo.string(), "pipe.pdf: this is not a file."},
      {zip.string(), "notes.zip: unsupported file type."},
      {large.string(),
       "large.pdf: the file is larger than 1000 bytes, the largest document Quillmark takes."},
  };
  for (const Case& c : cases) {
    json body = {{"token", "refused-token"}};
    if (!c.path.is_null()) body["path"] = c.path;
    auto answer = ts->post_json("/add-path", body);
    EXPECT_EQ(answer.status, 400) << c.path;
    EXPECT_EQ(answer.body, json({{"error", c.error}})) << c.path;
  }
  // A refusal must come before anything is created, so neither a session nor a progress record
  // exists after all the cases.
  EXPECT_FALSE(ts->service().sessions().exists("refused-token"));
  EXPECT_FALSE(ts->service().progress().get("refused-token"));

  // Without the host's secret nothing is read at all.
  auto res = ts->client(false)->Post(
      "/add-path", json({{"token", "refused-token"}, {"path", large.string()}}).dump(), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_FALSE(ts->service().sessions().exists("refused-token"));
}

}  // namespace
}  // namespace quillmark::testing
