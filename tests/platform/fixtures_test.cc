// The fixtures themselves: every other PDF test trusts them.
#include <gtest/gtest.h>

#include "tests/support/pdf_fixtures.h"

namespace quillmark::testing {
namespace {

TEST(PdfFixtures, TextAndPositionsReadBack) {
  std::string pdf = make_pdf({{612, 792, std::nullopt, "Hello"}, {842, 595, 90, "World"}}, "T");
  EXPECT_EQ(pdf_page_count(pdf), 2);
  auto texts = pdf_page_texts(pdf);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("Hello"), std::string::npos);
  auto lines = pdf_page_lines(pdf, 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].text, "Hello");
  EXPECT_NEAR(lines[0].x0, 72, 1);
  EXPECT_LT(lines[0].y0, 80);
  int w = 0, h = 0;
  auto pixels = render_page_grey(pdf, 1, 36, &w, &h);
  EXPECT_EQ(w, 298);  // rotated: 595 pt wide at half scale
  EXPECT_EQ(static_cast<size_t>(w * h), pixels.size());
}

}  // namespace
}  // namespace quillmark::testing
