// Hostile documents handed straight to the build (as a stored set could): refused with a
// message, never a crash; nesting just below the limit still builds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "assembly/pdf_inspect.h"
#include "assembly/pdf_safety.h"
#include "platform/files.h"
#include "platform/stack_thread.h"
#include "tests/assembly/report_readback.h"
#include "tests/support/hostile_pdfs.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

std::string build_of(const std::string& pdf) {
  ReportRequest r;
  r.documents = documents_of({bytes(pdf)});
  r.no_index = true;  // only the document's own pages, so the count is the document's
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

// The fuzz corpus holds the same hostile inputs, each refused by the upload's check.
TEST(ReportHostile, TheFuzzSeedsAreTheHostileInputs) {
  const std::filesystem::path corpus = std::filesystem::path(QUILLMARK_FUZZ_CORPUS) / "pdf_open";
  const bool write = std::getenv("QUILLMARK_WRITE_FUZZ_SEEDS") != nullptr;
  for (const auto& [name, pdf] : testing::hostile_pdf_seeds()) {
    if (write) platform::write_file_atomic(corpus / name, pdf);
    EXPECT_EQ(platform::read_file(corpus / name), pdf) << name;
    EXPECT_THROW(platform::run_with_stack([&] { check_document(bytes(pdf), name); }), std::exception) << name;
  }
}

}  // namespace
}  // namespace quillmark::assembly
