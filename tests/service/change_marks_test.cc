// What changed since a saved set's last pack, through the real service: the page's list
// before generating, the marks of the report, and the fingerprints its archived copy keeps.
#include <gtest/gtest.h>
#include <qpdf/QPDFOutlineDocumentHelper.hh>

#include "library/archive.h"
#include "platform/files.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// add, request and generated share one token, so a test's documents, change lists and reports
// belong to one session. The base folder is new for each test, so the first pack has no
// predecessor.
class ChangeMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ts_.post_json("/setup-complete", {{"base_dir", base_.path().string()}}).status, 200);
    const auto paths = *ts_.service().data_paths();
    archive_ = {paths.ARCHIVE_DIR, paths.ARCHIVE_INDEX};
  }
  // Adds the PDF at `name` (written with `label` on its pages) to the session.
  std::string add(const std::string& name, const std::string& label) {
    const fs::path file = docs_.path() / name;
    platform::write_file_atomic(file, make_text_pdf(1, label));
    auto answer = ts_.post_json("/add-path", {{"token", token_}, {"path", file.string()}});
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(answer.status, 200) << answer.text;
    return answer.body["uploaded"][0]["id"];
  }
  // The same body serves /changes-since-last and /generate, so the list and the report are asked
  // about the same pack. The set name is fixed, which makes each generation a successor of the one
  // before, and item_order follows the order of ids.
  json request(const std::vector<std::string>& ids, const json& options = json::object()) const {
    json order = json::array();
    for (const std::string& id : ids) order.push_back({{"type", "document"}, {"id", id}});
    return {{"token", token_},
            {"set_name", "Q1 Board"},
            {"no_summary", true},
            {"item_order", order},
            {"options", options}};
  }
  // The report's index text and its outline's top-level titles.
  std::pair<std::string, std::vector<std::string>> generated(const json& body) {
    auto answer = ts_.post_json("/generate", body);
    EXPECT_EQ(answer.status, 200) << answer.text;
    // Read from the session's temporary report, so this has to come straight after the generate
    // request whose result is wanted.
    const std::string report = *platform::read_file(*ts_.service().report_temps().path(token_));
    QPDF pdf;
    // QPDF reads from this buffer without copying it, so report must outlive pdf. It does, being
    // declared first.
    pdf.processMemoryFile("report", report.data(), report.size());
    std::vector<std::string> titles;
    for (auto& item : QPDFOutlineDocumentHelper(pdf).getTopLevelOutlines()) {
      std::string title = item.getTitle();
      // A title with children becomes one string, for example "Changed since D / Minutes (updated)
      // / Risks (new)". Only one level of children is read.
      for (auto& kid : item.getKids()) title += " / " + kid.getTitle();
      titles.push_back(title);
    }
    // The index is on the first page, and at() throws if the report has no pages.
    return {pdf_page_texts(report).at(0), titles};
  }
  TempDir base_, docs_;
  TestService ts_;
  library::ArchiveFolder archive_;
  const std::string token_ = "change-token";
};

TEST_F(ChangeMarks, ASetGeneratedAgainMarksItsChangedAndNewDocuments) {
  const std::string minutes = add("Minutes.pdf", "Minutes"), budget = add("Budget.pdf", "Budget");
  auto none = ts_.post_json("/changes-since-last", request({minutes, budget}));
  ASSERT_EQ(none.status, 200) << none.text;
  EXPECT_EQ(none.body, json({{"since", nullptr}, {"changed", json::array()}})) << "no earlier pack";
  const auto [first_index, first_outline] = generated(request({minutes, budget}));
  EXPECT_EQ(first_index.find("(updated)"), std::string::npos);
  EXPECT_EQ(first_outline, (std::vector<std::string>{"Contents", "Minutes", "Budget"}));
  // One pack has been generated, so the first entry is the only one. The value is copied out
  // before the temporary index is destroyed.
  const json entry = library::_archive_load_index(archive_).begin().value();
  // One fingerprint for each of the two documents. A SHA-256 written in hex has 64 digits.
  ASSERT_EQ(entry["fingerprints"].size(), 2u);
  EXPECT_EQ(entry["fingerprints"][0]["pdf_sha256"].get<std::string>().size(), 64u);

  // Minutes saved again with other pages, a new paper added.
  const fs::path minutes_file = docs_.path() / "Minutes.pdf";
  // Written over the same path without adding it again, so the document keeps its id and the
  // service has to notice the change on disk.
  platform::write_file_atomic(minutes_file, make_text_pdf(2, "Minutes v2"));
  // Moves the time a minute on, so it differs from the first write's even if both writes fell
  // within one tick of the file system's clock.
  fs::last_write_time(minutes_file, fs::last_write_time(minutes_file) + std::chrono::seconds(60));
  const std::string risks = add("Risks.pdf", "Risks");
  const std::string today = library::archive_time_now().date;
  auto listed = ts_.post_json("/changes-since-last", request({minutes, budget, risks}));
  ASSERT_EQ(listed.status, 200) << listed.text;
  EXPECT_EQ(listed.body["since"], today);
  // Budget is untouched and so not listed. The others come in the pack's order, each with its kind
  // of change.
  EXPECT_EQ(listed.body["changed"],
            json::array({{{"id", minutes}, {"title", "Minutes"}, {"change", "updated"}},
                         {{"id", risks}, {"title", "Risks"}, {"change", "new"}}}));

  const auto [index, outline] = generated(request({minutes, budget, risks}));
  EXPECT_NE(index.find("Minutes (updated)"), std::string::npos) << index;
  EXPECT_NE(index.find("Risks (new)"), std::string::npos) << index;
  // The open bracket covers both marks: Budget is neither "(updated)" nor "(new)".
  EXPECT_EQ(index.find("Budget ("), std::string::npos) << index;
  // The changes form one extra group after the documents, with a child for each marked one.
  EXPECT_EQ(outline,
            (std::vector<std::string>{"Contents", "Minutes", "Budget", "Risks",
                                      "Changed since " + today + " / Minutes (updated) / Risks (new)"}));

  // Generated once more as it is: nothing changed since this pack. With the marks turned
  // off the report is as it always was, though a change is there to mark.
  const auto [same_index, same_outline] = generated(request({minutes, budget, risks}));
  EXPECT_EQ(same_index.find("(updated)"), std::string::npos);
  // Contents and three documents. A fifth title would be the group of changes.
  EXPECT_EQ(same_outline.size(), 4u);
  platform::write_file_atomic(docs_.path() / "Budget.pdf", make_text_pdf(3, "Budget v2"));
  // Minutes' time is already a minute ahead, so Budget's lands about two minutes ahead, well past
  // its first write.
  fs::last_write_time(docs_.path() / "Budget.pdf",
                      fs::last_write_time(minutes_file) + std::chrono::seconds(60));
  const auto [off_index, off_outline] =
      generated(request({minutes, budget, risks}, {{"mark_changes", false}}));
  EXPECT_EQ(off_index.find("(updated)"), std::string::npos) << off_index;
  // Four again, so the option drops the outline's group as well as the marks in the index.
  EXPECT_EQ(off_outline.size(), 4u);
}

}  // namespace
}  // namespace quillmark::testing
