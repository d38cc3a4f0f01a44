// Hostile documents handed straight to the build (as a stored set could): refused with a
// message, never a crash; nesting just below the limit still builds.
#include <gtest/gtest.h>

#include "assembly/pdf_safety.h"
#include "platform/stack_thread.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/hostile_pdfs.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

std::string build_of(const std::string& pdf) {
  ReportRequest r;
  r.documents = documents_of({bytes(pdf)});
  std::string report;
  platform::run_with_stack([&] { report = build_board_report(r); });
  return report;
}

TEST(ReportHostile, DeepStructuresAreRefusedWithTheMessage) {
  for (const std::string& pdf : {testing::deep_array_chain_pdf(60000), testing::deep_page_tree_pdf(30000)}) {
    try {
      build_of(pdf);
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(NESTED_TOO_DEEPLY), std::string::npos) << e.what();
    }
  }
}

TEST(ReportHostile, NestingJustBelowTheLimitBuilds) {
  EXPECT_EQ(testing::pdf_page_count(build_of(testing::deep_array_chain_pdf(MAX_PDF_NESTING - 10))), 1);
  EXPECT_EQ(testing::pdf_page_count(build_of(testing::deep_page_tree_pdf(MAX_PDF_NESTING - 10))), 1);
}

}  // namespace
}  // namespace quillmark::assembly
