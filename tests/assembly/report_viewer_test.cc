// What a viewer reads of the report beyond its pages: the page labels its page box shows,
// and a linearised file for a first page that shows before the rest has arrived.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/assembly/pipelines_example.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::assembly {
namespace {

// Each page's label as a viewer shows it; empty when the report carries no labels.
std::vector<std::string> page_labels(const Opened& out) {
  QPDFPageLabelDocumentHelper labels(*out.pdf);
  std::vector<std::string> shown;
  if (!labels.hasPageLabels()) return shown;
  for (size_t i = 0; i < out.pages.size(); ++i) {
    QPDFObjectHandle label = labels.getLabelForPage(static_cast<long long>(i));
    EXPECT_TRUE(label.getKey("/S").isNameAndEquals("/D")) << "page " << i << ": " << label.unparse();
    std::string text = label.getKey("/P").isString() ? label.getKey("/P").getUTF8Value() : "";
    text += std::to_string(label.getKey("/St").isInteger() ? label.getKey("/St").getIntValue() : 1);
    shown.push_back(text);
  }
  return shown;
}

TEST(ReportViewer, PageLabelsAreTheNumbersThePagesCarry) {
  struct Case {
    const char* name;
    const char* pg_format;
    bool page_labels;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // The analysis page counts on its own; the index pages, A's pages, the blank and B's
      // pages share the stamped display numbers ("Page 3 of 8" on page 4 of the file).
      {"numbers shown", "Page # of ##", true, {"1", "1", "2", "3", "4", "5", "6", "7", "8"}},
      {"numbers off", "none", true, {}},
      {"labels off", "Page # of ##", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportRequest r = pipelines_example_request();
    r.options.pg_format = c.pg_format;
    r.options.page_labels = c.page_labels;
    Opened out(build_board_report(r, pipelines_example_parts()));
    ASSERT_EQ(out.pages.size(), 9u);
    EXPECT_EQ(page_labels(out), c.expected);
    EXPECT_EQ(out.pdf->getRoot().hasKey("/PageLabels"), !c.expected.empty());
  }
}

TEST(ReportViewer, WithoutAnalysisPagesTheLabelsAreTheDisplayNumbers) {
  ReportRequest r = pipelines_example_request();
  r.summaries.clear();
  Opened out(build_board_report(r, pipelines_example_parts()));
  EXPECT_EQ(page_labels(out), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

// qpdf's own verdict on the file, and whether it says it is linearised at all.
platform::ProcessResult check_linearization(const std::string& report, const std::string& password) {
  testing::TempDir dir;
  const auto file = dir.path() / "report.pdf";
  platform::write_file_atomic(file, report);
  std::vector<std::string> args = {"qpdf", "--check-linearization"};
  if (!password.empty()) args.push_back("--password=" + password);
  args.push_back(file.string());
  return platform::run_process(args, std::chrono::seconds(60));
}

TEST(ReportViewer, LinearizedReportsPassQpdfsCheckEncryptedOrNot) {
  struct Case {
    const char* name;
    ReportSecurity security;
    std::string password;
  };
  const Case cases[] = {
      {"plain", {}, ""},
      {"encrypted", {.can_print = false, .encrypt = true, .user_password = "u", .owner_password = "o"}, "u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportRequest r = pipelines_example_request();
    r.options.linearize = true;
    r.options.security = c.security;
    const std::string report = build_board_report(r, pipelines_example_parts());
    const platform::ProcessResult checked = check_linearization(report, c.password);
    ASSERT_TRUE(checked.started) << checked.error;
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("no linearization errors"), std::string::npos) << checked.out << checked.err;

    Opened out(report, c.password);
    EXPECT_TRUE(out.pdf->isLinearized());
    EXPECT_EQ(out.pdf->isEncrypted(), !c.password.empty());
    if (!c.password.empty()) {
      EXPECT_FALSE(out.pdf->allowPrintLowRes()) << "the same permissions as the report's own writer gives";
      EXPECT_FALSE(out.pdf->allowModifyAll());
    }
    EXPECT_EQ(testing::pdf_page_texts(report, c.password).size(), 9u);
    EXPECT_EQ(page_labels(out).at(3), "3") << "the labels are written by either writer";
    EXPECT_EQ(out.link_targets(3), std::vector<int>{1}) << "the back link to the index";
  }
}

TEST(ReportViewer, TheDefaultReportIsNotLinearized) {
  const std::string report = build_board_report(pipelines_example_request(), pipelines_example_parts());
  EXPECT_FALSE(Opened(report).pdf->isLinearized());
  const platform::ProcessResult checked = check_linearization(report, "");
  ASSERT_TRUE(checked.started) << checked.error;
  EXPECT_NE(checked.out.find("not linearized"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace quillmark::assembly
