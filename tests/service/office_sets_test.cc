// Word and Excel documents of saved and imported sets, through the real service and the real
// LibreOffice: a set saved with its conversions loads without Office while its sources are
// unchanged, a changed source is converted again in the load's one batch, a sidecar serves
// when the set's own cache is gone (never a PDF the user keeps there), and an older tool's
// set has its Word and Excel sources converted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "conversion/diagnostics.h"
#include "platform/files.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_office.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/office_world.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/progress_stream_reader.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each sheet has a text of its own, so the text of a converted PDF tells which sheets went into
// it.
const std::vector<SheetSpec> BUDGET = {
    {"Summary", "summary text"}, {"Detail", "detail text"}, {"Notes", "notes text"}};

std::string text_of(const std::string& pdf) {
  // The newline keeps the last word of one page from joining the first word of the next, which
  // could make a false match.
  std::string all;
  for (const auto& t : pdf_page_texts(pdf)) all += t + "\n";
  return all;
}

void later_mtime(const fs::path& path, std::chrono::seconds by) {
  // Counts from the file's present time and not from now, so a rewrite within the clock's
  // resolution still ends up with a different time.
  fs::last_write_time(path, fs::last_write_time(path) + by);
}

// Bytes that no Office reads as a document.
std::string unreadable_bytes() {
  std::string noise(3000, '\0');
  // The pattern is the same in every run: bytes 0, 138 and 25 come first, since 7919 leaves 138
  // and 15838 leaves 25 when divided by 251.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) % 251);
  return noise;
}

// stb hands the PNG over through this callback and may do so in several pieces, so each piece is
// appended and none replaces the last.
void append_to(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// A small opaque logo: a dark square on white.
std::string square_png() {
  const int side = 16;
  std::vector<unsigned char> rgba(side * side * 4, 255);
  for (int i = 0; i < side * side; ++i) {
    // i % side is the column and i / side the row, so the square covers 4 to 11 both ways: pixel
    // 68 is column 4 of row 4, with its red byte at 272. Red and green drop to 20; blue and alpha
    // keep 255.
    if (i % side >= 4 && i % side < 12 && i / side >= 4 && i / side < 12) rgba[i * 4] = rgba[i * 4 + 1] = 20;
  }
  std::string png;
  stbi_write_png_to_func(append_to, &png, side, side, 4, rgba.data(), side * 4);
  return png;
}

// The non-empty lines of a page's text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= allows a last round at the very end of the text, where the line is empty and is
  // dropped. Two newlines in a row give an empty line as well, so the text a, blank line, b yields
  // a and b.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The `cache_hit` events of the ring, as "kind detail name".
std::vector<std::string> cache_hits() {
  std::vector<std::string> hits;
  // The list holds the hits since the ring was last emptied, so a test that compares it exactly
  // must know what ran before. A field the event lacks leaves an empty place between the spaces.
  for (const auto& e : conversion::_diag_snapshot(250)) {
    if (e["event"] == "cache_hit") {
      hits.push_back(e.value("kind", "") + " " + e.value("detail", "") + " " + e.value("name", ""));
    }
  }
  return hits;
}

// The Office world with a data folder set up, so that sets can be saved.
class OfficeSets : public OfficeWorld {
 protected:
  void SetUp() override {
    // The base class provides root_ and ts_, so it has to run first. paths_ is filled after the
    // setup request, which tells the service where its data goes.
    OfficeWorld::SetUp();
    fs::create_directories(root_.path() / "data");
    auto setup = ts_->post_json("/setup-complete", {{"base_dir", (root_.path() / "data").string()}});
    ASSERT_EQ(setup.status, 200) << setup.text;
    paths_ = *ts_->service().data_paths();
  }

  // Without a token the answer brings the token of a session; with one the files join that
  // session.
  json browse(const std::vector<fs::path>& files, const std::string& token = "") {
    return browse_files(files, token);
  }

  // Tests pass names in another letter case too, and the set is found all the same. A failed
  // status is recorded, but the test goes on with the answer.
  TestService::Answer load(const std::string& name, const std::string& key = "") {
    json body = {{"name", name}};
    if (!key.empty()) body["progress_key"] = key;
    auto answer = ts_->post_json("/load-set", body);
    EXPECT_EQ(answer.status, 200) << answer.text;
    return answer;
  }

  // The loaded document item of the given file name.
  static json item_named(const json& loaded, const std::string& name) {
    for (const json& item : loaded["uploaded"]) {
      if (item.value("name", "") == name) return item;
    }
    // ADD_FAILURE records the miss without leaving the function, where a fatal ASSERT could not be
    // used because a value is returned. The empty object lets the caller go on.
    ADD_FAILURE() << "no item " << name << " in " << loaded.dump();
    return json::object();
  }

  service::Bytes record_bytes(const std::string& token, const json& item) {
    auto record = ts_->service().sessions().find(token, item["id"]);
    // A record that is gone gives empty bytes and not null, so callers can dereference the result
    // at once.
    return record ? record->bytes : service::make_bytes("");
  }

  service::DataPaths paths_;
};

// One generation request for a session, built from its document ids in report order (the
// upload, the workbook, the PDF on disk, the Word file) with two agenda items between.
json report_request(const std::string& token, const std::vector<std::string>& ids, const json& title_config) {
  // The ids come in the order the test collected them, while item_order below sets the order of
  // the report: agenda, paper, book, agenda, minutes, upload. The saved set keeps that order,
  // which is why the paper is found at files[1] and the upload at files[5]. Fewer than four ids
  // would read past the end of the vector.
  const std::string &upload = ids[0], &book = ids[1], &minutes = ids[2], &paper = ids[3];
  return {{"token", token},
          {"set_name", "Q1 Board"},
          {"no_summary", true},
          {"index_title", "Q1 Pack"},
          {"watermark", "DRAFT"},
          {"title_config", title_config},
          {"options", {{"report_period", "2026-03"}}},
          {"item_order", json::array({{{"type", "agenda"}, {"id", "a1"}, {"name", "Opening"}},
                                      {{"id", paper}},
                                      {{"id", book}},
                                      {{"type", "agenda"}, {"id", "a2"}, {"name", "Finance"}},
                                      {{"id", minutes}},
                                      {{"id", upload}}})},
          {"page_selections", {{paper, "1,3"}, {upload, "2-3"}}},
          {"section_headings", {{minutes, "Governance"}, {book, "Money"}}},
          {"sheet_selections", {{book, {"Summary", "Notes"}}}},
          {"logo_on_pages", {{paper, "yes"}, {upload, "no"}}}};
}

TEST_F(OfficeSets, ARoundTripGivesTheSameReportAndTakesTheOfficeDocumentsFromTheSetCache) {
  const fs::path minutes = docs_ / "Minutes.pdf", paper = docs_ / "Paper.docx", logo = docs_ / "Crest.png";
  write_bytes(minutes, make_text_pdf(2, "Minutes"));
  write_bytes(paper, make_docx({"paper one", "paper two", "paper three"}));
  write_bytes(logo, square_png());
  // The documents come in by two ways: an upload has no path of its own on disk, so saving must
  // copy it into the set's folder, while a browsed file keeps its path.
  auto uploaded =
      ts_->upload({{"Upload.pdf", make_text_pdf(3, "Upload")}, {"Budget.xlsx", make_xlsx(BUDGET)}});
  ASSERT_EQ(uploaded.status, 200) << uploaded.text;
  const std::string token = uploaded.body["token"];
  const json browsed = browse({minutes, paper}, token);
  const std::vector<std::string> ids = {uploaded.body["uploaded"][0]["id"],
                                        uploaded.body["uploaded"][1]["id"], browsed["uploaded"][0]["id"],
                                        browsed["uploaded"][1]["id"]};
  // The workbook is converted again with two of its three sheets, so the set has a conversion
  // narrower than its source to save.
  ASSERT_EQ(ts_->post_json("/reconv-excel",
                           {{"token", token}, {"file_id", ids[1]}, {"selected_sheets", {"Summary", "Notes"}}})
                .status,
            200);
  const json title_config = {{"logo_path", logo.string()},
                             {"logo_pos", "left"},
                             {"logo_on_docs", true},
                             {"lines", json::array({{{"text", "Board Report"}, {"font_size", 18}}})}};
  const json request = report_request(token, ids, title_config);

  // Every per-document setting the page keeps, and the report's own.
  json save = request;
  // The save route takes the per-document maps under its own key names, so the request is copied
  // and the four maps are added again as file_ keys.
  save["name"] = "Q1 Board";
  save["filename_label"] = "March";
  save["file_pages"] = request["page_selections"];
  save["file_sections"] = request["section_headings"];
  save["file_sheet_selections"] = request["sheet_selections"];
  save["file_logo_on_pages"] = request["logo_on_pages"];
  save["file_freqs"] = {{ids[1], {{"type", "quarterly"}, {"months", {3, 6, 9, 12}}}}};
  save["file_comments"] = {{ids[3], "Read before the meeting"}};
  save["file_summary_only"] = {{ids[2], false}};
  save["file_summaries"] = {
      {ids[3], {{"definition", "Key risks"}, {"tone", "boardroom"}, {"max_tokens", 800}}}};
  auto saved = ts_->post_json("/save-set", save);
  ASSERT_EQ(saved.status, 200) << saved.text;
  const fs::path folder = paths_.SAVED_FILES_DIR / "Q1_Board";
  const json files = saved.body["sets"][0]["files"];
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(files[1]["path"], paper.string());
  // The cache file is named after the source and the first eight characters of the document's id.
  EXPECT_EQ(files[1]["conversion_cache"]["path"],
            (folder / "conversions" / ("Paper_" + ids[3].substr(0, 8) + ".pdf")).string());
  EXPECT_EQ(files[2]["path"], (folder / "Budget.xlsx").string());
  EXPECT_EQ(files[2]["sheets"], json({"Summary", "Detail", "Notes"}));
  // The entry's own sheets list what the workbook has, while the cache lists what its PDF was made
  // from.
  EXPECT_EQ(files[2]["conversion_cache"]["sheets"], json({"Summary", "Notes"}));
  EXPECT_EQ(files[5]["path"], (folder / "Upload.pdf").string());
  // Minutes.pdf is a PDF already and has no conversion to keep.
  EXPECT_FALSE(files[4].contains("conversion_cache"));
  EXPECT_EQ(ts_->get("/list-sets").body["sets"], saved.body["sets"]);

  auto before = ts_->post_json("/generate", request);
  ASSERT_EQ(before.status, 200) << before.text;
  const std::string report_before = *platform::read_file(*ts_->service().report_temps().path(token));

  // Taken after the conversions made so far; an unchanged count after the load proves that
  // LibreOffice did not run. The ring is emptied next, so that cache_hits() shows the load's
  // events alone.
  const int starts = office_->starts;
  conversion::_diag_clear();
  // The opening record is published with the pause, so a stream already open shows it.
  ts_->service().progress().set_publish_pause(std::chrono::seconds(2));
  // Opened before the load and under the load's key, so that it is listening when the first record
  // is published.
  ProgressStreamReader stream(*ts_, "load-1");
  auto loaded = load("q1 board", "load-1");
  ASSERT_TRUE(stream.wait_end(std::chrono::seconds(20)));
  EXPECT_THAT(stream.body(),
              ::testing::HasSubstr(
                  R"json("step": 2, "total": 2, "name": "Loaded from cache (2 files)", "done": false)json"));
  EXPECT_EQ(loaded.body["cache_summary"],
            json({{"hits", 2}, {"misses", 0}, {"total", 2}, {"all_cached", true}}));
  EXPECT_EQ(office_->starts, starts) << "no LibreOffice for a set whose sources did not change";
  EXPECT_FALSE(loaded.body.contains("warning"));
  EXPECT_EQ(cache_hits(),
            (std::vector<std::string>{"set load-set set Paper.docx", "set load-set set Budget.xlsx"}));
  auto progress = ts_->service().progress().get("load-1");
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->done);
  EXPECT_EQ(progress->name, "Loaded from cache (2 files)");
  EXPECT_EQ(progress->phase, "load_cached");

  const std::string new_token = loaded.body["token"];
  EXPECT_NE(new_token, token);
  const json book = item_named(loaded.body, "Budget.xlsx"), word = item_named(loaded.body, "Paper.docx");
  EXPECT_EQ(book["sheets"], json({"Summary", "Detail", "Notes"}));
  EXPECT_EQ(book["selected_sheets"], json({"Summary", "Notes"}));
  EXPECT_EQ(book["frequency"]["type"], "quarterly");
  EXPECT_EQ(book["section_heading"], "Money");
  EXPECT_EQ(word["logo_on_pages"], "yes");
  EXPECT_EQ(word["pages"], "1,3");
  EXPECT_EQ(word["comment"], "Read before the meeting");
  EXPECT_EQ(word["summary_definition"], "Key risks");
  EXPECT_EQ(word["summary_tone"], "boardroom");
  EXPECT_EQ(word["summary_max_tokens"], 800);
  EXPECT_EQ(item_named(loaded.body, "Upload.pdf")["logo_on_pages"], "no");
  EXPECT_EQ(loaded.body["title_config"]["logo_path"], (folder / "logo.png").string());
  EXPECT_EQ(loaded.body["watermark"], "DRAFT");
  EXPECT_EQ(loaded.body["filename_label"], "March");
  std::map<std::string, std::string> new_ids;  // old id -> new id
  for (size_t i = 0; i < ids.size(); ++i) {
    const std::string name = i == 0   ? "Upload.pdf"
                             : i == 1 ? "Budget.xlsx"
                             : i == 2 ? "Minutes.pdf"
                                      : "Paper.docx";
    new_ids[ids[i]] = item_named(loaded.body, name)["id"];
    // A load that reused ids would be found out here, because the first session still holds its
    // documents under the old ones.
    EXPECT_FALSE(ts_->service().sessions().find(token, new_ids[ids[i]]).has_value()) << "new ids";
  }
  EXPECT_THAT(text_of(*record_bytes(new_token, book)), HasSubstr("notes text"));

  // The loaded set, sent back as the page sends it, makes the same report.
  std::vector<std::string> loaded_ids;
  for (const std::string& id : ids) loaded_ids.push_back(new_ids[id]);
  // The title settings come from the loaded set, whose logo_path names the set's own copy of the
  // logo; the report must look the same in spite of the new path.
  auto after =
      ts_->post_json("/generate", report_request(new_token, loaded_ids, loaded.body["title_config"]));
  ASSERT_EQ(after.status, 200) << after.text;
  EXPECT_EQ(office_->starts, starts);
  const std::string report_after = *platform::read_file(*ts_->service().report_temps().path(new_token));
  // The loop below indexes both reports by the pages of the first, so the counts must agree before
  // it.
  ASSERT_EQ(pdf_page_count(report_after), pdf_page_count(report_before));
  const auto texts_before = pdf_page_texts(report_before), texts_after = pdf_page_texts(report_after);
  for (size_t i = 0; i < texts_before.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    auto lines_before = lines_of(texts_before[i]), lines_after = lines_of(texts_after[i]);
    const std::string footer = lines_before.empty() ? "" : lines_before.back();
    // The footer is the last line of the page. Upload.pdf becomes a path that ends in /Upload.pdf,
    // so that line is checked by its ending and taken off before the others are compared. The
    // drawn footers differ too, so the picture check is skipped for these pages.
    if (footer == "Upload.pdf" || footer == "Budget.xlsx") {
      // An upload's footer named the file; loaded, it names its copy in the set folder.
      ASSERT_EQ(lines_after.size(), lines_before.size());
      EXPECT_THAT(lines_after.back(), ::testing::EndsWith("/" + footer));
      lines_before.pop_back();
      lines_after.pop_back();
      EXPECT_EQ(lines_after, lines_before);
      continue;
    }
    EXPECT_EQ(texts_after[i], texts_before[i]);
    // Logo, watermark and stamps look the same.
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    // The plain comparison inside EXPECT_TRUE keeps a failure from printing every pixel.
    EXPECT_TRUE(render_page_grey(report_after, static_cast<int>(i), 36, &w2, &h2) ==
                render_page_grey(report_before, static_cast<int>(i), 36, &w1, &h1));
  }
}

TEST_F(OfficeSets, ChangedSourcesAreConvertedInOneBatchAndSidecarsServeWhenTheSetCacheIsGone) {
  const fs::path paper = docs_ / "Paper.docx", budget = docs_ / "Budget.xlsx";
  write_bytes(paper, make_docx({"first paper"}));
  write_bytes(budget, make_xlsx(BUDGET));
  // Browsing converts both files and leaves a sidecar for each beside its source, which the next
  // step relies on.
  const std::string token = browse({paper, budget})["token"];
  ASSERT_EQ(ts_->post_json("/save-set", {{"token", token}, {"name", "Pack"}}).status, 200);

  // Without the set's conversions, the sidecars beside the sources serve.
  fs::remove_all(paths_.SAVED_FILES_DIR / "Pack" / "conversions");
  int starts = office_->starts;
  ::testing::internal::CaptureStdout();
  auto loaded = load("Pack");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(loaded.body["cache_summary"]["all_cached"], true);
  EXPECT_EQ(office_->starts, starts);
  EXPECT_THAT(out, HasSubstr("[convert] sidecar-cache hit: " + paper.string()));
  EXPECT_EQ(cache_hits(), (std::vector<std::string>{"sidecar load-set sidecar Paper.docx",
                                                    "sidecar load-set sidecar Budget.xlsx"}));

  // Both sources change, the workbook gains a sheet: one batch converts both.
  write_bytes(paper, make_docx({"second paper"}));
  // The step of ten seconds makes sure that the new file has another time than the one its
  // conversion was made from.
  later_mtime(paper, std::chrono::seconds(10));
  std::vector<SheetSpec> grown = BUDGET;
  grown.insert(grown.begin(), {"Cover", "cover text"});
  write_bytes(budget, make_xlsx(grown));
  later_mtime(budget, std::chrono::seconds(10));
  loaded = load("Pack", "load-2");
  EXPECT_EQ(loaded.body["cache_summary"],
            json({{"hits", 0}, {"misses", 2}, {"total", 2}, {"all_cached", false}}));
  // One more start for two documents: the misses are gathered and converted together.
  EXPECT_EQ(office_->starts, starts + 1);
  const std::string new_token = loaded.body["token"];
  EXPECT_THAT(text_of(*record_bytes(new_token, item_named(loaded.body, "Paper.docx"))),
              HasSubstr("second paper"));
  const json book = item_named(loaded.body, "Budget.xlsx");
  EXPECT_EQ(book["sheets"], json({"Cover", "Summary", "Detail", "Notes"})) << "the workbook as it is now";
  // No sheet selection was sent with the save, and the load converts the first sheet, which is now
  // Cover.
  EXPECT_EQ(book["selected_sheets"], json({"Cover"}));
  EXPECT_THAT(text_of(*record_bytes(new_token, book)), HasSubstr("cover text"));
  auto progress = ts_->service().progress().get("load-2");
  ASSERT_TRUE(progress);
  // A load that converts reports the phase load, one served from caches alone load_cached; step 2
  // is the second of the two documents.
  EXPECT_EQ(progress->phase, "load");
  EXPECT_EQ(progress->step, 2);
  EXPECT_TRUE(progress->done);

  // Converted again, they are sidecars again: the next load needs no Office.
  starts = office_->starts;
  EXPECT_EQ(load("Pack").body["cache_summary"]["all_cached"], true);
  EXPECT_EQ(office_->starts, starts);
}

TEST_F(OfficeSets, APdfTheUserKeepsBesideTheSourceIsNeverTakenForItsConversion) {
  const fs::path notes = docs_ / "Notes.docx", own = docs_ / "Notes.pdf";
  write_bytes(notes, make_docx({"the notes"}));
  const std::string kept = make_text_pdf(1, "My own PDF");
  write_bytes(own, kept);
  // With equal times a check by time alone would take this PDF for the sidecar, so the load needs
  // another mark to tell them apart.
  fs::last_write_time(own, fs::last_write_time(notes));  // even with the source's time
  const std::string token = browse({notes})["token"];
  ASSERT_EQ(ts_->post_json("/save-set", {{"token", token}, {"name", "Own"}}).status, 200);
  // With the set's conversions gone, the load has to look beside the source, where it meets the
  // user's PDF.
  fs::remove_all(paths_.SAVED_FILES_DIR / "Own" / "conversions");

  const int starts = office_->starts;
  auto loaded = load("Own");
  EXPECT_EQ(loaded.body["cache_summary"],
            json({{"hits", 0}, {"misses", 1}, {"total", 1}, {"all_cached", false}}));
  EXPECT_EQ(office_->starts, starts + 1);
  EXPECT_THAT(text_of(*record_bytes(loaded.body["token"], loaded.body["uploaded"][0])),
              HasSubstr("the notes"));
  // The conversion must not be written over the user's file either.
  EXPECT_EQ(*platform::read_file(own), kept);
}

TEST_F(OfficeSets, DocumentsThatCannotBeConvertedComeBackMissing) {
  const fs::path paper = docs_ / "Paper.docx", broken = docs_ / "Broken.docx";
  write_bytes(paper, make_docx({"paper"}));
  write_bytes(broken, make_docx({"broken soon"}));
  // Both documents are still good when the set is saved; the second is spoiled afterwards, and its
  // new time keeps the old conversion from being used.
  const std::string token = browse({paper, broken})["token"];
  ASSERT_EQ(ts_->post_json("/save-set", {{"token", token}, {"name", "Fragile"}}).status, 200);
  write_bytes(broken, unreadable_bytes());
  later_mtime(broken, std::chrono::seconds(10));

  auto loaded = load("Fragile");
  EXPECT_EQ(loaded.body["warning"], "1 file could not be found and is marked as Missing.");
  const json gone = item_named(loaded.body, "Broken.docx");
  EXPECT_EQ(gone["missing"], true);
  // Office's own failure, not a conversion error: its text alone, at most 80 characters.
  std::string office_error;
  // There is no break, so when several events match, the last one read is kept.
  for (const auto& e : conversion::_diag_snapshot(250)) {
    if (e["event"] == "convert_error" && e["name"] == "Broken.docx") office_error = e["detail"];
  }
  ASSERT_FALSE(office_error.empty());
  EXPECT_EQ(gone["missing_reason"], office_error.substr(0, 80));
  EXPECT_FALSE(item_named(loaded.body, "Paper.docx").contains("missing"));
  // The missing document stays in the answer's list but gets no record in the session.
  EXPECT_EQ(ts_->service().sessions().snapshot(loaded.body["token"])->size(), 1u);

  // Where Office is not installed, a document that needs it says so.
  ts_->env().set_office(missing_office());
  // The content of Paper.docx is the same as before; a later time alone makes its conversions
  // stale, so it now needs the Office that is absent.
  later_mtime(paper, std::chrono::seconds(10));
  loaded = load("Fragile");
  EXPECT_EQ(loaded.body["warning"], "2 files could not be found and are marked as Missing.");
  EXPECT_EQ(item_named(loaded.body, "Paper.docx")["missing_reason"],
            "Conversion failed: Word and Excel documents need LibreOffice, which is not installed.");
  EXPECT_EQ(loaded.body["cache_summary"]["misses"], 2);
}

TEST_F(OfficeSets, AnOlderToolsSetHasItsWordAndExcelSourcesConverted) {
  write_bytes(docs_ / "Paper.docx", make_docx({"legacy paper", "page two"}));
  write_bytes(docs_ / "Budget.xlsx", make_xlsx(BUDGET));
  write_bytes(docs_ / "Broken.docx", unreadable_bytes());
  for (const char* name : {"Paper", "Budget", "Broken"}) {
    const std::string ext = std::string(name) == "Budget" ? ".xlsx" : ".docx";
    // The folder mark in brackets is replaced by the my_docs folder of the import request.
    write_bytes(docs_ / (std::string(name) + ".bre"),
                std::string("v,x,[My Documents]/") + name + ext + ",,,,All\n");
  }
  const fs::path brs = docs_ / "Old.brs";
  // The first line is a header: the three lines after it give the three items below, in their
  // order.
  write_bytes(brs, "h\nPaper.bre,Paper\nBudget.bre,Budget\nBroken.bre,Broken\n");

  auto imported = ts_->post_json("/import-brs", {{"brs_path", brs.string()}, {"my_docs", docs_.string()}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  const json items = imported.body["uploaded"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["doc_type"], "Word");
  EXPECT_EQ(items[1]["doc_type"], "Excel");
  // The workbook comes whole, and says so as its selection.
  EXPECT_EQ(items[1]["sheets"], json({"Summary", "Detail", "Notes"}));
  EXPECT_EQ(items[1]["selected_sheets"], items[1]["sheets"]);
  // The import succeeds with a broken source: the item comes back as missing, and the answer has
  // one warning.
  EXPECT_EQ(items[2]["missing"], true);
  EXPECT_THAT(items[2].value("missing_reason", ""), StartsWith("Conversion failed: "));
  EXPECT_EQ(imported.body["warnings"].size(), 1u);
  const std::string token = imported.body["token"];
  EXPECT_EQ(pdf_page_count(*record_bytes(token, items[0])), 2);
  const std::string book = text_of(*record_bytes(token, items[1]));
  EXPECT_THAT(book, HasSubstr("summary text"));
  EXPECT_THAT(book, HasSubstr("notes text"));
  // The count runs from the start of the test, so 3 means one start for each source, the failed
  // one included. The load of a saved set would gather them into one batch.
  EXPECT_EQ(office_->starts, 3) << "each source its own Office";

  // Saved as a set of this program, it loads from its caches: the whole workbook again.
  ASSERT_EQ(ts_->post_json("/save-set", {{"token", token},
                                         {"name", "Old"},
                                         {"file_sheet_selections", {{items[1]["id"], items[1]["sheets"]}}}})
                .status,
            200);
  auto loaded = load("Old");
  EXPECT_EQ(loaded.body["cache_summary"]["all_cached"], true);
  EXPECT_EQ(office_->starts, 3);
  // Equal text shows that all three sheets came back and not the first alone.
  EXPECT_EQ(text_of(*record_bytes(loaded.body["token"], item_named(loaded.body, "Budget.xlsx"))), book);

  // Importing again takes the sidecars the first import wrote.
  imported = ts_->post_json("/import-brs", {{"brs_path", brs.string()}, {"my_docs", docs_.string()}});
  // The Word file and the workbook are served from sidecars; the failed conversion left none, so
  // that source is tried anew.
  EXPECT_EQ(office_->starts, 4) << "only the broken file goes to Office again";
}

}  // namespace
}  // namespace quillmark::testing

namespace quillmark::testing {
namespace {

// A workbook's fitting, chosen with its sheets, is kept by its record, saved with its set and
// its set cache, and brought back by the load without converting again.
TEST_F(OfficeSets, AWorkbooksFittingGoesWithItsSet) {
  auto uploaded = ts_->upload({{"Grid.xlsx", make_grid_xlsx(30, 40)}});
  ASSERT_EQ(uploaded.status, 200) << uploaded.text;
  const std::string token = uploaded.body["token"];
  const std::string id = uploaded.body["uploaded"][0]["id"];
  // Held before the next request, which gives the record new bytes, so that the two page counts
  // can be compared.
  const service::Bytes fitted = ts_->service().sessions().find(token, id)->bytes;
  ASSERT_EQ(ts_->post_json("/reconv-excel", {{"token", token}, {"file_id", id}, {"fit_width", false}}).status,
            200);
  const auto record = ts_->service().sessions().find(token, id);
  EXPECT_EQ(record->fit_width, conversion::FitWidth::off);
  EXPECT_GT(pdf_page_count(*record->bytes), pdf_page_count(*fitted)) << "cut column by column";

  auto saved = ts_->post_json("/save-set", {{"token", token}, {"name", "Fit"}});
  ASSERT_EQ(saved.status, 200) << saved.text;
  const json file = saved.body["sets"][0]["files"][0];
  // The set's file entry keeps the choice as false, its conversion cache as the word off. The
  // cache has to note it, because a PDF made with another fitting would not match the choice.
  EXPECT_EQ(file["fit_width"], false);
  EXPECT_EQ(file["conversion_cache"]["fit_width"], "off");

  const int starts = office_->starts;
  auto loaded = load("fit");
  EXPECT_EQ(office_->starts, starts) << "the set cache made with the same fitting serves";
  const json item = item_named(loaded.body, "Grid.xlsx");
  EXPECT_EQ(item["fit_width"], false);
  const std::string new_token = loaded.body["token"];
  EXPECT_EQ(ts_->service().sessions().find(new_token, item["id"])->fit_width, conversion::FitWidth::off);
  // Equal bytes, and not just equal page counts, show that the load returned the very PDF the
  // session held when the set was saved.
  EXPECT_EQ(*record_bytes(new_token, item), *record->bytes);
}

}  // namespace
}  // namespace quillmark::testing
