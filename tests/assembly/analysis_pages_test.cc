/*
 * Builds PDFs with _make_summary_page, reads them back as placed lines and checks wording, order,
 * page and position. Body checks go through body_lines, which drops what lies at the bottom
 * margin, and page_of then finds the page an entry landed on; footer checks use the raw lines
 * below that margin instead. Coordinates are PDF points with y growing upward, so 96 separates
 * body from footer. The tests share no state, since each one renders its own document.
 */
#include "assembly/analysis_pages.h"

#include <gtest/gtest.h>

#include "assembly/periods.h"
#include "assembly/report_parts.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::testing {
namespace {

using assembly::SummaryRecord;

std::string page_lines_text(const std::vector<PlacedText>& lines) {
  std::string out;
  for (const auto& line : lines) out += line.text + "\n";
  return out;
}

// The lines of every page, the footer's left out (everything above the bottom margin).
std::vector<std::vector<PlacedText>> body_lines(const std::string& pdf) {
  std::vector<std::vector<PlacedText>> pages;
  for (int i = 0; i < pdf_page_count(pdf); ++i) {
    std::vector<PlacedText> kept;
    for (auto& line : pdf_page_lines(pdf, i)) {
      // The comparison is strict, and footer checks ask for y1 < 96, so a line straddling 96
      // belongs to neither group.
      if (line.y0 > 96) kept.push_back(line);
    }
    // A page without body lines is still pushed, which keeps the vector index equal to the page
    // number.
    pages.push_back(kept);
  }
  return pages;
}

// Gives the first page with a line containing the text, or -1. Lines are searched one by one, so a
// phrase broken by wrapping is not found, and "Heading 1" also matches "Heading 10".
int page_of(const std::vector<std::vector<PlacedText>>& pages, const std::string& text) {
  for (size_t p = 0; p < pages.size(); ++p) {
    for (const auto& line : pages[p]) {
      if (line.text.find(text) != std::string::npos) return static_cast<int>(p);
    }
  }
  return -1;
}

// Numbers the words so that lost or reordered ones show: lorem(3, "w") gives "w0 w1 w2", with no
// blank at the end.
std::string lorem(int words, const std::string& seed) {
  std::string out;
  for (int i = 0; i < words; ++i) out += (i ? " " : "") + seed + std::to_string(i);
  return out;
}

TEST(AnalysisPages, TextOutsideAsciiReadsBackAsWritten) {
  std::string heading = "Caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 \xE2\x80\x9CQ3\xE2\x80\x9D";
  // The literal is split wherever a hex digit follows an escape. A hex escape takes every hex
  // digit after it, so \x93 directly before 5 would be read as one oversized value.
  std::string text =
      "It\xE2\x80\x99s up 4\xE2\x80\x93"
      "5% \xE2\x80\x94 na\xC3\xAFve \xE2\x82\xAC"
      "2m \xE2\x80\xA6 "
      "Gr\xC3\xBC\xC3\x9F"
      "e, \xC3\x85ngstr\xC3\xB6m, \xC3\xA7"
      "a va, a\xE2\x88\x92"
      "b";
  std::string pdf =
      assembly::_make_summary_page("Board \xE2\x80\x98Pack\xE2\x80\x99", {{heading, text, "paragraph"}});
  std::string all = page_lines_text(pdf_page_lines(pdf, 0));
  EXPECT_NE(all.find(heading), std::string::npos) << all;
  EXPECT_NE(all.find("It\xE2\x80\x99s up 4\xE2\x80\x93"
                     "5% \xE2\x80\x94 na\xC3\xAFve \xE2\x82\xAC"
                     "2m"),
            std::string::npos)
      << all;
  // The minus sign U+2212 in the input comes back as an ASCII hyphen, the one character here that
  // is expected to change.
  EXPECT_NE(all.find("Gr\xC3\xBC\xC3\x9F"
                     "e, \xC3\x85ngstr\xC3\xB6m, \xC3\xA7"
                     "a va, a-b"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("Board \xE2\x80\x98Pack\xE2\x80\x99"), std::string::npos) << all;
}

TEST(AnalysisPages, FooterOnEveryPageWrapsTheDisclosureOnTwoLines) {
  // 468 is the width left on a 612 point page between two margins of 72.
  EXPECT_EQ(assembly::disclosure_lines(468),
            (std::vector<std::string>{
                "Analyses prepared by automated document analysis software. For informational "
                "purposes only. Not professional financial or legal advice.",
                "Review source documents before relying on this content."}));
  std::vector<SummaryRecord> many;
  // Length "page" makes the second and third entries start new pages, and 200 short words fit on
  // one page, hence exactly three pages.
  for (int i = 0; i < 3; ++i) many.push_back({"Doc " + std::to_string(i), lorem(200, "w"), "page"});
  std::string pdf = assembly::_make_summary_page("T", many);
  ASSERT_EQ(pdf_page_count(pdf), 3);
  for (int p = 0; p < 3; ++p) {
    std::vector<PlacedText> footer;
    for (auto& line : pdf_page_lines(pdf, p)) {
      if (line.y1 < 96) footer.push_back(line);
    }
    ASSERT_EQ(footer.size(), 2u) << "page " << p;
    // "legal advice." is 13 characters long, so this pins the word at which the first line wraps.
    EXPECT_EQ(footer[0].text.substr(footer[0].text.size() - 13), "legal advice.");
    EXPECT_EQ(footer[1].text, "Review source documents before relying on this content.");
    EXPECT_NEAR(footer[0].x0, 72, 1);
    // The descender allowance is 7.5 * 0.25 = 1.875, so the lower edge is expected near 54.1.
    EXPECT_NEAR(footer[0].y0, 56 - 7.5 * 0.25, 1.5);  // baseline 56, descenders below
    EXPECT_NEAR(footer[0].y0 - footer[1].y0, 10, 0.5);
  }
}

// The footer rule is drawn clear above the disclosure, not through its first line.
TEST(AnalysisPages, FooterRuleLiesAboveTheDisclosure) {
  std::string pdf = assembly::_make_summary_page("T", {{"H", "Body.", "paragraph"}});
  double text_top = 0;
  for (auto& line : pdf_page_lines(pdf, 0)) {
    if (line.y1 < 96) text_top = std::max(text_top, line.y1);
  }
  int width = 0, height = 0;
  // At 72 dots per inch one pixel is one point, which lets pixel rows be compared with text
  // coordinates.
  std::vector<unsigned char> grey = render_page_grey(pdf, 0, 72, &width, &height);
  // Counts the darkened pixels of a row over columns 100 to 499, a stretch of 400 that lies inside
  // both side margins.
  auto rule_pixels = [&](int row) {
    int count = 0;
    for (int x = 100; x < 500; ++x) count += grey[row * width + x] < 250 ? 1 : 0;
    return count;
  };
  int rule_row = -1;
  // Rows count from the top of the image, so this scans heights from about 89.5 down to 50.5
  // points. If several rows qualify, the lowest one on the page is kept.
  for (int row = height - 90; row < height - 50; ++row) {
    // Text leaves gaps between its letters, so only a continuous rule darkens more than 390 of the
    // 400 columns.
    if (rule_pixels(row) > 390) rule_row = row;
  }
  ASSERT_GE(rule_row, 0) << "no rule found";
  // Flips the row into PDF coordinates at the pixel's centre: with a height of 792, row 720
  // becomes 71.5.
  double rule_y = height - rule_row - 0.5;
  EXPECT_GT(rule_y, text_top + 1) << "rule at " << rule_y << ", text reaches " << text_top;
  EXPECT_LT(rule_y, 96) << "inside the bottom margin";
}

TEST(AnalysisPages, PageAndFullEntriesAfterTheFirstStartANewPage) {
  // One record is made for each length, and pages holds the expected zero-based page at the same
  // index.
  struct Case {
    std::vector<std::string> lengths;
    std::vector<int> pages;  // page of each entry
  };
  // A break comes before a "page" or "full" entry unless it is the first. For paragraph, page,
  // paragraph the second entry opens page 1 and the third carries on there, giving 0, 1, 1.
  for (const Case& c : std::vector<Case>{{{"paragraph", "paragraph"}, {0, 0}},
                                         {{"full", "paragraph"}, {0, 0}},
                                         {{"paragraph", "page", "paragraph"}, {0, 1, 1}},
                                         {{"", "full", "full"}, {0, 1, 2}}}) {
    std::vector<SummaryRecord> records;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      records.push_back(
          {"Heading " + std::to_string(i), "Body of entry " + std::to_string(i) + ".", c.lengths[i]});
    }
    auto pages = body_lines(assembly::_make_summary_page("T", records));
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(page_of(pages, "Heading " + std::to_string(i)), c.pages[i]) << i;
      EXPECT_EQ(page_of(pages, "Body of entry " + std::to_string(i)), c.pages[i]) << i;
    }
  }
}

TEST(AnalysisPages, BoldLinesBecomeHeadingsOnlyWhenWholeLines) {
  // Only the outer pair of a line wrapped in asterisks is removed, so "**a **b** c**" becomes "a
  // **b** c". Asterisks inside an ordinary line and a leading dash are printed as typed.
  std::string text =
      "**Revenue**\nRevenue grew.\n**a **b** c**\nInner pairs stay.\nA line with **bold** inside.\n- not a "
      "bullet";
  auto pages = body_lines(assembly::_make_summary_page("T", {{"Entry", text, "full"}}));
  ASSERT_EQ(pages.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& line : pages[0]) texts.push_back(line.text);
  // Counting seven lines back from the end leaves out the title block above the entry.
  std::vector<std::string> tail(texts.end() - 7, texts.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"Entry", "Revenue", "Revenue grew.", "a **b** c", "Inner pairs stay.",
                                      "A line with **bold** inside.", "- not a bullet"}));
}

TEST(AnalysisPages, HeadingsStayWithTheirParagraphAcrossPages) {
  std::vector<SummaryRecord> records;
  for (int i = 0; i < 30; ++i)
    records.push_back({"Heading " + std::to_string(i), lorem(40, "x"), "paragraph"});
  auto pages = body_lines(assembly::_make_summary_page("T", records));
  // Without a page break the loop below would prove nothing about headings left behind.
  ASSERT_GT(pages.size(), 1u);
  for (size_t p = 0; p < pages.size(); ++p) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    EXPECT_EQ(pages[p].back().text.rfind("Heading ", 0), std::string::npos)
        << "page " << p << " ends with a heading";
  }
  for (int i = 0; i < 30; ++i) {
    int heading_page = page_of(pages, "Heading " + std::to_string(i));
    EXPECT_GE(heading_page, 0);
  }
}

TEST(AnalysisPages, EmptyTextLeavesItsHeadingAndTitleDefaults) {
  auto pages =
      body_lines(assembly::_make_summary_page("", {{"Lonely", "", "paragraph"}, {"Next", "Body.", ""}}));
  ASSERT_EQ(pages.size(), 1u);
  std::vector<std::string> texts;
  for (const auto& line : pages[0]) texts.push_back(line.text);
  // An empty title yields "Board Report" under the default page title. "Lonely" keeps its heading
  // although its text is empty, and no blank line stands in for the missing body.
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Executive Analysis", "Board Report", "Lonely", "Next", "Body."}));
}

TEST(AnalysisPages, TitleLinesWatermarkAndLiteralPageTitle) {
  // A fixed day keeps the result independent of the clock: prior_month counted from May gives
  // April.
  const assembly::Date today{std::chrono::year(2026), std::chrono::month(5), std::chrono::day(15)};
  assembly::TitleConfig config;
  // The line holding only blanks is dropped, so three configured lines print as two.
  for (const char* text : {"Board of {month} {year}", "  ", "Plain line"}) config.lines.push_back({text});
  std::string pdf =
      assembly::_make_summary_page("Ignored", std::vector<SummaryRecord>{{"H", "Body.", "paragraph"}}, config,
                                   "prior_month", "  DRAFT  ", "Risk & <Review>", today);
  auto pages = body_lines(pdf);
  std::vector<std::string> texts;
  for (const auto& line : pages[0]) texts.push_back(line.text);
  ASSERT_GE(texts.size(), 4u);
  // The page title is taken literally; its ampersand and angle brackets must not be read as
  // markup.
  EXPECT_EQ(texts[0], "Risk & <Review>");
  EXPECT_EQ(texts[1], "Board of April 2026");
  EXPECT_EQ(texts[2], "Plain line");
  EXPECT_EQ(texts[3], "DRAFT");
  double centre = (pages[0][3].x0 + pages[0][3].x1) / 2;
  // 306 is the middle of a 612 point page. The watermark's surrounding blanks are trimmed before
  // it is centred.
  EXPECT_NEAR(centre, 306, 1.5);
}

TEST(AnalysisPages, BodyIsJustifiedButItsLastLineIsNot) {
  auto pages = body_lines(assembly::_make_summary_page("T", {{"", lorem(60, "word"), "paragraph"}}));
  // The empty heading prints no line, so the paragraph starts right after the two title lines.
  std::vector<PlacedText> body(pages[0].begin() + 2, pages[0].end());  // after title and title line
  ASSERT_GE(body.size(), 3u);
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    // Body text runs from 78 to 534, six points inside the 72 point margins. The loop stops before
    // the last line, which is not stretched.
    EXPECT_NEAR(body[i].x0, 78, 1);
    EXPECT_NEAR(body[i].x1, 534, 1.5) << body[i].text;
  }
  EXPECT_LT(body.back().x1, 520);
}

TEST(AnalysisPages, OverlongWordsAndParagraphsTallerThanAPageStayInTheFrame) {
  // The word has no place to break and is wider than a line, so it has to be split between
  // letters.
  std::string word(300, 'W');
  std::string huge = lorem(1500, "long");
  std::string pdf =
      assembly::_make_summary_page("T", {{"Big", word, "paragraph"}, {"Huge", huge, "paragraph"}});
  auto pages = body_lines(pdf);
  ASSERT_GE(pages.size(), 3u);
  std::string joined_word;
  std::string all;
  for (const auto& page : pages) {
    for (const auto& line : page) {
      EXPECT_LE(line.x1, 534.5) << line.text;
      EXPECT_GE(line.y0, 96) << line.text;
      // Gathers the lines made up of nothing but W, which are the pieces of the split word.
      if (line.text.find_first_not_of('W') == std::string::npos) joined_word += line.text;
      // Joining with a blank lets a pair of words be found even when a line or page break falls
      // between them.
      all += line.text + " ";
    }
  }
  // Equality shows that splitting neither loses letters nor adds hyphens.
  EXPECT_EQ(joined_word, word);
  EXPECT_NE(all.find("long0 long1"), std::string::npos);
  EXPECT_NE(all.find("long1498 long1499"), std::string::npos);
  // The paragraph cannot be kept whole, so its heading is held to the first piece instead.
  EXPECT_EQ(page_of(pages, "Huge"), page_of(pages, "long0 "))
      << "the heading stays with its paragraph's start";
}

TEST(AnalysisPages, SummariesAsThePipelinePassesThem) {
  const std::vector<SummaryRecord> summaries = {{"From the pass", "Body.", "paragraph"}, {"", "Second.", ""}};
  // Calls through the table of report parts with every argument given, so the signature stored
  // there is exercised too.
  std::string pdf = assembly::default_report_parts().summary._make_summary_page(
      "T", summaries, std::nullopt, "prior_month", "", "Executive Analysis", assembly::Date{});
  std::string all = page_lines_text(pdf_page_lines(pdf, 0));
  // The line ends pin adjacency: the second record's empty heading adds nothing between "Body."
  // and "Second.".
  EXPECT_NE(all.find("From the pass\nBody.\nSecond.\n"), std::string::npos) << all;
}

// A title block given without lines leaves the report's own title on the analysis pages;
// the index's stand-in "Board Report" line is not theirs.
TEST(AnalysisPages, TitleBlockWithoutLinesKeepsTheReportTitle) {
  assembly::TitleConfig config;
  config.font_size = 12;
  config.lines = {{"Board Report"}};
  // This flag makes the difference. Configured lines that leave it at its default are printed, as
  // the title line test above shows.
  config.stand_in_line = true;
  const std::string pdf =
      assembly::_make_summary_page("Quarterly Pack", {{"H", "Body.", "paragraph"}}, config);
  const std::string all = page_lines_text(pdf_page_lines(pdf, 0));
  EXPECT_NE(all.find("Quarterly Pack"), std::string::npos) << all;
  EXPECT_EQ(all.find("Board Report"), std::string::npos) << all;
}

}  // namespace
}  // namespace quillmark::testing
