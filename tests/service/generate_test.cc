// POST /generate against the real service: the report read back, its file names, the
// temporary report and the opener.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <mutex>

#include "platform/files.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/progress_stream_reader.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// Runs report generation through a TestService's routes and judges it by the JSON answers, the
// files left on disk and what the FakeDesktop was asked to open. The fixture puts two small PDFs
// into one session, pins the date and points TEMP at a folder of its own, so file names and folder
// contents can be compared exactly. One folder helper picks out temporary reports by their prefix;
// the other lists everything, so strays show. Requests within a test share the session and the
// publish folder, so what an earlier one left behind decides what a later one finds.
std::vector<fs::path> temp_reports(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("quillmark_report_")) found.push_back(entry.path());
  }
  return found;
}

// Sorted because directory_iterator promises no order, and callers compare the result with an
// exact vector. Nothing is filtered, so a leftover partial file or a folder shows up too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Member order matters here: TEMP is redirected before the service is built, and since members are
// destroyed in reverse, the service goes first, while its folders and the variable still stand.
class Generate : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.env().set_desktop(desktop_);
    // Reports made on 10 June 2026 are for May 2026 by default.
    service_.env().pin_today(
        std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::June, std::chrono::day{10}});
    // The unequal lengths let a page count tell which documents went in: with a one-page index,
    // both give 1 + 3 + 2 = 6 pages and B alone gives 3.
    add("a", "Minutes", make_text_pdf(3, "A"), "/board/minutes.pdf");
    add("b", "Accounts", make_text_pdf(2, "B"));
  }
  // Puts the record straight into the session store and so skips the upload route and its checks.
  // That is how one test below can plant bytes that are not a usable PDF.
  void add(const std::string& id, const std::string& title, const std::string& pdf,
           const std::string& path = "") {
    service::DocumentRecord record;
    record.id = id;
    record.name = id + ".pdf";
    record.original_name = record.name;
    record.doc_type = "PDF";
    record.title = title;
    record.bytes = service::make_bytes(pdf);
    record.path = path;
    service_.service().sessions().append(token_, record);
  }

  // Takes the body by value and overwrites any token in it, so a test that needs another session,
  // or an oddly written token, must call post_json itself. An empty argument arrives as JSON null,
  // which the assignment turns into an object.
  TestService::Answer generate(json body) {
    body["token"] = token_;
    return service_.post_json("/generate", body);
  }

  // Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened
  // reads as an empty string, so a missing report shows up as a failed comparison.
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir temp_;
  ScopedEnv temp_env_{"TEMP", temp_.path().string()};
  // Created after TEMP has been redirected. The test's own folders can turn up inside temp_, so
  // the test that lists all of that folder skips the quillmark_test_ prefix.
  TempDir publish_;
  // Shared with the service, so a test can still set failures and read the opened paths after
  // SetUp has handed it over.
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  TestService service_;
  std::string token_ = "3f1c2a9e-0000-4000-8000-000000000001";
};

TEST_F(Generate, PublishesKeepsAndOpensTheReport) {
  // Each member bends something: the slash and its spaces become one underscore in the file name,
  // the publish path is padded with blanks, B is put before A, the entry for A has no type yet
  // still counts as a document, and the selection drops A's first page.
  auto answer = generate({{"set_name", "Q2 Board / Final"},
                          {"publish_path", " " + publish_.path().string() + " "},
                          {"item_order", json::array({{{"type", "document"}, {"id", "b"}},
                                                      {{"type", "agenda"}, {"id", "x1"}, {"name", "Break"}},
                                                      {{"id", "a"}}})},
                          {"page_selections", {{"a", "2-3"}}},
                          {"options", {{"pg_duplex", true}}}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  const fs::path published = publish_.path() / "Q2_Board_Final_May_2026.pdf";
  const auto kept = temp_reports(temp_.path());
  // Must stop here on a mismatch, because the expected answer below reads kept[0].
  ASSERT_EQ(kept.size(), 1u);
  // The whole answer is compared, so an additional member such as publish_error or temp_error
  // fails the test as surely as a wrong value.
  EXPECT_EQ(answer.body.dump(), json({{"ok", true},
                                      {"published_to", published.string()},
                                      {"replaced", false},
                                      {"temp_path", kept[0].string()}})
                                    .dump());
  const std::string pdf = read(published);
  auto texts = pdf_page_texts(pdf);
  // The index, B's two pages, then A's pages 2 and 3; B is even: no blank.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_NE(texts[0].find("Contents"), std::string::npos);
  EXPECT_NE(texts[1].find("B page 1"), std::string::npos);
  // Index 3 follows the contents page at 0 and B at 1 and 2. The agenda entry between the
  // documents adds no page of its own, or A would start later.
  EXPECT_NE(texts[3].find("A page 2"), std::string::npos);
  EXPECT_NE(texts[4].find("A page 3"), std::string::npos);

  auto temps = temp_reports(temp_.path());
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(temps[0].extension(), ".pdf");
  // Both copies must be the same bytes, so what the user sees opened is what was published.
  EXPECT_EQ(read(temps[0]), pdf);
  EXPECT_EQ(service_.service().report_temps().path(token_), temps[0]);
  // The opener gets the temporary copy, not the published file, and exactly once.
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{temps[0].string()});
  // Nothing but the report is left beside it.
  EXPECT_EQ(names_in(publish_.path()), std::vector<std::string>{"Q2_Board_Final_May_2026.pdf"});

  // The record can still be read after the answer has come back: done with no error is how a
  // success looks to whoever follows the token.
  auto progress = service_.service().progress().get(token_);
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->done);
  EXPECT_FALSE(progress->error);
}

TEST_F(Generate, FileNamesFromSetNamesAndLabels) {
  struct Case {
    json body;
    const char* file;
  };
  // An empty set name falls back to Un-named_Set, while one with no usable character becomes
  // Board_Report. A usable label replaces the month, and a label of question marks is dropped in
  // favour of it. With today pinned to 10 June, current_quarter gives April, the first month of
  // April to June.
  const Case cases[] = {
      {{{"set_name", ""}}, "Un-named_Set_May_2026.pdf"},
      {{{"set_name", "Board"}, {"filename_label", "June 2026 (final)"}}, "Board_June_2026_(final).pdf"},
      {{{"set_name", "Board"}, {"filename_label", "???"}}, "Board_May_2026.pdf"},
      {{{"set_name", "???"}}, "Board_Report_May_2026.pdf"},
      {{{"set_name", "Board"}, {"options", {{"report_period", "current_quarter"}}}}, "Board_April_2026.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // The row is const and shared with the preview below, so the publish folder goes into a copy.
    json body = c.body;
    body["publish_path"] = publish_.path().string();
    auto answer = generate(body);
    ASSERT_EQ(answer.status, 200) << answer.text;
    EXPECT_EQ(answer.body["published_to"], (publish_.path() / c.file).string());
    EXPECT_TRUE(fs::exists(publish_.path() / c.file));

    // The page's preview asks for the same name.
    httplib::Params query;
    // Only members the row sets are sent, which keeps an empty set_name distinct from an absent
    // one.
    for (const char* key : {"set_name", "filename_label"}) {
      if (c.body.contains(key)) query.emplace(key, c.body[key].get<std::string>());
    }
    // The period sits inside options in the POST body but is a parameter of its own in the
    // preview's query.
    if (c.body.contains("options")) query.emplace("report_period", c.body["options"]["report_period"]);
    auto preview = service_.get(httplib::append_query_params("/publish-name", query));
    ASSERT_EQ(preview.status, 200);
    EXPECT_EQ(preview.body, json({{"name", c.file}}));
  }
  // Only the preview is asked here: generating with analysis_only is refused for this session,
  // since none of its documents has an analysis.
  EXPECT_EQ(service_.get("/publish-name?set_name=Board&analysis_only=1").body["name"],
            "Board_Analysis_May_2026.pdf");
}

TEST_F(Generate, ASecondReportReplacesTheFirstTemporaryReportAndThePublishedFile) {
  fs::path published = publish_.path() / "Board_May_2026.pdf";
  // Planted before any report exists, so even the first generation has a file to replace and must
  // answer so.
  platform::write_file_atomic(published, "old report");
  auto first_answer = generate({{"set_name", "Board"}, {"publish_path", publish_.path().string()}});
  ASSERT_EQ(first_answer.status, 200) << first_answer.text;
  EXPECT_EQ(first_answer.body["replaced"], true);
  auto first = temp_reports(temp_.path());
  ASSERT_EQ(first.size(), 1u);
  // Leaving A out makes the second report shorter, so the page count below proves that the
  // published file holds the new report and not the first.
  auto second_answer = generate({{"set_name", "Board"},
                                 {"publish_path", publish_.path().string()},
                                 {"included_ids", json::array({"b"})}});
  ASSERT_EQ(second_answer.status, 200) << second_answer.text;
  EXPECT_EQ(second_answer.body["replaced"], true);
  auto second = temp_reports(temp_.path());
  ASSERT_EQ(second.size(), 1u);
  // Each generation gets a fresh temporary name, and the session's earlier file is deleted, so one
  // report per session stays in the folder.
  EXPECT_NE(second[0], first[0]);
  EXPECT_FALSE(fs::exists(first[0]));
  EXPECT_EQ(pdf_page_count(read(published)), 3);  // the index and B's two pages
  EXPECT_EQ(names_in(publish_.path()), std::vector<std::string>{"Board_May_2026.pdf"});
}

// Without a publish folder the build writes the temporary report itself: whole, under its
// own name, with nothing else left in the temporary folder.
TEST_F(Generate, WithoutAPublishFolderTheReportIsWrittenAsTheTemporaryReportAlone) {
  auto answer = generate({{"set_name", "Board"}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  const auto temps = temp_reports(temp_.path());
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_EQ(answer.body.dump(),
            json({{"ok", true}, {"published_to", ""}, {"replaced", false}, {"temp_path", temps[0].string()}})
                .dump());
  std::vector<std::string> written;  // the test's own folders aside
  // Looks at every name and not just the report prefix, so a partly written file under another
  // name would be caught.
  for (const std::string& name : names_in(temp_.path())) {
    if (!name.starts_with("quillmark_test_")) written.push_back(name);
  }
  EXPECT_EQ(written, std::vector<std::string>{temps[0].filename().string()});
  EXPECT_EQ(pdf_page_count(read(temps[0])), 6);  // the index, A's three pages and B's two
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{temps[0].string()});
}

// Whether a publish would replace a file, and whether this session wrote that file (one
// changed since by anyone else, or written by another session, is not its own).
TEST_F(Generate, PublishTargetTellsWhoseFileWouldBeReplaced) {
  // The same choice goes to both /publish-target and /generate, so the question and the publish
  // work out the same file name.
  const json choice = {{"set_name", "Board"}, {"publish_path", publish_.path().string()}};
  // The token is a parameter so that another session can ask about the same file. The status check
  // is an EXPECT because ASSERT cannot be used in a lambda that returns a value.
  auto target = [&](const std::string& token) {
    json body = choice;
    body["token"] = token;
    auto answer = service_.post_json("/publish-target", body);
    EXPECT_EQ(answer.status, 200) << answer.text;
    return answer.body;
  };
  const fs::path published = publish_.path() / "Board_May_2026.pdf";
  EXPECT_EQ(target(token_), json({{"name", "Board_May_2026.pdf"},
                                  {"path", published.string()},
                                  {"exists", false},
                                  {"made_by_session", false}}));
  platform::write_file_atomic(published, "a colleague's report");
  EXPECT_EQ(target(token_)["exists"], true);
  EXPECT_EQ(target(token_)["made_by_session"], false);

  // Generating overwrites the colleague's file, and from then on the file counts as this session's
  // own.
  ASSERT_EQ(generate(choice).status, 200);
  EXPECT_EQ(target(token_)["made_by_session"], true);
  // The file on disk is the same; only the asking session differs, so ownership is kept per
  // session.
  EXPECT_EQ(target("another-session")["made_by_session"], false);

  // The append keeps the path and changes only the file, so remembering the path alone would still
  // answer true. The stream is a temporary and closes at the end of the statement, before the next
  // request.
  std::ofstream(published, std::ios::binary | std::ios::app) << "changed by hand";
  EXPECT_EQ(target(token_)["made_by_session"], false);

  // No folder that exists: nothing there to replace.
  json nowhere = {
      {"token", token_}, {"set_name", "Board"}, {"publish_path", (publish_.path() / "gone").string()}};
  // The path comes back empty, not as the folder that was asked for.
  EXPECT_EQ(service_.post_json("/publish-target", nowhere).body["path"], "");
  EXPECT_EQ(service_.post_json("/publish-target", nowhere).body["exists"], false);
}

// Show in folder opens the folder of the report the session made, whatever the page sends.
TEST_F(Generate, ShowInFolderOpensTheFolderOfTheSessionsReport) {
  auto show = [&](json body) {
    body["token"] = token_;
    return service_.post_json("/show-in-folder", body);
  };
  // Asked before anything is generated, so the session has no report to show yet.
  auto none = show(json::object());
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body["error"], "No generated PDF available. Generate a report first.");

  ASSERT_EQ(generate(json::object()).status, 200);  // not published: the temporary report
  ASSERT_EQ(show({{"path", "/etc"}}).status, 200);
  // Generating has already opened the report itself, so only the last entry belongs to this
  // request. It is the report's folder; the path sent in the body has no effect.
  EXPECT_EQ(desktop_->opened().back(), temp_.path().string());

  // Once a report is published, its folder takes precedence over the temporary one.
  ASSERT_EQ(generate({{"publish_path", publish_.path().string()}}).status, 200);
  ASSERT_EQ(show({{"path", "/etc"}}).status, 200);
  EXPECT_EQ(desktop_->opened().back(), publish_.path().string());

  // A published report gone from its folder leaves the temporary one to show.
  fs::remove(publish_.path() / "Un-named_Set_May_2026.pdf");
  ASSERT_EQ(show(json::object()).status, 200);
  EXPECT_EQ(desktop_->opened().back(), temp_.path().string());
  EXPECT_EQ(service_.post_json("/show-in-folder", {{"token", "never-generated"}}).status, 404);
}

TEST_F(Generate, AMissingPublishFolderIsIgnoredAndAFailedOpenOnlyWarns) {
  // The viewer fails but the fake still records the attempt, which is why one opened path is
  // expected at the end.
  desktop_->fail_opening("no viewer");
  auto answer = generate({{"publish_path", (publish_.path() / "gone").string()}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body["published_to"], "");
  // The missing folder is not created on the user's behalf; the publish folder above it stays
  // empty.
  EXPECT_TRUE(fs::is_empty(publish_.path()));
  EXPECT_EQ(temp_reports(temp_.path()).size(), 1u);
  EXPECT_EQ(desktop_->opened().size(), 1u);
}

TEST_F(Generate, RequestsThatCannotGoOn) {
  struct Case {
    json body;
    int status;
    const char* error;
  };
  // An empty list and a list of unknown ids end the same way, with nothing included. Leaving
  // included_ids out altogether takes every document, as the other tests do.
  const Case cases[] = {
      {{{"token", "no-such-session"}}, 400, "No files in session"},
      {{{"included_ids", json::array()}}, 400, "No included files for this month"},
      {{{"included_ids", json::array({"zzz"})}}, 400, "No included files for this month"},
      {{{"analysis_only", true}},
       400,
       "No analyses are defined. Add an Analysis Instruction to at least one document before using Analysis "
       "Only."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    json body = c.body;
    // The row's own token must survive, so this loop posts directly: the generate helper would
    // replace it with the valid one.
    if (!body.contains("token")) body["token"] = token_;
    body["publish_path"] = publish_.path().string();
    auto answer = service_.post_json("/generate", body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body["error"], c.error);
  }
  // Checked once after all the rows: no refusal may leave a published file, a temporary report or
  // an opened path.
  EXPECT_TRUE(fs::is_empty(publish_.path()));
  EXPECT_TRUE(temp_reports(temp_.path()).empty());
  EXPECT_TRUE(desktop_->opened().empty());
}

TEST_F(Generate, AssemblyFailuresAnswer500AndLeaveNothingBehind) {
  struct Case {
    json body;
    std::string error;
  };
  // B has two pages, so page 3 is out of range. The two large font sizes guard against narrowing:
  // 1 << 40 cut to 32 bits is 0, and 4294967305 is 2^32 + 9, which would pass as 9. The message
  // quotes the value only when it was sent as text.
  const Case cases[] = {
      {{{"page_selections", {{"a", "1-3,"}}}}, "Empty segment \u2014 check for trailing commas."},
      {{{"page_selections", {{"b", "3"}}}}, "This PDF does not contain page 3."},
      {{{"options", {{"pg_font_size", "large"}}}}, "Invalid value for option pg_font_size: \"large\""},
      {{{"title_config", "Board"}}, "title_config must be an object"},
      {{{"options", {{"pg_font_size", 1LL << 40}}}}, "Invalid value for option pg_font_size: 1099511627776"},
      {{{"options", {{"pg_font_size", "4294967305"}}}},
       "Invalid value for option pg_font_size: \"4294967305\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    json body = c.body;
    body["publish_path"] = publish_.path().string();
    auto answer = generate(body);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body["error"], c.error);
    // A line break is asked for because the traceback has several lines, not just the error
    // repeated.
    EXPECT_NE(answer.body.value("traceback", "").find('\n'), std::string::npos);
    auto progress = service_.service().progress().get(token_);
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->done);
    // The progress record ends with the same words as the answer, so a page following either one
    // shows the same reason.
    EXPECT_EQ(progress->error.value_or(""), c.error);
  }
  // Added only after the rows, since a broken document in the session would fail those too and
  // hide their own errors. The message names it by its title, as its file name is c.pdf.
  add("c", "Broken", "%PDF-1.4 not really");
  auto answer = generate({{"publish_path", publish_.path().string()}});
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.value("error", "").find("Broken"), std::string::npos) << answer.text;

  EXPECT_TRUE(fs::is_empty(publish_.path()));
  EXPECT_TRUE(temp_reports(temp_.path()).empty());
  EXPECT_TRUE(desktop_->opened().empty());
}

TEST_F(Generate, AFailedBuildWritesOnlyTaggedLinesAndSaysWhereItFailed) {
  ::testing::internal::CaptureStdout();
  auto answer = generate({{"page_selections", {{"a", "1-3,"}}}});
  // Capture ends before the first ASSERT, which could otherwise return with standard output still
  // captured.
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(answer.status, 500);
  const std::string traceback = answer.body.value("traceback", "");
  // The document is named by its title, and the selection at fault belongs to A, whose title is
  // Minutes.
  EXPECT_NE(traceback.find("stage: layout_documents\ndocument: Minutes\n"), std::string::npos) << traceback;
  EXPECT_NE(traceback.find("error: Empty segment"), std::string::npos) << traceback;
  std::istringstream lines(log);
  int count = 0;
  // Searching backwards from position 0 can match only at the start, so this asks whether the line
  // begins with a bracket. An empty line fails as well.
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line.rfind('[', 0), 0u) << line;
  // Without a least count, an empty log would pass the loop unchecked.
  EXPECT_GE(count, 4);
  EXPECT_NE(log.find("[error] stage: layout_documents"), std::string::npos) << log;
}

// Every member is read before the progress record opens; a refusal closes the record with
// its error, so a stream following the token ends at once.
TEST_F(Generate, RefusedMembersAnswer400AndEndTheProgressStream) {
  struct Case {
    json body;
    const char* error;
  };
  // The last row passes every type check but asks for no pages: its item_order lists no document
  // and the index is turned off.
  const Case cases[] = {
      {{{"set_name", 5}}, "'set_name' must be text."},
      {{{"publish_path", json::array()}}, "'publish_path' must be text."},
      {{{"filename_label", true}}, "'filename_label' must be text."},
      {{{"index_title", 1}}, "'index_title' must be text."},
      {{{"page_selections", {{"a", 3}}}}, "'page_selections' entry 'a' must be text."},
      {{{"section_headings", {{"b", json::array({"x"})}}}}, "'section_headings' entry 'b' must be text."},
      {{{"no_index", true}, {"item_order", json::array({{{"type", "agenda"}, {"name", "Break"}}})}},
       "No pages selected for the report."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    json body = c.body;
    // The row that sends a list as publish_path must keep it, or its error would never come up.
    if (!body.contains("publish_path")) body["publish_path"] = publish_.path().string();
    auto answer = generate(body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], c.error);
    auto progress = service_.service().progress().get(token_);
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->done);
    EXPECT_EQ(progress->error.value_or(""), c.error);
    // The reader connects after the refusal, so a late follower must also see the stream end and
    // not wait for more. The five seconds only bound a failure.
    ProgressStreamReader stream(service_, token_);
    EXPECT_TRUE(stream.wait_end(std::chrono::seconds(5)));
  }
  // A session that is not there ends its stream as well.
  ASSERT_EQ(service_.post_json("/generate", {{"token", "no-such-session"}}).status, 400);
  ProgressStreamReader stream(service_, "no-such-session");
  EXPECT_TRUE(stream.wait_end(std::chrono::seconds(5)));
  EXPECT_TRUE(fs::is_empty(publish_.path()));
  EXPECT_TRUE(desktop_->opened().empty());
  // The token is read as every route reads it.
  json body = {{"token", " " + token_ + " "}};
  // Posted directly, since the helper would overwrite the padded token. It also shows that the
  // refusals above did not leave the session locked.
  EXPECT_EQ(service_.post_json("/generate", body).status, 200);
}

TEST_F(Generate, NamesOfManyBytesAreCutToFitTheFileSystem) {
  // Fifty characters of three bytes make 150 bytes. Used as both name and label they give 150 + 1
  // + 150 + 4 = 305 bytes, past the 255 allowed for one file name.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\xe5\x8f\xb0";  // 台, three bytes
  auto answer =
      generate({{"set_name", fifty}, {"filename_label", fifty}, {"publish_path", publish_.path().string()}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_FALSE(answer.body.contains("publish_error")) << answer.text;
  const fs::path published = answer.body.value("published_to", "");
  ASSERT_TRUE(fs::exists(published)) << answer.text;
  const std::string name = published.filename().string();
  // Leaves at most 243 bytes for the name itself.
  EXPECT_LE(name.size() + 12, 255u);  // with the writer's temporary name beside it
  EXPECT_TRUE(name.ends_with(".pdf"));
  EXPECT_EQ(name.substr(0, 6), fifty.substr(0, 6));
  // Taking off the underscore and ".pdf" leaves 5 bytes fewer, which must divide by three. A
  // 242-byte name leaves 237, or 79 whole characters; a 243-byte one would have split a character.
  EXPECT_EQ((name.size() - 5) % 3, 0u) << "a character was cut";  // whole characters and one "_"
}

// The published report is a file of the user's like any other; the one in the temporary
// folder, which every account can list, is the user's alone.
TEST_F(Generate, AFirstPublishIsReadableAsAnyFileOfTheUserAndTheTemporaryReportIsTheUsersAlone) {
  // The umask belongs to the whole process, so it also governs the service running in it. It is
  // put back before any check can leave the test. With 022, an ordinary new file of 0666 becomes
  // the 0644 expected below.
  const mode_t old = ::umask(022);
  auto answer = generate({{"set_name", "Board"}, {"publish_path", publish_.path().string()}});
  ::umask(old);
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(fs::status(answer.body.value("published_to", "")).permissions() & fs::perms::mask,
            fs::perms(0644));
  const auto temps = temp_reports(temp_.path());
  ASSERT_EQ(temps.size(), 1u);
  // No group or other bits at all, though the umask in force would have let both read.
  EXPECT_EQ(fs::status(temps[0]).permissions() & fs::perms::mask, fs::perms(0600));
}

TEST_F(Generate, ARelativePublishFolderIsPublishedIntoAndAnsweredInFull) {
  fs::create_directories(publish_.path() / "Reports");
  // A relative folder is taken from HOME, not from the working directory. The answer gives the
  // full path without the leading dot or the closing slash.
  ScopedEnv home("HOME", publish_.path().string());
  auto answer = generate({{"set_name", "Board"}, {"publish_path", "./Reports/"}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body["published_to"], (publish_.path() / "Reports" / "Board_May_2026.pdf").string());
}

// A publication or a temporary report that fails is told in the answer; the report is
// still made, and a report published before stays whole.
TEST_F(Generate, FailedPublishingAndAFailedTemporaryReportAreToldInTheAnswer) {
  const fs::path published = publish_.path() / "Board_May_2026.pdf";
  platform::write_file_atomic(published, "old report");
  // Makes one write to this path fail. The last generation in this test publishes to the same path
  // and succeeds.
  platform::testing::fail_next_write(published, 100);
  auto full = generate({{"set_name", "Board"}, {"publish_path", publish_.path().string()}});
  ASSERT_EQ(full.status, 200) << full.text;
  EXPECT_EQ(full.body["published_to"], "");
  EXPECT_EQ(full.body["publish_error"],
            "The report could not be published to " + publish_.path().string() + ": the disk is full.");
  // The old report must survive whole, and the listing after it shows that the failed write left
  // no partial file beside it.
  EXPECT_EQ(read(published), "old report");
  EXPECT_EQ(names_in(publish_.path()), std::vector<std::string>{"Board_May_2026.pdf"});
  EXPECT_FALSE(full.body.contains("temp_error"));
  // The answer names the copy that does exist, the one Open report shows.
  ASSERT_TRUE(full.body.contains("temp_path"));
  EXPECT_EQ(fs::path(std::string(full.body["temp_path"])).parent_path(), temp_.path());
  EXPECT_EQ(read(std::string(full.body["temp_path"])).substr(0, 5), "%PDF-");

  // A folder that is not there gets a message of its own, unlike a write that failed part way.
  const fs::path gone = publish_.path() / "Reports";
  auto vanished = generate({{"set_name", "Board"}, {"publish_path", gone.string()}});
  ASSERT_EQ(vanished.status, 200) << vanished.text;
  EXPECT_EQ(vanished.body["published_to"], "");
  EXPECT_EQ(vanished.body["publish_error"],
            "The report was not published: the folder " + gone.string() + " does not exist.");

  // Set after the service was built, so this holds only if TEMP is read for each report. The
  // fixture's value returns when this object goes out of scope.
  ScopedEnv no_temp("TEMP", (temp_.path() / "gone").string());
  // The earlier generations have opened their reports already, so the check is that the count does
  // not grow.
  const size_t opened = desktop_->opened().size();
  auto no_temp_folder = generate({{"set_name", "Board"}, {"publish_path", publish_.path().string()}});
  ASSERT_EQ(no_temp_folder.status, 200) << no_temp_folder.text;
  EXPECT_EQ(no_temp_folder.body["published_to"], published.string());
  EXPECT_EQ(no_temp_folder.body["temp_error"], "The report could not be kept in the temporary folder " +
                                                   (temp_.path() / "gone").string() +
                                                   ": the folder no longer exists, so it was not opened.");
  EXPECT_FALSE(no_temp_folder.body.contains("temp_path"));
  EXPECT_EQ(desktop_->opened().size(), opened);
}

TEST_F(Generate, OneGenerationPerSessionAtATime) {
  {
    // Takes the session's slot just as a running generation would. The inner scope is what frees
    // it: the destructor runs at the closing brace, and only then can the last request succeed.
    service::ReportTemps::Generation first(service_.service().report_temps(), token_);
    ASSERT_TRUE(first.held());
    auto answer = generate({});
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], "A report is already being generated for this session.");
    EXPECT_TRUE(temp_reports(temp_.path()).empty());
  }
  EXPECT_EQ(generate({}).status, 200);
}

}  // namespace
}  // namespace quillmark::testing
