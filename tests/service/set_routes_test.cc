// Saved sets against the real service: save, list, load into a new session, delete, and
// what a save must never lose. Word and Excel documents of sets: office_sets_test.cc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_office.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/progress_stream_reader.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Fixture for one service per test, set up on its own temporary data tree. Documents go straight
// into a session through add(), save() posts that session as a set, and the tests then check the
// answer, the sets file or the copied documents under paths_.
class SavedSets : public ::testing::Test {
 protected:
  // The setup request names the base directory, so data_paths() is read only after it has
  // succeeded. A failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    ts_.env().set_desktop(desktop_);
    ASSERT_EQ(ts_.post_json("/setup-complete", {{"base_dir", base_.path().string()}}).status, 200);
    paths_ = *ts_.service().data_paths();
  }

  // Puts a record into the current session without going through an upload request. An empty path
  // stands for an upload with no file of its own on disk, which a save must copy. A real path lets
  // the saved entry point at that file for as long as it exists.
  void add(const std::string& id, const std::string& name, const std::string& doc_type,
           const std::string& pdf, const std::string& path = "") {
    service::DocumentRecord record;
    record.id = id;
    record.name = record.original_name = name;
    record.doc_type = doc_type;
    record.title = "Title of " + name;
    record.bytes = service::make_bytes(pdf);
    record.path = path;
    ts_.service().sessions().append(token_, record);
  }

  // Fills in the token only when the body has none, so a test can save from another session, or an
  // unknown one, by naming it.
  TestService::Answer save(json body) {
    if (!body.contains("token")) body["token"] = token_;
    return ts_.post_json("/save-set", body);
  }

  // Reads the file itself rather than asking /list-sets, because the route leaves out entries
  // without a name. The file must already exist, as the result is dereferenced unchecked.
  json stored_sets() { return json::parse(*platform::read_file(paths_.SETS_FILE)); }

  fs::path write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    platform::write_file_atomic(path, bytes);
    return path;
  }

  // base_ holds the service's data tree, and disk_ plays the user's own files outside it. Both are
  // declared before ts_, so they are destroyed after the service that uses them.
  TempDir base_;
  TempDir disk_;
  TestService ts_;
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  service::DataPaths paths_;
  // The session that add() and save() work on. Tests reassign it to carry on in another session.
  std::string token_ = "session-1";
};

TEST_F(SavedSets, RoundTripGivesTheSameReportFromANewSession) {
  const fs::path on_disk = write(disk_.path() / "Minutes.pdf", make_text_pdf(2, "Minutes"));
  const fs::path logo = write(disk_.path() / "Crest.PNG", logo_png(8, 8));
  add("up", "Upload.pdf", "PDF", make_text_pdf(3, "Upload"));
  add("disk", "Minutes.pdf", "PDF", *platform::read_file(on_disk), on_disk.string());
  ts_.service().sessions().update(token_, "disk", [](service::DocumentRecord& r) {
    r.summary_definition = "Summarise the minutes";
    r.summary_max_tokens = 900;
  });
  const json item_order =
      json::array({{{"type", "agenda"}, {"id", "a1"}, {"name", "Opening"}, {"description", "Chair"}},
                   {{"type", "document"}, {"id", "disk"}},
                   {{"id", "up"}},
                   {{"id", "not-in-session"}}});
  json body = {{"name", "  Q1 Board: Final "},
               {"index_title", "Q1 Pack"},
               {"title_config", {{"logo_path", logo.string()}, {"logo_on_docs", true}}},
               {"watermark", " DRAFT "},
               {"options", {{"report_period", "2026-03"}}},
               {"no_index", true},
               {"item_order", item_order},
               {"file_freqs", {{"up", {{"type", "quarterly"}, {"months", {3, 6, 9, 12}}}}}},
               {"file_pages", {{"up", "1-2"}}},
               {"file_sections", {{"disk", "Governance"}}},
               {"file_mtimes", {{"up", 1700000000}}},
               {"file_comments", {{"up", "see page 2"}, {"disk", ""}}},
               {"file_summary_only", {{"up", false}}},
               {"file_logo_on_pages", {{"up", "TRUE"}, {"disk", 0}}}};
  auto saved = save(body);
  ASSERT_EQ(saved.status, 200) << saved.text;
  ASSERT_EQ(saved.body["sets"].size(), 1u);
  const json entry = saved.body["sets"][0];
  EXPECT_EQ(entry["name"], "Q1 Board: Final");
  EXPECT_EQ(entry["watermark"], "DRAFT");
  const fs::path folder = paths_.SAVED_FILES_DIR / "Q1_Board_Final";
  EXPECT_EQ(entry["title_config"]["logo_path"], (folder / "logo.png").string());
  EXPECT_EQ(fs::last_write_time(folder / "logo.png"), fs::last_write_time(logo));
  ASSERT_EQ(entry["files"].size(), 3u);
  EXPECT_EQ(entry["files"][0]["type"], "agenda");
  const json disk_entry = entry["files"][1];
  EXPECT_EQ(disk_entry["path"], on_disk.string());
  EXPECT_EQ(disk_entry["logo_on_pages"], "no");
  EXPECT_EQ(disk_entry["comment"], nullptr);
  EXPECT_EQ(disk_entry["summary_definition"], "Summarise the minutes");
  EXPECT_EQ(disk_entry["summary_max_tokens"], 900);
  const json up_entry = entry["files"][2];
  EXPECT_EQ(up_entry["path"], (folder / "Upload.pdf").string());
  EXPECT_EQ(up_entry["logo_on_pages"], "yes");
  EXPECT_EQ(up_entry["original_mtime"], 1700000000);
  EXPECT_EQ(up_entry["summary_length"], "paragraph");
  EXPECT_EQ(*platform::read_file(folder / "Upload.pdf"), *ts_.service().sessions().find(token_, "up")->bytes);

  auto listed = ts_.get("/list-sets");
  EXPECT_EQ(listed.body["sets"], saved.body["sets"]);

  auto loaded = ts_.post_json("/load-set", {{"name", "q1 board: final"}});
  ASSERT_EQ(loaded.status, 200) << loaded.text;
  EXPECT_NE(loaded.body["token"], token_);
  EXPECT_EQ(loaded.body["index_title"], "Q1 Pack");
  EXPECT_EQ(loaded.body["no_index"], true);
  EXPECT_EQ(loaded.body["cache_summary"],
            json({{"hits", 0}, {"misses", 0}, {"total", 0}, {"all_cached", false}}));
  EXPECT_FALSE(loaded.body.contains("warning"));
  const json uploaded = loaded.body["uploaded"];
  ASSERT_EQ(uploaded.size(), 3u);
  EXPECT_EQ(uploaded[0],
            json({{"type", "agenda"}, {"id", "a1"}, {"name", "Opening"}, {"description", "Chair"}}));
  EXPECT_NE(uploaded[1]["id"], "disk");
  EXPECT_EQ(uploaded[1]["section_heading"], "Governance");
  EXPECT_EQ(uploaded[2]["pages"], "1-2");
  EXPECT_EQ(uploaded[2]["frequency"]["type"], "quarterly");

  // The same report from both sessions: pages and stamped texts.
  auto generate = [&](const std::string& token, const json& items, const std::string& up_id,
                      const std::string& disk_id) {
    json order = json::array({items[0], {{"id", disk_id}}, {{"id", up_id}}});
    json request = {{"token", token},
                    {"set_name", "Q1"},
                    {"item_order", order},
                    {"page_selections", {{up_id, "1-2"}}},
                    {"options", {{"report_period", "2026-03"}}}};
    auto answer = ts_.post_json("/generate", request);
    EXPECT_EQ(answer.status, 200) << answer.text;
    auto temp = ts_.service().report_temps().path(token);
    return temp ? *platform::read_file(*temp) : std::string();
  };
  const std::string before = generate(token_, item_order, "up", "disk");
  const std::string after = generate(loaded.body["token"], item_order, uploaded[2]["id"], uploaded[1]["id"]);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(pdf_page_count(before), pdf_page_count(after));
  // Each page shows the same document text and number; only the footer's source path
  // differs, as the upload now lives in the set folder.
  const auto texts_before = pdf_page_texts(before), texts_after = pdf_page_texts(after);
  ASSERT_EQ(texts_before.size(), texts_after.size());
  for (size_t i = 0; i < texts_before.size(); ++i) {
    // Up to the end of the "Page i of n" line.
    auto head = [](const std::string& text) { return text.substr(0, text.find('\n', text.find(" of "))); };
    EXPECT_EQ(head(texts_before[i]), head(texts_after[i]));
  }
}

// The page names the logo; only an image the report could use is copied into the set.
TEST_F(SavedSets, ALogoThatIsNoImageIsRefusedAndNothingIsSaved) {
  add("up", "Upload.pdf", "PDF", make_text_pdf(1, "Upload"));
  const fs::path secret = write(disk_.path() / "private" / "secret.txt", "password=hunter2\n");
  fs::permissions(disk_.path() / "private", fs::perms::owner_all);
  const fs::path linked = disk_.path() / "linked.png";
  fs::create_symlink(secret, linked);
  const std::string png = logo_png(8, 8);
  const fs::path cases[] = {
      "/etc/passwd",
      "/proc/self/environ",
      secret,
      write(disk_.path() / "text.png", "password=hunter2\n"),
      linked,
      write(disk_.path() / "cut.png", png.substr(0, png.size() / 2)),
      write(disk_.path() / "crest.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"),
  };
  for (const fs::path& logo : cases) {
    if (!fs::exists(logo)) continue;
    auto saved = save({{"name", "Board"}, {"title_config", {{"logo_path", logo.string()}}}});
    EXPECT_EQ(saved.status, 400) << logo << ": " << saved.text;
    EXPECT_EQ(saved.body["error"],
              "The logo " + logo.string() + " is not a PNG, JPEG, GIF or BMP image of at most 64 MB.");
    EXPECT_TRUE(stored_sets().empty()) << logo;
    EXPECT_FALSE(fs::exists(paths_.SAVED_FILES_DIR / "Board")) << logo;
  }
}

TEST_F(SavedSets, NamesAndChoicesAreNormalised) {
  // The bytes of a Word record here are already a PDF, which is why its saved copy is named
  // Report_converted.pdf. That name also keeps it apart from the two Report.pdf uploads.
  add("w", "Report.docx", "Word", make_text_pdf(1, "Word"));
  add("p", "Report.pdf", "PDF", make_text_pdf(1, "Pdf"));
  add("q", "Report.pdf", "PDF", make_text_pdf(1, "Other"));
  // Without an item_order the files follow the order of the session: w, p, q.
  auto saved =
      save({{"name", "!!!"},
            {"index_title", "   "},
            {"file_logo_on_pages", {{"w", "maybe"}, {"p", true}, {"q", "0"}}},
            {"file_summaries",
             {{"w", nullptr}, {"p", {{"definition", "  Why  "}, {"length", ""}, {"max_tokens", 0}}}}}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  const json entry = saved.body["sets"][0];
  EXPECT_EQ(entry["index_title"], "");
  // "!!!" leaves nothing usable for a slug, so the folder falls back to "set", while the set is
  // still loaded by its real name below.
  const fs::path folder = paths_.SAVED_FILES_DIR / "set";
  const json& files = entry["files"];
  EXPECT_EQ(files[0]["path"], (folder / "Report_converted.pdf").string());
  EXPECT_EQ(files[0]["doc_type"], "Word");
  EXPECT_EQ(files[1]["path"], (folder / "Report.pdf").string());
  // Two uploads of one name: the second copy gets its own file.
  EXPECT_EQ(files[2]["path"], (folder / "Report_2.pdf").string());
  // Comparing the bytes of both copies shows that the second Report.pdf did not overwrite the
  // first.
  EXPECT_EQ(*platform::read_file(files[1]["path"].get<std::string>()),
            *ts_.service().sessions().find(token_, "p")->bytes);
  EXPECT_EQ(*platform::read_file(files[2]["path"].get<std::string>()),
            *ts_.service().sessions().find(token_, "q")->bytes);
  // An unrecognised choice such as "maybe" becomes "default" instead of failing the save.
  EXPECT_EQ(files[0]["logo_on_pages"], "default");
  EXPECT_EQ(files[1]["logo_on_pages"], "yes");
  EXPECT_EQ(files[2]["logo_on_pages"], "no");
  EXPECT_EQ(files[0]["summary_definition"], nullptr);
  EXPECT_EQ(files[0]["summary_tone"], "executive");
  EXPECT_EQ(files[1]["summary_definition"], "Why");
  EXPECT_EQ(files[1]["summary_length"], "paragraph");
  // A max_tokens of 0 is stored as null, just as the empty length above turns into "paragraph".
  EXPECT_EQ(files[1]["summary_max_tokens"], nullptr);
  EXPECT_FALSE(files[0].contains("conversion_cache")) << "a PDF copy needs no cache";

  // The Word copy loads by reading its PDF, without Office.
  auto loaded = ts_.post_json("/load-set", {{"name", "!!!"}});
  ASSERT_EQ(loaded.status, 200);
  EXPECT_EQ(loaded.body["uploaded"][0]["doc_type"], "Word");
  EXPECT_FALSE(loaded.body["uploaded"][0].contains("missing"));
  EXPECT_EQ(loaded.body["cache_summary"]["total"], 0);
}

TEST_F(SavedSets, ClearedAnalysisKeepsTheLimits) {
  add("d", "Doc.pdf", "PDF", make_text_pdf(1));
  ts_.service().sessions().update(token_, "d", [](service::DocumentRecord& r) {
    r.summary_definition = "Old";
    r.summary_cached = "Old text";
    r.summary_max_tokens = 500;
    r.summary_max_chars = 20000;
    r.summary_tone = "narrative";
  });
  // A null summary clears the definition and the cached text and puts the tone back from
  // "narrative" to "executive". The limits 500 and 20000 set above must survive it.
  auto saved = save({{"name", "Limits"}, {"file_summaries", {{"d", nullptr}}}});
  const json file = saved.body["sets"][0]["files"][0];
  EXPECT_EQ(file["summary_definition"], nullptr);
  EXPECT_EQ(file["summary_cached"], nullptr);
  EXPECT_EQ(file["summary_tone"], "executive");
  EXPECT_EQ(file["summary_max_tokens"], 500);
  EXPECT_EQ(file["summary_max_chars"], 20000);
}

TEST_F(SavedSets, CaseInsensitiveNamesReplaceAndDeleteKeepsFolders) {
  add("d", "Doc.pdf", "PDF", make_text_pdf(1));
  ASSERT_EQ(save({{"name", "FINANCE"}}).status, 200);
  ASSERT_EQ(save({{"name", "Audit"}}).status, 200);
  // "Finance" replaces "FINANCE" and its spelling wins, so three saves leave two sets. Audit comes
  // first although FINANCE was saved before it.
  auto saved = save({{"name", "Finance"}});
  ASSERT_EQ(saved.body["sets"].size(), 2u);
  EXPECT_EQ(saved.body["sets"][0]["name"], "Audit");
  EXPECT_EQ(saved.body["sets"][1]["name"], "Finance");
  EXPECT_EQ(ts_.post_json("/load-set", {{"name", " finance "}}).status, 200);
  EXPECT_EQ(ts_.post_json("/load-set", {{"name", "Nope"}}).body, json({{"error", "Set not found"}}));

  auto unknown = ts_.post_json("/delete-set", {{"name", "Nope"}});
  EXPECT_EQ(unknown.status, 200);
  // Deleting an unknown name is no error: the answer is 200 with the list unchanged. Only a blank
  // name is rejected, at the end of this test.
  EXPECT_EQ(unknown.body["sets"], saved.body["sets"]);
  auto deleted = ts_.post_json("/delete-set", {{"name", "AUDIT"}});
  ASSERT_EQ(deleted.body["sets"].size(), 1u);
  // Deleting removes the entry from the list but leaves the copied documents on disk.
  EXPECT_TRUE(fs::exists(paths_.SAVED_FILES_DIR / "Audit" / "Doc.pdf"));
  EXPECT_EQ(ts_.post_json("/delete-set", {{"name", "  "}}).body, json({{"error", "Name is required"}}));
}

TEST_F(SavedSets, RequestErrors) {
  EXPECT_EQ(save({{"name", " \t"}}).body, json({{"error", "A name is required"}}));
  auto unknown = save({{"name", "X"}, {"token", "nobody"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, json({{"error", "Unknown session"}}));
}

TEST_F(SavedSets, SetsWhoseNamesShareASlugKeepTheirOwnFolders) {
  add("d", "Doc.pdf", "PDF", make_text_pdf(1, "First"));
  // "Q1 Board" and "Q1 Board!" are different sets, yet both reduce to the slug Q1_Board. The
  // second must get the suffix _2, or its Doc.pdf would replace the first one's.
  auto first = save({{"name", "Q1 Board"}});
  ts_.service().sessions().clear(token_);
  token_ = "session-2";
  add("d2", "Doc.pdf", "PDF", make_text_pdf(1, "Second"));
  auto second = save({{"name", "Q1 Board!"}});
  ASSERT_EQ(second.status, 200);
  json sets = second.body["sets"];
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["folder"], "Q1_Board");
  EXPECT_EQ(sets[1]["folder"], "Q1_Board_2");
  EXPECT_THAT(pdf_page_texts(*platform::read_file(paths_.SAVED_FILES_DIR / "Q1_Board" / "Doc.pdf"))[0],
              ::testing::StartsWith("First page 1"));
  EXPECT_THAT(pdf_page_texts(*platform::read_file(paths_.SAVED_FILES_DIR / "Q1_Board_2" / "Doc.pdf"))[0],
              ::testing::StartsWith("Second page 1"));
  // A re-save keeps the folder its entry records.
  auto again = save({{"name", "q1 board!"}});
  EXPECT_EQ(again.body["sets"][1]["folder"], "Q1_Board_2");

  // A folder edited by hand to lead out of the data tree is not followed.
  json edited = stored_sets();
  // Taken from SAVED_FILES_DIR, this path climbs two levels, exactly the place checked at the end
  // of the test. The save is expected to go back to the slug folder.
  edited[0]["folder"] = "../../escape";
  platform::write_file_atomic(paths_.SETS_FILE, edited.dump());
  auto escaped = save({{"name", "Q1 Board"}});
  ASSERT_EQ(escaped.status, 200);
  EXPECT_EQ(escaped.body["sets"][0]["folder"], "Q1_Board");
  EXPECT_FALSE(fs::exists(paths_.SAVED_FILES_DIR.parent_path().parent_path() / "escape"));
}

TEST_F(SavedSets, AnUnusableSetsFileIsNeverWrittenOver) {
  add("d", "Doc.pdf", "PDF", make_text_pdf(1));
  const std::string hand_edited = "[{\"name\": \"Precious\", \"files\": [] ,,, oops";
  // The first text is not JSON at all; the second is valid JSON but an object instead of a list.
  // Both must be refused alike.
  for (const std::string& text : {hand_edited, std::string("{\"name\": \"not a list\"}")}) {
    platform::write_file_atomic(paths_.SETS_FILE, text);
    auto saved = save({{"name", "New"}});
    EXPECT_EQ(saved.status, 500);
    EXPECT_THAT(saved.body.value("error", ""), HasSubstr("cannot be read as a list of sets"));
    EXPECT_EQ(ts_.post_json("/delete-set", {{"name", "Precious"}}).status, 500);
    // Byte equality after a refused save and a refused delete shows that a damaged file stays
    // available for repair by hand.
    EXPECT_EQ(*platform::read_file(paths_.SETS_FILE), text);
    // Listing is lenient where writing is strict: it answers with an empty list instead of an
    // error.
    EXPECT_EQ(ts_.get("/list-sets").body, json({{"sets", json::array()}}));
  }
  // Entries without a name are kept through a save, and do not hide the others.
  platform::write_file_atomic(paths_.SETS_FILE, "[{\"files\": []}, {\"name\": \"Kept\"}]");
  ASSERT_EQ(save({{"name", "New"}}).status, 200);
  const json stored = stored_sets();
  // The nameless entry, "Kept" and "New" make three on disk; the list route shows only the two
  // with names.
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(ts_.get("/list-sets").body["sets"].size(), 2u);
}

TEST_F(SavedSets, MissingDocumentsAreWarnedInSingularAndPlural) {
  std::vector<fs::path> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(write(disk_.path() / ("D" + std::to_string(i) + ".pdf"), make_text_pdf(1)));
    add("d" + std::to_string(i), files.back().filename().string(), "PDF", make_text_pdf(1),
        files.back().string());
  }
  ASSERT_EQ(save({{"name", "Board"}}).status, 200);
  fs::remove(files[0]);
  auto one = ts_.post_json("/load-set", {{"name", "Board"}});
  EXPECT_EQ(one.body["warning"], "1 file could not be found and is marked as Missing.");
  EXPECT_EQ(one.body["uploaded"][0]["missing"], true);
  EXPECT_EQ(one.body["uploaded"][0]["missing_reason"], "File not found");
  // The title comes from the saved entry, so a missing document can still be shown by name. Its
  // mtime is null because there is no file to take it from.
  EXPECT_EQ(one.body["uploaded"][0]["title"], "Title of D0.pdf");
  EXPECT_EQ(one.body["uploaded"][0]["mtime"], nullptr);

  // Saving right after that load keeps only the documents that came back.
  token_ = one.body["token"];
  auto resaved = save({{"name", "Board"}});
  EXPECT_EQ(resaved.body["sets"][0]["files"].size(), 2u);

  fs::remove(files[1]);
  fs::remove(files[2]);
  // Goes back to the first session explicitly, since token_ now names the loaded one, which holds
  // two documents. This replaces the two-file set with all three.
  ASSERT_EQ(save({{"name", "Board"}, {"token", "session-1"}}).status, 200);
  auto three = ts_.post_json("/load-set", {{"name", "Board"}});
  // The session still holds all three, so they were copied into the set folder: none is lost.
  EXPECT_FALSE(three.body.contains("warning"));
  // With the originals gone too, removing the copies leaves no source for any of the three, which
  // brings out the plural wording.
  fs::remove_all(paths_.SAVED_FILES_DIR / "Board");
  three = ts_.post_json("/load-set", {{"name", "Board"}});
  EXPECT_EQ(three.body["warning"], "3 files could not be found and are marked as Missing.");
}

// The opening record is published with the pause, so a stream that is already open sees it
// before the finished record replaces it.
TEST_F(SavedSets, AStreamOpenedForALoadSeesItsOpeningRecord) {
  ts_.env().set_office(missing_office());
  const fs::path minutes = write(disk_.path() / "Minutes.pdf", make_text_pdf(1));
  const fs::path paper = write(disk_.path() / "Paper.docx", "not converted here");
  add("m", "Minutes.pdf", "PDF", make_text_pdf(1), minutes.string());
  ASSERT_EQ(save({{"name", "Papers only"}}).status, 200);
  add("p", "Paper.docx", "Word", make_text_pdf(1), paper.string());
  ASSERT_EQ(save({{"name", "With a document to convert"}}).status, 200);
  ts_.service().progress().set_publish_pause(std::chrono::seconds(2));

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Papers only",
       R"("step": 0, "total": 0, "name": "Loading set\u2026", "done": false, "phase": "load")"},
      {"With a document to convert",
       R"("step": 0, "total": 1, "name": "Preparing documents\u2026", "done": false, "phase": "load")"}};
  for (const auto& [set, opening] : cases) {
    const std::string key = "load-" + std::to_string(set.size());
    ProgressStreamReader stream(ts_, key);
    ASSERT_EQ(ts_.post_json("/load-set", {{"name", set}, {"progress_key", key}}).status, 200) << set;
    ASSERT_TRUE(stream.wait_end(std::chrono::seconds(20))) << set;
    EXPECT_THAT(stream.body(), HasSubstr(opening)) << set;
    EXPECT_THAT(stream.body(), HasSubstr(R"("done": true)")) << set;
  }
}

}  // namespace
}  // namespace quillmark::testing
