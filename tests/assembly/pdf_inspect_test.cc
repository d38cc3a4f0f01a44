/*
 * Checks how a PDF's page count and first page size are read and put into words, and what is
 * reported when a document cannot be opened. Test documents are changed through QPDF and written
 * to memory, so the inspection parses complete files from raw bytes. Page count and size text are
 * compared exactly, while failures are judged by whether the document's name appears in them.
 */
#include "assembly/pdf_inspect.h"

#include <gtest/gtest.h>

#include <functional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "tests/support/pdf_fixtures.h"

namespace quillmark::testing {
namespace {

TEST(PdfInspect, DecimalTextIsShortestWithOneDecimalAtLeast) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {612, 1, "612.0"},     {8.5, 2, "8.5"},    {11, 2, "11.0"},       {595.2756, 1, "595.3"},
      {8.268055, 2, "8.27"}, {0.125, 2, "0.12"}, {2.675, 2, "2.67"},  // halves go by the binary value
      {1e-7, 2, "0.0"},      {-0.004, 2, "0.0"}, {14400, 1, "14400.0"}, {0.1, 1, "0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assembly::decimal_text(c.value, c.decimals), c.text) << c.value << " to " << c.decimals;
  }
  // Inches are points divided by 72: 595.2756 / 72 = 8.2677, shown as 8.27, while the points keep
  // one decimal.
  EXPECT_EQ(assembly::page_size_text(595.2756, 841.8898), "8.27 \u00d7 11.69 in  (595.3 \u00d7 841.9 pt)");
}

// make_pdf's pages, changed by `edit` and written again.
std::string edited_pdf(const std::vector<PageSpec>& pages, const std::function<void(QPDF&)>& edit) {
  // base must outlive pdf: processMemoryFile does not copy the buffer, and QPDF goes on reading
  // objects from it until the writer is done.
  std::string base = make_pdf(pages);
  QPDF pdf;
  pdf.processMemoryFile("base", base.data(), base.size());
  edit(pdf);
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

QPDFObjectHandle box(double x1, double y1, double x2, double y2) {
  return QPDFObjectHandle::newFromRectangle(QPDFObjectHandle::Rectangle(x1, y1, x2, y2));
}

TEST(PdfInspect, PageSizeComesFromTheFirstPagesEffectiveMediaBox) {
  struct Case {
    const char* what;
    std::string pdf;
    long long pages;
    const char* page_size;
  } cases[] = {
      {"corners given top right first",
       edited_pdf({{612, 792}},
                  [](QPDF& q) {
                    // The same rectangle with its corners swapped; width and height must still
                    // come out positive.
                    QPDFObjectHandle(q.getAllPages()[0]).replaceKey("/MediaBox", box(612, 792, 0, 0));
                  }),
       1, "8.5 \u00d7 11.0 in  (612.0 \u00d7 792.0 pt)"},
      {"inherited from the page tree",
       edited_pdf({{612, 792}, {100, 100}},
                  [](QPDF& q) {
                    // Without its own box the page takes the tree's, whose origin is not zero: 430
                    // - 10 = 420 and 605 - 10 = 595 points.
                    QPDFObjectHandle(q.getAllPages()[0]).removeKey("/MediaBox");
                    q.getRoot().getKey("/Pages").replaceKey("/MediaBox", box(10, 10, 430, 605));
                  }),
       2, "5.83 \u00d7 8.26 in  (420.0 \u00d7 595.0 pt)"},
      {"no pages", edited_pdf({{612, 792}}, [](QPDF& q) { q.removePage(q.getAllPages()[0]); }), 0, ""},
  };
  for (const auto& c : cases) {
    auto bytes = std::make_shared<const std::string>(c.pdf);
    auto props = assembly::inspect_pdf(bytes, "case.pdf");
    EXPECT_EQ(props.pages, c.pages) << c.what;
    EXPECT_EQ(assembly::count_pages(bytes, "case.pdf"), c.pages) << c.what;
    EXPECT_EQ(props.page_size, c.page_size) << c.what;
  }
}

TEST(PdfInspect, FailuresNameTheDocument) {
  auto garbage = std::make_shared<const std::string>("%PDF-1.4\nnothing else");
  try {
    assembly::count_pages(garbage, "minutes.pdf");
    FAIL() << "garbage opened";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("minutes.pdf"), std::string::npos) << e.what();
    // The exception's text carries the name; the detail drops it but must still say something.
    std::string detail = assembly::pdf_failure_detail(e);
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(detail.find("minutes.pdf"), std::string::npos) << detail;
  }
  // A null document is reported by an exception as well.
  EXPECT_THROW(assembly::inspect_pdf(nullptr, "none.pdf"), std::exception);
}

}  // namespace
}  // namespace quillmark::testing
