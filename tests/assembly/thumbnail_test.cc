// Page thumbnails: the page as it prints (its /Rotate applied), the width asked for within
// the limits, one page of a long document, and a clear failure for what is no PDF.
#include "assembly/thumbnail.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/hostile_pdfs.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

using testing::PageSpec;

// The width and height written in a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  EXPECT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

TEST(Thumbnail, DrawsEachPageAsItPrints) {
  const std::string pdf = testing::make_pdf({
      {.text = "upright"},
      {.width = 792, .height = 612, .text = "landscape"},
      {.rotate = 90, .text = "turned"},
      {.rotate = 270, .text = "turned back"},
      {.width = 792, .height = 612, .rotate = 90, .text = "landscape turned upright"},
  });
  struct Case {
    int page;
    bool wide;
  };
  for (const Case c : std::vector<Case>{{1, false}, {2, true}, {3, true}, {4, true}, {5, false}}) {
    const Thumbnail t = render_thumbnail(pdf, c.page, 120);
    EXPECT_EQ(t.page_count, 5);
    const auto [w, h] = png_size(t.png);
    EXPECT_EQ(w, 120u) << "page " << c.page;
    EXPECT_EQ(w > h, c.wide) << "page " << c.page << ": " << w << "x" << h;
  }
}

TEST(Thumbnail, KeepsTheWidthWithinItsLimits) {
  const std::string pdf = testing::make_text_pdf(1);
  EXPECT_EQ(png_size(render_thumbnail(pdf, 1, 1).png).first, uint32_t(kMinThumbnailWidth));
  EXPECT_EQ(png_size(render_thumbnail(pdf, 1, 100000).png).first, uint32_t(kMaxThumbnailWidth));
}

// A page far taller than wide is drawn with no more pixels than the cap, at any width asked;
// the box's corners in either order give the same picture.
TEST(Thumbnail, APageFarTallerThanWideStaysWithinThePixelCap) {
  for (const char* box : {"[0 0 2 14400]", "[0 0 -5 14400]", "[0 0 3 14400]"}) {
    const std::string pdf = testing::media_box_pdf(box);
    for (const int width : {200, 800}) {
      const auto [w, h] = png_size(render_thumbnail(pdf, 1, width).png);
      EXPECT_LE(static_cast<long long>(w) * h, MAX_THUMBNAIL_PIXELS) << box << " at " << width;
      EXPECT_GT(h, w) << box;
    }
  }
}

TEST(Thumbnail, DrawsOnePageOfALongDocument) {
  const std::string pdf = testing::make_text_pdf(3000);
  const Thumbnail t = render_thumbnail(pdf, 2999, 64);
  EXPECT_EQ(t.page_count, 3000);
  EXPECT_EQ(png_size(t.png).first, 64u);
}

TEST(Thumbnail, RefusesAPageThatIsNotThere) {
  const std::string pdf = testing::make_text_pdf(2);
  for (int page : {0, 3, -1}) EXPECT_THROW(render_thumbnail(pdf, page, 64), NoSuchPage) << page;
}

TEST(Thumbnail, FailsClearlyOnWhatIsNoPdf) {
  const std::vector<std::string> inputs = {"", "%PDF-1.4\nnot really", std::string(4096, '\xff')};
  for (const std::string& bytes : inputs) {
    try {
      const Thumbnail t = render_thumbnail(bytes, 1, 64);
      // MuPDF repairs what it can; a repaired file has no page 1 to draw, or draws one.
      EXPECT_FALSE(t.png.empty());
    } catch (const NoSuchPage&) {
    } catch (const std::runtime_error& e) {
      EXPECT_STRNE(e.what(), "");
    }
  }
}

}  // namespace
}  // namespace quillmark::assembly
