/*
 * Drives the service's endpoints for choosing a folder or logo and for opening a document or
 * report, with the external dialog and opener replaced by fake programs. Environment variables
 * point the service at the fakes, a test posts a request, and then the answer is checked along
 * with the arguments the fake was started with. The opener's arguments are waited for, because the
 * answer may arrive before that program has recorded them. Tests that expect a program to start
 * hold a WithDisplay while they post.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop_linux.h"
#include "platform/files.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// The real desktop, with the dialog program replaced by a fake.
struct FakeZenity {
  // The order of the members matters: variable is initialised from program.path(), so program has
  // to be declared first. Destruction runs the other way, so the variable goes before the program
  // it names.
  explicit FakeZenity(const FakeProgramBehaviour& behaviour) : program(behaviour) {}
  FakeProgram program;
  ScopedEnv variable{"QUILLMARK_ZENITY", program.path().string()};
};

// The folder name holds a space, an apostrophe and curly quotes, and must reach the dialog as one
// unchanged argument. Only the blanks around the posted text are removed.
TEST(BrowseFolder, StartsAtAnExistingFolderPassedWholeAndAnswersTheNormalisedChoice) {
  WithDisplay display;
  TestService ts;
  TempDir dir;
  const fs::path quoted = dir.path() / "O'Brien \u2018Q1\u2019";
  fs::create_directory(quoted);

  // The dialog's answer is cleaned before it is returned: the line end, the doubled slash, the "."
  // step and the trailing slash all go, leaving Board/Packs. That folder is never created here, so
  // the choice need not exist.
  FakeZenity chosen({dir.path().string() + "//Board/./Packs/\n"});
  auto answer = ts.post_json("/browse-folder", {{"initial", "  " + quoted.string() + " "}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, json({{"path", (dir.path() / "Board" / "Packs").string()}}));
  auto args = chosen.program.arguments();
  ASSERT_TRUE(args);
  EXPECT_THAT(*args, ElementsAre("--file-selection", "--directory", "--title=Select folder",
                                 "--filename=" + quoted.string()));

  // Zenity prints nothing and exits with 1 when the user cancels, which is a normal answer with
  // status 200. This fake is set up while the first still lives and takes its place. The starting
  // folder does not exist, so no --filename is passed.
  FakeZenity cancelled({"", "", 1});
  answer = ts.post_json("/browse-folder", {{"initial", (dir.path() / "missing").string()}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, json({{"cancelled", true}}));
  args = cancelled.program.arguments();
  ASSERT_TRUE(args);
  EXPECT_THAT(*args, Not(Contains(StartsWith("--filename"))));
}

// A dialog that could not be shown must not look like a user who changed their mind, so both cases
// need status 500 and an error text.
TEST(BrowseFolder, APickerThatCannotRunOrDoesNotAnswerIs500NotCancelled) {
  TestService ts;
  {
    WithoutDisplay none;
    auto answer = ts.post_json("/browse-folder", json::object());
    EXPECT_EQ(answer.status, 500);
    EXPECT_FALSE(answer.body.contains("cancelled"));
    EXPECT_FALSE(answer.body.value("error", "").empty());
  }
  WithDisplay display;
  FakeZenity hanging({"/never\n", "", 0, true});
  // The desktop is swapped for one built with 300ms so that the hanging dialog is given up on
  // quickly, and it is reset right after the request.
  ts.env().set_desktop(platform::make_linux_desktop({300ms}));
  auto answer = ts.post_json("/browse-folder", json::object());
  ts.env().set_desktop(nullptr);
  EXPECT_EQ(answer.status, 500);
  EXPECT_THAT(answer.body.value("error", ""), ::testing::HasSubstr("did not answer"));
  // A process may take a moment to disappear after it is ended, so each one is polled instead of
  // checked once.
  for (int pid : hanging.program.pids()) {
    EXPECT_TRUE(eventually([&] { return !process_running(pid); })) << pid;
  }
}

// Each letter of an extension is spelled as a pair such as [pP] because glob patterns are
// case-sensitive; without it, a file ending in .PNG would not be offered. ElementsAre also fixes
// the order of the filters.
TEST(BrowseLogo, ShowsTheImageFiltersInOrderAndAnswersThePath) {
  WithDisplay display;
  TestService ts;
  FakeZenity chosen({"/home/u/Brand/logo (2).PNG\n"});
  auto answer = ts.post_json("/browse-logo", json::object());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, json({{"path", "/home/u/Brand/logo (2).PNG"}}));
  auto args = chosen.program.arguments();
  ASSERT_TRUE(args);
  EXPECT_THAT(*args,
              ElementsAre("--file-selection", "--title=Select Logo Image",
                          "--file-filter=Image files | *.[pP][nN][gG] *.[jJ][pP][gG] *.[jJ][pP][eE][gG] "
                          "*.[gG][iI][fF] *.[bB][mM][pP]",
                          "--file-filter=PNG | *.[pP][nN][gG]",
                          "--file-filter=JPEG | *.[jJ][pP][gG] *.[jJ][pP][eE][gG]",
                          "--file-filter=BMP | *.[bB][mM][pP]", "--file-filter=All files | *"));

  FakeZenity cancelled({"", "", 1});
  EXPECT_EQ(ts.post_json("/browse-logo", json::object()).body, json({{"cancelled", true}}));
}

// Holds one service with a session "tok" and private folders. TEMP is set before the service is
// built, as members are constructed in the order they are declared, so copies made for the opener
// land in temp, where the tests look for them.
class ViewDoc : public ::testing::Test {
 protected:
  // Puts a record straight into the session without an upload. With an empty path the name comes
  // from the id, so "uploaded" becomes "uploaded.pdf".
  void add(const std::string& id, const std::string& doc_type, const std::string& path,
           const std::string& bytes) {
    service::DocumentRecord record;
    record.id = id;
    record.name = fs::path(path.empty() ? id + ".pdf" : path).filename().string();
    record.original_name = record.name;
    record.doc_type = doc_type;
    record.path = path;
    record.bytes = service::make_bytes(bytes);
    ts.service().sessions().append("tok", record);
  }
  // The file the opener was given for a document, after a successful answer.
  std::string opened(const std::string& file_id) {
    // Each call starts with a fresh fake, so arguments from an earlier call cannot be mistaken for
    // this one's. The token and id are posted with blanks around them and must still be found. If
    // the opener did not get exactly one argument, the text returned makes the caller's comparison
    // fail.
    FakeProgram opener;
    ScopedEnv variable("QUILLMARK_OPENER", opener.path().string());
    auto answer = ts.post_json("/view-doc", {{"token", " tok "}, {"file_id", file_id + "\t"}});
    EXPECT_EQ(answer.status, 200) << file_id << " " << answer.text;
    EXPECT_EQ(answer.body, json({{"ok", true}})) << file_id;
    auto args = opener.wait_for_arguments(PATIENCE);
    if (!args || args->size() != 1) return "(opener not run with one argument)";
    return args->front();
  }

  WithDisplay display;
  TempDir temp;
  ScopedEnv temp_variable{"TEMP", temp.path().string()};
  TestService ts;
  TempDir docs;
};

// Only a PDF whose file is still on disk is opened in place. One without a path or whose file is
// gone is written from the bytes the session holds, and so is the Word document even though its
// file exists, because the held bytes are the converted PDF.
TEST_F(ViewDoc, OpensAPdfOnDiskByItsExactPathAndACopyOfEverythingElse) {
  const fs::path odd = docs.path() / "-Q1 & Q2 \"final\" 'board' pack.pdf";
  // The bytes on disk differ from those held, and the name starts with a hyphen and holds quotes
  // and an ampersand, yet the opener must get this very path.
  platform::write_file_atomic(odd, "%PDF on disk, newer than the session's bytes");
  add("on-disk", "PDF", odd.string(), "%PDF held");
  add("uploaded", "PDF", "", "%PDF uploaded");
  add("moved", "PDF", (docs.path() / "gone.pdf").string(), "%PDF of a moved file");
  add("word", "Word", (docs.path() / "minutes.docx").string(), "%PDF converted from Word");
  platform::write_file_atomic(docs.path() / "minutes.docx", "PK word bytes");

  EXPECT_EQ(opened("on-disk"), odd.string());
  struct Case {
    const char* id;
    const char* bytes;
  } copies[] = {
      {"uploaded", "%PDF uploaded"}, {"moved", "%PDF of a moved file"}, {"word", "%PDF converted from Word"}};
  for (const auto& c : copies) {
    fs::path copy = opened(c.id);
    EXPECT_EQ(copy.parent_path(), temp.path()) << c.id;
    EXPECT_THAT(copy.filename().string(), StartsWith("quillmark_")) << c.id;
    EXPECT_EQ(copy.extension(), ".pdf") << c.id;
    EXPECT_EQ(platform::read_file(copy), c.bytes) << c.id;
  }
}

// The session is checked before the document: "nobody" gets 400 although the id "known" exists in
// another session. A request without file_id gets the same 404 as an unknown id.
TEST_F(ViewDoc, UnknownSessionOrDocumentChangesNothing) {
  add("known", "PDF", "", "%PDF");
  FakeProgram opener;
  ScopedEnv variable("QUILLMARK_OPENER", opener.path().string());
  struct Case {
    json body;
    int status;
    const char* error;
  } cases[] = {
      {{{"token", "nobody"}, {"file_id", "known"}}, 400, "Unknown session"},
      {{{"token", "tok"}, {"file_id", "unknown-id"}}, 404, "File not found"},
      {{{"token", "tok"}}, 404, "File not found"},
  };
  for (const auto& c : cases) {
    auto answer = ts.post_json("/view-doc", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, json({{"error", c.error}})) << c.body;
  }
  // This has to come before the accepted request below, which has no file on disk to open and so
  // writes a copy into the same folder.
  for (const auto& entry : fs::directory_iterator(temp.path())) {
    EXPECT_NE(entry.path().extension(), ".pdf") << "no copy for a refused request: " << entry.path();
  }
  // An opener started for a refused request would have run before one started after them.
  FakeProgram later;
  {
    // The inner variable points the accepted request at the second fake, so the first can have
    // arguments only if a refused request started it.
    ScopedEnv later_variable("QUILLMARK_OPENER", later.path().string());
    ASSERT_EQ(ts.post_json("/view-doc", {{"token", "tok"}, {"file_id", "known"}}).status, 200);
    ASSERT_TRUE(later.wait_for_arguments(PATIENCE));
  }
  EXPECT_FALSE(opener.arguments());
}

// The report is opened at its recorded path, not as a copy, and the space and ampersand in its
// name stay within one argument.
TEST(ViewGenerated, OpensTheSessionsLastReportUntilItIsGone) {
  WithDisplay display;
  TestService ts;
  TempDir temp;
  const fs::path report = temp.path() / "quillmark_report_1 & 2.pdf";
  platform::write_file_atomic(report, "%PDF report");
  ts.service().report_temps().record("tok", report);

  FakeProgram opener;
  ScopedEnv variable("QUILLMARK_OPENER", opener.path().string());
  auto answer = ts.post_json("/view-generated", {{"token", "tok"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, json({{"ok", true}}));
  auto args = opener.wait_for_arguments(PATIENCE);
  ASSERT_TRUE(args);
  EXPECT_THAT(*args, ElementsAre(report.string()));

  // A session that has no report and one whose report file was deleted get the same message.
  const json missing = {{"error", "No generated PDF available. Generate a report first."}};
  EXPECT_EQ(ts.post_json("/view-generated", {{"token", "other"}}).body, missing);
  // Only the file is removed and the service is not told, so the 404 shows that the file is looked
  // for again at each request.
  fs::remove(report);
  answer = ts.post_json("/view-generated", {{"token", "tok"}});
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, missing);
}

}  // namespace
}  // namespace quillmark::testing
