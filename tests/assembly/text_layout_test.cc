/*
 * Measures text, shortens it to a width, breaks it into lines and changes its letter case,
 * comparing each result with known values. text_width is the base: most limits given to _fit_text
 * and _wrap_text are computed with it, so a wrong metric disturbs those checks too. Strings are
 * UTF-8 and the checks on cut text count bytes, of which the ellipsis takes three.
 */
#include "assembly/text_layout.h"

#include <memory>

#include <gtest/gtest.h>

#include "assembly/fonts.h"
#include "platform/fonts.h"

namespace quillmark::assembly {
namespace {

TEST(TextLayout, WidthsComeFromTheFontMetrics) {
  // Helvetica: "a" is 556/1000 em, Courier every character 600/1000.
  EXPECT_DOUBLE_EQ(text_width("a", "Helvetica", 10), 5.56);
  EXPECT_DOUBLE_EQ(text_width("iiii", "Courier", 10), 24);
  // Bold has its own widths: "i" is 278/1000 em here but 222/1000 in the regular face.
  EXPECT_DOUBLE_EQ(text_width("i", "Helvetica-Bold", 10), 2.78);
  EXPECT_DOUBLE_EQ(text_width("i", "Helvetica", 10), 2.22);
  EXPECT_DOUBLE_EQ(text_width("", "Helvetica", 11), 0);
  // An unknown font measures as Helvetica rather than as nothing.
  EXPECT_DOUBLE_EQ(text_width("abc", "NoSuchFont", 11), text_width("abc", "Helvetica", 11));
}

TEST(TextLayout, RegisteredTrueTypeFontsMeasureByTheirOwnMetrics) {
  const std::shared_ptr<platform::FontCatalog> fonts = platform::make_system_font_catalog();
  // The returned name, not the family name, is what text_width and _fit_text take. The machine
  // needs the DejaVu fonts installed.
  const std::string mono = _get_rl_font(*fonts, "DejaVu Sans Mono", false, false);
  ASSERT_EQ(mono, "DejaVuSansMono");
  EXPECT_NEAR(text_width("iiii", mono, 10), text_width("WWWW", mono, 10), 1e-9);
  EXPECT_NEAR(text_width("W", mono, 10), 6.02, 0.01);
  const std::string sans = _get_rl_font(*fonts, "DejaVu Sans", true, false);
  EXPECT_NE(text_width("Board Report", sans, 14), text_width("Board Report", "Helvetica-Bold", 14));
  const std::string cut = _fit_text("Board Report of the Year", mono, 10, 6.02 * 6 + 0.01);
  EXPECT_EQ(cut, "Board\xE2\x80\xA6") << "five characters and the ellipsis, each 6.02 wide";
}

TEST(TextLayout, FitTextCutsAtTheEndAndAddsAnEllipsis) {
  const std::string text = "Quarterly financial statements";
  const double full = text_width(text, "Helvetica", 11);
  EXPECT_EQ(_fit_text(text, "Helvetica", 11, full), text);
  const std::string cut = _fit_text(text, "Helvetica", 11, full / 2);
  // Guards the substr calls below: with fewer than three bytes, size() - 3 would wrap round.
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(text_width(cut, "Helvetica", 11), full / 2);
  const std::string stem = cut.substr(0, cut.size() - 3);
  EXPECT_EQ(text.rfind(stem, 0), 0u);
  // One more character would not have fitted.
  EXPECT_GT(text_width(text.substr(0, stem.size() + 1) + "\xE2\x80\xA6", "Helvetica", 11), full / 2);
  // The ellipsis alone is wider than 1, so the result can exceed the width asked for.
  EXPECT_EQ(_fit_text(text, "Helvetica", 11, 1), "\xE2\x80\xA6");
}

TEST(TextLayout, FitTextNeverSplitsACharacter) {
  const std::string text = "Überblick Ärzte Öl";
  for (double width : {10.0, 20.0, 35.0, 50.0}) {
    const std::string cut = _fit_text(text, "Helvetica", 11, width);
    // The whole text is about 88 wide, so each width here forces a cut and the last three bytes
    // are the ellipsis.
    const std::string stem = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(text.rfind(stem, 0), 0u) << width;
    // The stem ends on a character boundary: the next byte of the text is not a continuation.
    if (stem.size() < text.size()) {
      // UTF-8 continuation bytes have the form 10xxxxxx. "Ü" is C3 9C: a cut between the two would
      // leave 9C next, and 9C & C0 is 80.
      EXPECT_NE(static_cast<unsigned char>(text[stem.size()]) & 0xC0, 0x80) << width;
    }
  }
}

TEST(TextLayout, WrapTextKeepsLineBreaksAndLongWords) {
  struct Case {
    std::string text;
    double width;
    std::vector<std::string> lines;
  };
  const double word = text_width("alpha", "Helvetica", 9);
  const double two_words = text_width("alpha beta", "Helvetica", 9);
  // Blanks and tabs between words shrink to one space, a final newline adds an empty line, and a
  // word wider than the limit stays whole on its own line.
  const std::vector<Case> cases = {
      {"alpha beta", two_words, {"alpha beta"}},
      {"alpha beta", two_words - 0.01, {"alpha", "beta"}},
      {"  alpha \t  beta  ", two_words, {"alpha beta"}},
      {"alpha\n\nbeta", 444, {"alpha", "", "beta"}},
      {"", 444, {""}},
      {"   ", 444, {""}},
      {"supercalifragilistic alpha", word, {"supercalifragilistic", "alpha"}},
      {"alpha\n", 444, {"alpha", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(_wrap_text(c.text, "Helvetica", 9, c.width), c.lines) << c.text;
}

TEST(TextLayout, TitleCaseCapitalisesAfterEveryNonLetter) {
  EXPECT_EQ(title_case("budget vs actual"), "Budget Vs Actual");
  EXPECT_EQ(title_case("KPI report"), "Kpi Report");
  EXPECT_EQ(title_case("3rd quarter"), "3Rd Quarter");
  EXPECT_EQ(title_case("o'neil-smith"), "O'Neil-Smith");
  EXPECT_EQ(title_case("ÜBER öl"), "Über Öl");
  // One "ß" becomes two letters, so upper-casing can lengthen a text.
  EXPECT_EQ(upper_text("call to order straße"), "CALL TO ORDER STRASSE");
}

}  // namespace
}  // namespace quillmark::assembly
