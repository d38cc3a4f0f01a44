// Rotated source pages come out unrotated and look exactly as a viewer showed them.
#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "tests/assembly/report_readback.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

using testing::make_pdf;
using testing::render_page_grey;

// A PDF with one page per layout, all pages under a /Pages node that carries `inherited`.
std::string pdf_with_inherited_rotation(const std::vector<testing::PageSpec>& layouts, int inherited) {
  std::string plain = make_pdf(layouts);
  QPDF pdf;
  pdf.processMemoryFile("plain", plain.data(), plain.size());
  pdf.getRoot().getKey("/Pages").replaceKey("/Rotate", QPDFObjectHandle::newInteger(inherited));
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

struct Rendered {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

Rendered render(const std::string& pdf, int index) {
  Rendered r;
  r.pixels = render_page_grey(pdf, index, 40, &r.width, &r.height);
  return r;
}

// Pixels that differ by more than a trace of anti-aliasing.
int differing_pixels(const Rendered& a, const Rendered& b) {
  int differ = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i])) > 8) ++differ;
  }
  return differ;
}

TEST(ReportRotation, TurnedPagesRenderAsTheirSources) {
  // A portrait page with text near its lower-left corner: any wrong turn moves the text.
  const std::vector<testing::PageSpec> layouts = {
      {500, 700, 90, "Turned 90"}, {500, 700, 180, "Turned 180"},  {500, 700, 270, "Turned 270"},
      {500, 700, -90, "Minus 90"}, {700, 500, 90, "Landscape 90"}, {500, 700, std::nullopt, "Upright"},
  };
  const std::string source = make_pdf(layouts);
  const std::string inherited = pdf_with_inherited_rotation({{500, 700, std::nullopt, "Inherited 90"}}, 90);
  ReportRequest r;
  r.no_index = true;  // the document pages alone
  r.documents = documents_of({bytes(source), bytes(inherited)});
  r.options.pg_format = "None";  // page numbers would differ from the sources
  const std::string report = build_board_report(r);
  Opened out(report);
  ASSERT_EQ(out.pages.size(), layouts.size() + 1);

  for (size_t i = 0; i < out.pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    const bool from_inherited = i == layouts.size();
    Rendered before = render(from_inherited ? inherited : source, from_inherited ? 0 : static_cast<int>(i));
    Rendered after = render(report, static_cast<int>(i));
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    int ink = 0;
    for (unsigned char p : before.pixels) ink += p < 128;
    ASSERT_GT(ink, 20);  // the text is there to be compared
    EXPECT_LE(differing_pixels(before, after), ink / 20);
    // The copy carries no rotation at all, own or inherited.
    EXPECT_FALSE(out.pages[i].hasKey("/Rotate"));
    EXPECT_FALSE(out.pages[i].getKey("/Parent").hasKey("/Rotate"));
  }
}

TEST(ReportRotation, HalfTurnMatrixAndQuarterTurnProportions) {
  ReportRequest r;
  r.no_index = true;  // the document pages alone
  r.documents =
      documents_of({bytes(make_pdf({{612, 792, 180, "x"}, {500, 700, 90, "y"}, {612, 792, 45, "z"}}))});
  r.options.pg_format = "None";  // no stamp streams after the wrapped content
  Opened out(build_board_report(r));
  std::vector<std::string> half = out.contents(0);
  ASSERT_EQ(half.size(), 5u);
  EXPECT_EQ(half[0], "q -1 0 0 -1 612.000 792.000 cm\n");
  EXPECT_EQ(half[1], "q\n");
  EXPECT_EQ(half[3], "Q\n");
  EXPECT_EQ(half[4], "Q\n");

  EXPECT_EQ(out.contents(1).at(0), "q 0 -1 1 0 0.000 500.000 cm\n");
  QPDFObjectHandle::Rectangle box = out.pages[1].getKey("/MediaBox").getArrayAsRectangle();
  EXPECT_EQ(box.urx - box.llx, 700);
  EXPECT_EQ(box.ury - box.lly, 500);

  // 45 degrees is no rotation a viewer knows: the entry goes, no matrix comes.
  EXPECT_FALSE(out.pages[2].hasKey("/Rotate"));
  std::vector<std::string> odd = out.contents(2);
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_EQ(odd[0], "q\n");
}

TEST(ReportRotation, BoxesAndLinksTurnWithTheContent) {
  // A quarter-turned page with a crop box and a link in its lower-left corner.
  std::string plain = make_pdf({{600, 800, 90, "Cropped"}});
  QPDF pdf;
  pdf.processMemoryFile("plain", plain.data(), plain.size());
  QPDFObjectHandle page = pdf.getAllPages().at(0);
  page.replaceKey("/CropBox", QPDFObjectHandle::parse("[ 10 20 590 780 ]"));
  page.replaceKey("/Annots", QPDFObjectHandle::parse(
                                 "[ << /Type /Annot /Subtype /Link /Rect [ 0 0 50 30 ] /Border [ 0 0 0 ] "
                                 "/A << /S /URI /URI (https://example.com) >> >> ]"));
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  ReportRequest r;
  r.no_index = true;  // the document pages alone
  r.documents = documents_of(
      {bytes(std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()))});
  Opened out(build_board_report(r));
  // Turned clockwise: the source's lower-left corner is now the upper-left one.
  EXPECT_EQ(out.pages[0].getKey("/MediaBox").getArrayAsRectangle().urx, 800);
  QPDFObjectHandle::Rectangle crop = out.pages[0].getKey("/CropBox").getArrayAsRectangle();
  EXPECT_DOUBLE_EQ(crop.llx, 20);
  EXPECT_DOUBLE_EQ(crop.lly, 10);
  EXPECT_DOUBLE_EQ(crop.urx, 780);
  EXPECT_DOUBLE_EQ(crop.ury, 590);
  QPDFObjectHandle::Rectangle link =
      out.pages[0].getKey("/Annots").getArrayItem(0).getKey("/Rect").getArrayAsRectangle();
  EXPECT_DOUBLE_EQ(link.llx, 0);
  EXPECT_DOUBLE_EQ(link.lly, 550);
  EXPECT_DOUBLE_EQ(link.urx, 30);
  EXPECT_DOUBLE_EQ(link.ury, 600);
}

}  // namespace
}  // namespace quillmark::assembly
