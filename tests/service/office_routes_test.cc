// Word and Excel documents through the real service and the real LibreOffice: upload and
// browse convert them in one batch, /reconv-excel converts a workbook again with another
// selection, /generate refreshes what changed on disk, and the diagnostics routes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "conversion/diagnostics.h"
#include "platform/random.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_office.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/office_world.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// Sends documents through upload, browse, reconversion and generation, and judges each step by the
// text and page count of the PDFs, the number of Office starts, and the recorded progress or
// diagnostics. The tests read session records through snapshots. An uploaded workbook keeps its
// source bytes in its record for /reconv-excel, while a browsed file is compared with the disk by
// /generate. The start counter runs on within a test, so an expected count is the total so far and
// not that of the last request.
std::string text_of(const std::string& pdf) {
  std::string all;
  for (const auto& t : pdf_page_texts(pdf)) all += t + "\n";
  return all;
}

// Moves the time on from the one the last write gave, so a file rewritten within the clock's
// resolution still counts as changed.
void set_mtime(const fs::path& path, std::chrono::seconds later) {
  fs::last_write_time(path, fs::last_write_time(path) + later);
}

// Each sheet has words of its own, so the text of a PDF shows which sheets went into it and in
// what order. Here a sheet makes one page.
const std::vector<SheetSpec> BUDGET = {
    {"Summary", "summary text"}, {"Detail", "detail text"}, {"Notes", "notes text"}};

class OfficeRoutes : public OfficeWorld {
 protected:
  // The list is a snapshot that later requests do not alter. An unknown token gives an empty list
  // and not an error.
  std::vector<service::DocumentRecord> docs(const std::string& token) {
    return ts_->service().sessions().snapshot(token).value_or(std::vector<service::DocumentRecord>{});
  }
  // The reference points into the given list, which must outlive it. With a temporary such as
  // docs(token), copy the record or the field within the same statement. An absent name throws,
  // which fails the test.
  const service::DocumentRecord& doc(const std::vector<service::DocumentRecord>& list,
                                     const std::string& name) {
    for (const auto& d : list) {
      if (d.name == name) return d;
    }
    throw std::runtime_error("no document " + name);
  }

  // Browses the given files into a new session; answers its token.
  std::string browse(const std::vector<fs::path>& files) { return browse_files(files).value("token", ""); }

  // extra is taken by value, so the token goes into a copy and the caller's object stays as it
  // was.
  TestService::Answer generate(const std::string& token, json extra = json::object()) {
    extra["token"] = token;
    return ts_->post_json("/generate", extra);
  }
};

TEST_F(OfficeRoutes, UploadConvertsInOneBatchAndReconvertsTheKeptWorkbook) {
  const std::string book = make_xlsx(BUDGET);
  // notes.zip is refused without failing the request. The other three are answered in the order of
  // upload, which puts the workbook at index 1.
  auto answer = ts_->upload({{"Minutes.docx", make_docx({"minutes words", "page two"})},
                             {"Budget.xlsx", book},
                             {"notes.zip", "PK"},
                             {"Plain.pdf", make_text_pdf(1, "Plain")}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_EQ(answer.body["errors"], json::array({"notes.zip: unsupported file type."}));
  ASSERT_EQ(answer.body["uploaded"].size(), 3u) << answer.text;
  EXPECT_EQ(answer.body["uploaded"][1]["sheets"], json::array({"Summary", "Detail", "Notes"}));
  EXPECT_EQ(answer.body["uploaded"][1]["doc_type"], "Excel");
  EXPECT_EQ(office_->starts, 1);  // one batch for the request

  const std::string token = answer.body["token"];
  auto list = docs(token);
  EXPECT_EQ(pdf_page_count(*doc(list, "Minutes.docx").bytes), 2);
  // A Word file has no sheets to choose from, so its source is not kept; the workbook's is, byte
  // for byte.
  EXPECT_FALSE(doc(list, "Minutes.docx").source_bytes);
  // Refers into the list taken before the reconversion, so it still shows the earlier state when
  // the new record is compared with it below.
  const auto& budget = doc(list, "Budget.xlsx");
  ASSERT_TRUE(budget.source_bytes);
  EXPECT_EQ(**budget.source_bytes, book);
  EXPECT_EQ(pdf_page_count(*budget.bytes), 1);  // the first sheet
  auto progress = ts_->service().progress().get(token);
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->done);
  // The two steps are the documents that need Office; the PDF is not counted.
  EXPECT_EQ(progress->step, 2);
  EXPECT_EQ(progress->total, 2);

  // Another selection converts the kept bytes; the order of the names plays no part.
  auto reconv = ts_->post_json(
      "/reconv-excel",
      {{"token", " " + token + " "}, {"file_id", budget.id}, {"selected_sheets", {"Notes", "Summary"}}});
  ASSERT_EQ(reconv.status, 200) << reconv.text;
  EXPECT_EQ(reconv.body, json({{"ok", true}}));
  const service::DocumentRecord after = doc(docs(token), "Budget.xlsx");
  std::string text = text_of(*after.bytes);
  EXPECT_EQ(pdf_page_count(*after.bytes), 2);
  EXPECT_LT(text.find("summary text"), text.find("notes text"));
  EXPECT_EQ(text.find("detail text"), std::string::npos);
  // The record still names all three sheets and not just the chosen two, so a further choice
  // remains possible.
  EXPECT_EQ(after.sheets, budget.sheets);
  EXPECT_EQ(after.original_mtime, budget.original_mtime);
  EXPECT_EQ(office_->starts, 2);     // its own batch
  EXPECT_TRUE(fs::is_empty(docs_));  // no sidecar anywhere near
  // Progress under this token starts over with the reconversion: one step for one workbook, where
  // the upload had counted two.
  progress = ts_->service().progress().get(token);
  EXPECT_TRUE(progress->done);
  EXPECT_EQ(progress->step, 1);
  EXPECT_FALSE(progress->error);
}

TEST_F(OfficeRoutes, ReconversionRefusesWhatItCannotConvert) {
  auto answer = ts_->upload({{"Plain.pdf", make_text_pdf(1, "Plain")}});
  const std::string token = answer.body["token"];
  const std::string pdf_id = answer.body["uploaded"][0]["id"];
  struct Case {
    json body;
    int status;
    std::string error;
  };
  // A real id with an unknown token gives 400, a known token with a strange id gives 404. The PDF
  // case must stay last, because the progress entry checked after the loop holds the message of
  // the latest failure.
  for (const Case& c : std::vector<Case>{
           {{{"token", "nobody"}, {"file_id", pdf_id}}, 400, "Unknown session"},
           {{{"token", token}, {"file_id", "no-such-id"}}, 404, "File not found"},
           {{{"token", token}, {"file_id", pdf_id}, {"selected_sheets", {"A"}}},
            400,
            "No source file available for re-conversion"},
       }) {
    SCOPED_TRACE(c.body.dump());
    auto res = ts_->post_json("/reconv-excel", c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body.value("error", ""), c.error);
  }
  auto progress = ts_->service().progress().get(token);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->error, "No source file available for re-conversion");
  EXPECT_EQ(office_->starts, 0);
}

TEST_F(OfficeRoutes, GenerationRefreshesWhatChangedOnDiskAndStartsNoOfficeOtherwise) {
  const fs::path plan = docs_ / "Plan.docx", budget = docs_ / "Budget.xlsx", notes = docs_ / "notes.pdf";
  write_bytes(plan, make_docx({"first plan"}));
  write_bytes(budget, make_xlsx(BUDGET));
  write_bytes(notes, make_text_pdf(1, "Notes"));
  const std::string token = browse({plan, budget, notes});
  EXPECT_EQ(office_->starts, 1);
  EXPECT_TRUE(fs::exists(docs_ / "Plan.pdf"));  // sidecars beside the sources
  EXPECT_TRUE(fs::exists(docs_ / "Budget.pdf"));

  // Nothing changed: no Office, no refresh line.
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(generate(token).status, 200);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[generate] refreshed"), std::string::npos) << out;
  EXPECT_EQ(office_->starts, 1);

  // The PDF and the Word file changed, the workbook's record lost its time (served from its
  // sidecar, with the sheets the request selects for it being the default).
  write_bytes(notes, make_text_pdf(3, "Notes"));
  set_mtime(notes, std::chrono::seconds(10));
  write_bytes(plan, make_docx({"second plan"}));
  set_mtime(plan, std::chrono::seconds(10));
  const std::string budget_id = doc(docs(token), "Budget.xlsx").id;
  // Without its time the record counts as changed although the file is untouched. The refresh then
  // looks for a conversion and finds the sidecar.
  ts_->service().sessions().update(token, budget_id,
                                   [](service::DocumentRecord& d) { d.original_mtime = nullptr; });
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(generate(token, {{"sheet_selections", {{budget_id, json::array()}}}}).status, 200);
  out = ::testing::internal::GetCapturedStdout();
  // The three are the PDF read again, the workbook taken from its sidecar and the Word file
  // converted. Only the last needs Office, so the starts go from 1 to 2.
  EXPECT_NE(out.find("[generate] refreshed 3 document(s) from disk"), std::string::npos) << out;
  EXPECT_NE(out.find("[refresh] sidecar-cache hit: " + budget.string()), std::string::npos) << out;
  EXPECT_EQ(office_->starts, 2);  // one batch, for the Word file alone
  auto list = docs(token);
  EXPECT_EQ(pdf_page_count(*doc(list, "notes.pdf").bytes), 3);
  EXPECT_NE(text_of(*doc(list, "Plan.docx").bytes).find("second plan"), std::string::npos);
  EXPECT_TRUE(doc(list, "Budget.xlsx").original_mtime.is_number());

  // A refresh that fails keeps the earlier bytes, and the report is still built.
  const service::Bytes before = doc(list, "Plan.docx").bytes;
  std::string noise(3000, '\0');
  // Gives the same bytes on each run: 7919 leaves 138 when divided by 251, so the bytes begin 0,
  // 138, 25 and repeat after 251.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) % 251);
  write_bytes(plan, noise);
  // 20 seconds puts the time past the 10 added before, so the file counts as changed once more.
  set_mtime(plan, std::chrono::seconds(20));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(generate(token).status, 200);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[warn] refresh from disk failed for " + plan.string()), std::string::npos) << out;
  // The failed conversion replaces nothing: the record must still hold the bytes taken before the
  // request.
  EXPECT_EQ(doc(docs(token), "Plan.docx").bytes, before);
  int errors = 0;
  for (const auto& e : conversion::_diag_snapshot(250)) errors += e["event"] == "refresh_error" ? 1 : 0;
  EXPECT_EQ(errors, 1);
}

TEST_F(OfficeRoutes, DiagnosticsHonourTheirLimitsAndClear) {
  // Ten more than the 250 that are kept, so entries 0 to 9 drop out and 10 to 259 stay.
  for (int i = 0; i < 260; ++i)
    conversion::_diag("cache_miss", {.path = "/x/" + std::to_string(i) + ".docx"});
  struct Case {
    std::string query;
    size_t count;
  };
  // A limit that is absent, empty or not a whole number falls back to 200. Whole numbers are held
  // between 1 and 250: -4 gives one entry and 900 gives 250. 2.5 is not rounded; it counts as no
  // whole number.
  for (const Case& c : std::vector<Case>{{"", 200},
                                         {"?limit=", 200},
                                         {"?limit=0", 1},
                                         {"?limit=-4", 1},
                                         {"?limit=3", 3},
                                         {"?limit=2.5", 200},
                                         {"?limit=abc", 200},
                                         {"?limit=900", 250}}) {
    SCOPED_TRACE(c.query);
    auto answer = ts_->get("/conversion-diagnostics" + c.query);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["entries"].size(), c.count);
    EXPECT_EQ(answer.body["count"], c.count);
    EXPECT_EQ(answer.body["max"], 250);
    // The limit cuts at the old end, so even a single entry is number 259.
    EXPECT_EQ(answer.body["entries"].back()["name"], "259.docx");  // the newest last
  }
  EXPECT_EQ(ts_->post_json("/conversion-diagnostics/clear", json::object()).body, json({{"ok", true}}));
  EXPECT_EQ(ts_->get("/conversion-diagnostics").body["count"], 0);
}

}  // namespace
}  // namespace quillmark::testing
