// Running jobs on several threads, and freeing documents there.
#include "assembly/source_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace quillmark::assembly {
namespace {

TEST(RunInParallel, EveryJobRunsOnceAndTheLowestFailureIsRethrown) {
  constexpr size_t JOBS = 500;
  std::vector<std::atomic<int>> runs(JOBS);
  try {
    run_in_parallel(JOBS, [&](size_t i) {
      ++runs[i];
      if (i == 123 || i == 456) throw std::runtime_error("job " + std::to_string(i));
    });
    FAIL() << "no failure came back";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 123");
  }
  for (size_t i = 0; i < JOBS; ++i) EXPECT_EQ(runs[i], 1) << i;
}

// Pages that point at each other and at their parent, streams, and one direct array that
// all of them share with the caller: the document goes (the sanitizer build sees anything
// freed twice or touched after), the caller's array stays whole.
TEST(ReleaseDocument, FreesLinkedObjectsAndLeavesSharedValuesToTheirOtherHolders) {
  auto pdf = std::make_unique<QPDF>();
  pdf->emptyPDF();
  QPDFObjectHandle shared = QPDFObjectHandle::parse("[ 0 0 612 792 ]");
  QPDFObjectHandle previous;
  for (int i = 0; i < 3000; ++i) {
    QPDFObjectHandle page = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    page.replaceKey("/MediaBox", shared);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(pdf.get(), "0 0 m " + std::to_string(i)));
    if (previous.isInitialized()) {
      page.replaceKey("/Previous", previous);
      previous.replaceKey("/Next", page);
    }
    pdf->addPage(page, false);
    previous = page;
  }
  previous = QPDFObjectHandle();
  release_document(std::move(pdf));
  EXPECT_EQ(shared.unparse(), "[ 0 0 612 792 ]");
  release_document(nullptr);
}

}  // namespace
}  // namespace quillmark::assembly
