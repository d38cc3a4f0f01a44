/*
 * Draws index pages in memory and reads the PDF back to check where text, rules, logos and links
 * land, in points measured from the bottom left of a 612 by 792 page. Small builders make the
 * entries and the optional title block, draw fills in the remaining arguments, and the result is
 * examined through text lines, raw drawing operators and the returned link rectangles. The page
 * count is also computed apart from the drawing, so several tests compare the two, and one sweeps
 * many layouts for it. The expected positions are sums of a few fixed steps, so a changed margin
 * or line height shifts many of them together.
 */
#include "assembly/index_page.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "platform/fonts.h"
#include "tests/support/pdf_fixtures.h"

namespace quillmark::assembly {
namespace {

using testing::PlacedText;

// A fixed day keeps the output independent of the clock. It lies in June while the report is for
// May, so a test that expects "May 2026" would notice the current month being used instead.
const Date TODAY{std::chrono::year{2026}, std::chrono::month{6}, std::chrono::day{15}};

// The static shared pointer builds the catalog on the first call and holds it until the process
// ends, so the raw pointer stays valid for the tests, which all share this one catalog.
platform::FontCatalog* test_fonts() {
  static const std::shared_ptr<platform::FontCatalog> fonts = platform::make_system_font_catalog();
  return fonts.get();
}

// Titles are numbered from 1 with two digits because the lookups match by prefix: "Entry 1" would
// also match "Entry 10", while "Entry 01" does not. Start pages follow the number, so entry 1
// starts on page 4.
std::vector<IndexPageEntry> documents(int count, const std::string& stem = "Entry ") {
  std::vector<IndexPageEntry> entries;
  for (int i = 1; i <= count; ++i) {
    char title[32];
    std::snprintf(title, sizeof title, "%s%02d", stem.c_str(), i);
    entries.push_back({false, title, "", "", 3 + i});
  }
  return entries;
}

// A line given as plain text: drawn in the block's font and size.
TitleLine plain(const std::string& text) {
  TitleLine line;
  line.text = text;
  // Family and size are copied from a default TitleConfig now. A later change to the block's
  // font_size does not reach the line, so a test that alters one must set the other too.
  line.font_family = TitleConfig().font;
  line.font_size = TitleConfig().font_size;
  return line;
}

// A line given as a record of its own: its family (Arial unless named), size and pages.
TitleLine styled(const std::string& text, int font_size = 14,
                 LineVisibility visibility = LineVisibility::all) {
  TitleLine line;
  line.text = text;
  line.plain = false;
  line.font_size = font_size;
  line.visibility = visibility;
  return line;
}

// The result is wrapped in an optional to suit the functions under test, where an empty optional
// means the built-in title. Here it always holds a value, so tests may dereference it directly.
std::optional<TitleConfig> block_of(std::vector<TitleLine> lines) {
  TitleConfig config;
  config.lines = std::move(lines);
  return config;
}

std::optional<TitleConfig> block(const std::vector<std::string>& texts) {
  std::vector<TitleLine> lines;
  for (const std::string& text : texts) lines.push_back(plain(text));
  return block_of(std::move(lines));
}

// Takes the block by value, so the caller's copy stays as it was. The optional must hold a value
// because it is dereferenced without a check.
std::optional<TitleConfig> with_logo(std::optional<TitleConfig> config, LogoPos pos,
                                     TitleAlign align = TitleAlign::center) {
  config->logo_pos = pos;
  config->align = align;
  return config;
}

// Holds everything the tests do not vary: Letter size, month, report name, date and fonts. Without
// cfg the built-in title is drawn, and a null logo means no image. The expected positions in the
// tests depend on these constants.
IndexPageResult draw(const std::vector<IndexPageEntry>& entries,
                     const std::optional<TitleConfig>& cfg = std::nullopt, const IndexLogo* logo = nullptr) {
  return _make_index_page(612, 792, "May 2026", entries, "Board Report", cfg, logo, "prior_month", "", TODAY,
                          *test_fonts());
}

// The line that starts with `text` on the page; fails the test when there is none.
PlacedText line_starting(const std::string& pdf, int page, const std::string& text) {
  // rfind with start 0 can match only at the beginning, so this is a prefix test. A prefix is
  // enough because an entry's line may go on with its leader and page number. The first match
  // wins.
  for (const PlacedText& line : testing::pdf_page_lines(pdf, page)) {
    if (line.text.rfind(text, 0) == 0) return line;
  }
  // ADD_FAILURE records the failure without stopping the test, so an empty line is returned and
  // the caller's own comparison still runs against it.
  ADD_FAILURE() << "no line \"" << text << "\" on page " << page;
  return {};
}

// Same prefix match as line_starting, but a missing line is an ordinary answer here, which is what
// the checks for absence need.
bool has_line_starting(const std::string& pdf, int page, const std::string& text) {
  for (const PlacedText& line : testing::pdf_page_lines(pdf, page)) {
    if (line.text.rfind(text, 0) == 0) return true;
  }
  return false;
}

// Gives the page's drawing operators as text, with the streams decompressed, so that tests can
// search for things text extraction does not show, such as rules and image matrices. The page
// number is zero-based.
std::string page_content(const std::string& pdf, int page) {
  QPDF q;
  // QPDF reads from the caller's buffer and does not own it, so pdf has to outlive q.
  q.processMemoryFile("index", pdf.data(), pdf.size());
  std::string joined;
  for (QPDFObjectHandle stream :
       QPDFPageObjectHelper(q.getAllPages().at(static_cast<size_t>(page))).getPageContents()) {
    auto data = stream.getStreamData(qpdf_dl_generalized);
    joined.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  return joined;
}

// Encodes a picture of one colour. Just its proportions matter to the layout tests, for example
// 200 by 100 for a logo twice as wide as high.
std::string png_of(int w, int h, std::array<unsigned char, 4> colour = {20, 40, 160, 255}) {
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (size_t i = 0; i < pixels.size(); i += 4)
    std::copy(colour.begin(), colour.end(), pixels.begin() + static_cast<long>(i));
  std::string png;
  // The lambda captures nothing so that it can be passed as a C callback; the target string
  // travels through the context pointer instead. The last argument is the row length in bytes,
  // four per pixel.
  stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<char*>(data), static_cast<size_t>(size));
      },
      &png, w, h, 4, pixels.data(), w * 4);
  return png;
}

// Without a title block the first entry sits at 566 and each next one 20 lower, so the 25th is at
// 566 - 480 = 86. The 26th would fall to 66, too near the footer rule at 48, and opens the second
// page at 732 instead.
TEST(IndexPage, PlainTitleGeometry) {
  IndexPageResult index = draw(documents(26));
  ASSERT_EQ(index.pages, 2);
  EXPECT_EQ(testing::pdf_page_count(index.pdf), 2);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Board Report").baseline, 664, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "For May 2026").baseline, 640, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Contents").baseline, 584, 0.01);
  for (int i = 1; i <= 25; ++i) {
    char title[16];
    std::snprintf(title, sizeof title, "Entry %02d", i);
    EXPECT_NEAR(line_starting(index.pdf, 0, title).baseline, 566 - 20 * (i - 1), 0.01) << title;
    EXPECT_NEAR(line_starting(index.pdf, 0, title).x0, 72, 0.5) << title;
  }
  EXPECT_FALSE(has_line_starting(index.pdf, 0, "Entry 26"));
  EXPECT_NEAR(line_starting(index.pdf, 1, "Entry 26").baseline, 732, 0.01);
  EXPECT_FALSE(has_line_starting(index.pdf, 1, "Contents"));
  for (int page : {0, 1}) EXPECT_NEAR(line_starting(index.pdf, page, "CONFIDENTIAL").baseline, 34, 0.01);

  const std::string content = page_content(index.pdf, 0);
  // A moveto operator gives the start of each rule, so these searches pin both its left end, at
  // the margin of 72, and its height. They also depend on how the numbers are written in the
  // stream.
  EXPECT_NE(content.find("72 702 m"), std::string::npos) << "green title rule";
  EXPECT_NE(content.find("72 620 m"), std::string::npos) << "contents rule";
  EXPECT_NE(content.find("72 48 m"), std::string::npos) << "footer rule";
  EXPECT_NE(content.find("[1 4 ] 0 d"), std::string::npos) << "dot leader dash";

  // 25 and 26 entries lie on either side of the page break, so the count is checked exactly where
  // an error of one would show.
  EXPECT_EQ(_count_index_pages(documents(25), std::nullopt, nullptr), 1);
  EXPECT_EQ(_count_index_pages(documents(26), std::nullopt, nullptr), 2);
}

// A link reaches from 4 below the baseline to 13 above it: 566 gives 562 to 579. It ends at 540,
// which is 612 - 72, and so covers the leader and page number too. On the second page 732 - 4
// gives 728.
TEST(IndexPage, EntryLinksSpanToTheRightMargin) {
  IndexPageResult index = draw(documents(26));
  ASSERT_EQ(index.entry_rects.size(), 26u);
  const IndexEntryLink& first = index.entry_rects.front();
  EXPECT_EQ(first.index_page, 0);
  EXPECT_DOUBLE_EQ(first.rect.x1, 72);
  EXPECT_DOUBLE_EQ(first.rect.y1, 562);
  EXPECT_DOUBLE_EQ(first.rect.x2, 540);
  EXPECT_DOUBLE_EQ(first.rect.y2, 579);
  EXPECT_EQ(index.entry_rects.back().index_page, 1);
  EXPECT_DOUBLE_EQ(index.entry_rects.back().rect.y1, 728);
  EXPECT_TRUE(index.section_rects.empty());
  EXPECT_TRUE(index.agenda_rects.empty());
}

// One title line takes 17 points, so the entries start at 756 - 17 - 60 = 679 and the 30th is at
// 679 - 580 = 99. A 31st would be at 79, which no longer fits.
TEST(IndexPage, OneTitleLineGivesThirtyEntriesAPage) {
  auto cfg = block({"Quarterly Board Pack"});
  IndexPageResult index = draw(documents(31), cfg);
  ASSERT_EQ(index.pages, 2);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Quarterly Board Pack").baseline, 756, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Contents").baseline, 697, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Entry 01").baseline, 679, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Entry 30").baseline, 99, 0.01);
  // The continuation page repeats the line 10 below the top and starts at 722 - 17.
  EXPECT_NEAR(line_starting(index.pdf, 1, "Quarterly Board Pack").baseline, 746, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 1, "Entry 31").baseline, 705, 0.01);
  EXPECT_DOUBLE_EQ(_title_block_height(*cfg, nullptr), 17);
  EXPECT_EQ(_count_index_pages(documents(30), cfg, nullptr), 1);
  EXPECT_EQ(_count_index_pages(documents(31), cfg, nullptr), 2);
}

// Two lines start the entries at 756 - 34 - 60 = 662, which puts the 30th at 662 - 580 = 82. This
// still fits while 79 in the one-line test does not, so the two tests together hold the lower
// limit between those heights.
TEST(IndexPage, TwoTitleLinesPutTheThirtiethEntryAt82) {
  auto cfg = block({"Board Report", "June 2026"});
  IndexPageResult index = draw(documents(30), cfg);
  EXPECT_EQ(index.pages, 1);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Entry 30").baseline, 82, 0.01);
  EXPECT_EQ(_count_index_pages(documents(30), cfg, nullptr), 1);
}

// The 90-point logo, two 17-point lines and a gap of 16 make the block 140 high. The first line is
// therefore at 756 - 90 - 16 = 650 and the first entry at 756 - 140 - 60 = 556.
TEST(IndexPage, LogoAboveTheTitleLines) {
  auto cfg = with_logo(block({"Board Report", "Second Line"}), LogoPos::center);
  cfg->logo_path = "logo.png";
  std::optional<IndexLogo> logo = decide_index_logo(cfg, png_of(200, 100));
  ASSERT_TRUE(logo);
  EXPECT_DOUBLE_EQ(logo->size.w, 180);
  EXPECT_DOUBLE_EQ(logo->size.h, 90);
  EXPECT_DOUBLE_EQ(_title_block_height(*cfg, &*logo), 140);
  IndexPageResult index = draw(documents(3), cfg, &*logo);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Board Report").baseline, 650, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Second Line").baseline, 633, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Contents").baseline, 574, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Entry 01").baseline, 556, 0.01);
  const std::string content = page_content(index.pdf, 0);
  // The matrix scales the image to 180 by 90 and puts its lower left corner at (612 - 180) / 2 =
  // 216 and 756 - 90 = 666.
  EXPECT_NE(content.find("180 0 0 90 216 666 cm"), std::string::npos) << content.substr(0, 400);
  EXPECT_NE(content.find("72 610 m"), std::string::npos);
  // The count starts its first page at the same 556: 24 more entries fit, the 26th does not.
  EXPECT_EQ(_count_index_pages(documents(24), cfg, &*logo), 1);
  EXPECT_EQ(draw(documents(24), cfg, &*logo).pages, 1);
  EXPECT_EQ(_count_index_pages(documents(25), cfg, &*logo), 2);
}

// Unreadable and empty bytes are refused under a block that wants a logo. The last two cases pass
// a good PNG, so there the refusal can come only from the block: its position is none, or there is
// no block at all.
TEST(IndexPage, LogoThatCannotBeReadIsNoLogo) {
  auto cfg = with_logo(block({"Board Report"}), LogoPos::center);
  EXPECT_FALSE(decide_index_logo(cfg, "not an image at all"));
  EXPECT_FALSE(decide_index_logo(cfg, ""));
  EXPECT_FALSE(decide_index_logo(with_logo(block({"x"}), LogoPos::none), png_of(10, 10)));
  EXPECT_FALSE(decide_index_logo(std::nullopt, png_of(10, 10)));
}

TEST(IndexPage, VisibilityChoosesThePagesALineIsOn) {
  auto cfg = block_of({styled("Everywhere"), styled("Only First", 14, LineVisibility::first),
                       styled("Only Continued", 14, LineVisibility::cont),
                       styled("Nowhere", 14, LineVisibility::none)});
  // The height is that of the first page: "Everywhere" and "Only First" count, the continued and
  // hidden lines do not, giving 2 × 17.
  EXPECT_DOUBLE_EQ(_title_block_height(*cfg, nullptr), 34);
  IndexPageResult index = draw(documents(40), cfg);
  ASSERT_EQ(index.pages, 2);
  EXPECT_TRUE(has_line_starting(index.pdf, 0, "Only First"));
  EXPECT_FALSE(has_line_starting(index.pdf, 0, "Only Continued"));
  EXPECT_FALSE(has_line_starting(index.pdf, 1, "Only First"));
  // On the second page "Everywhere" takes the top place at 746, so this line follows one step
  // lower, at 746 - 17 = 729, with no gap left for the lines not shown there.
  EXPECT_NEAR(line_starting(index.pdf, 1, "Only Continued").baseline, 729, 0.01);
  EXPECT_FALSE(has_line_starting(index.pdf, 0, "Nowhere"));
  EXPECT_FALSE(has_line_starting(index.pdf, 1, "Nowhere"));
  // Two 17-point lines on each page: the first page starts at 756 - 34 - 60.
  EXPECT_NEAR(line_starting(index.pdf, 0, "Entry 01").baseline, 662, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 1, "Entry 31").baseline, 722 - 34, 0.01);
}

TEST(IndexPage, TitleTokensAndLineSpacing) {
  auto cfg = block_of({styled("{month} {year}", 20), plain("Second")});
  IndexPageResult index = draw(documents(1), cfg);
  EXPECT_TRUE(has_line_starting(index.pdf, 0, "May 2026"));
  // The spacing of 3 points: 20 + 3 below the first line.
  EXPECT_NEAR(line_starting(index.pdf, 0, "Second").baseline, 756 - 23, 0.01);
}

// Needs DejaVu Sans on the machine that runs the test. An unknown family must still be drawn with
// some other font, at its normal place: 18 + 3 = 21 below the first line.
TEST(IndexPage, LineObjectsUseTheirInstalledFamily) {
  TitleLine installed = styled("Installed Family", 18);
  installed.font_family = "DejaVu Sans";
  installed.bold = true;
  TitleLine unknown = styled("Unknown Family");
  unknown.font_family = "No Such Family";
  auto cfg = block_of({installed, unknown});
  IndexPageResult index = draw(documents(1), cfg);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Installed Family").baseline, 756, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Unknown Family").baseline, 756 - 21, 0.01);
  EXPECT_NE(index.pdf.find("DejaVuSans-Bold"), std::string::npos) << "the font is embedded";
}

// A single heading, "Minutes", is enough to turn on lettering, and agenda items and headings share
// one run of letters. Documents are then indented by 24, from 72 to 96. Agenda titles and headings
// come out in capitals and document titles in title case.
TEST(IndexPage, SectionsLetterAgendaItemsAndHeadings) {
  std::vector<IndexPageEntry> entries = {
      {true, "Call to Order", "", "", 1},
      {false, "Meeting minutes", "Minutes", "", 4},
      {true, "Treasurer update", "", "Cash position\n\nand forecast", 1},
      {false, "budget vs actual", "", "", 9},
  };
  IndexPageResult index = draw(entries);
  const PlacedText call = line_starting(index.pdf, 0, "A) CALL TO ORDER");
  EXPECT_NEAR(call.baseline, 566, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "B) MINUTES").baseline, 566 - 21, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Meeting Minutes").baseline, 566 - 41, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Meeting Minutes").x0, 96, 0.5);
  const double treasurer = 566 - 61;
  EXPECT_NEAR(line_starting(index.pdf, 0, "C) TREASURER UPDATE").baseline, treasurer, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Cash position").baseline, treasurer - 16, 0.01);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Cash position").x0, 96, 0.5);
  // The empty description line keeps its 13 points.
  EXPECT_NEAR(line_starting(index.pdf, 0, "and forecast").baseline, treasurer - 16 - 26, 0.01);
  // Traced from 505: the description starts 16 lower, its three lines, the empty one included,
  // take 13 each, and a gap of 5 follows. That puts the document at 505 - 16 - 39 - 5 = 445.
  EXPECT_NEAR(line_starting(index.pdf, 0, "Budget Vs Actual").baseline, treasurer - 16 - 39 - 5, 0.01);

  // "Call to Order" is followed by a document with a heading: not a link. The treasurer
  // item is, to the document after it.
  ASSERT_EQ(index.agenda_rects.size(), 1u);
  EXPECT_EQ(index.agenda_rects[0].start_page, 9);
  EXPECT_DOUBLE_EQ(index.agenda_rects[0].rect.y1, treasurer - 4);
  ASSERT_EQ(index.section_rects.size(), 1u);
  EXPECT_EQ(index.section_rects[0].start_page, 4);
  // Heading and agenda links use the same reach as entry links, 4 below and 13 above the baseline.
  EXPECT_DOUBLE_EQ(index.section_rects[0].rect.y2, 566 - 21 + 13);
  ASSERT_EQ(index.entry_rects.size(), 2u);
  EXPECT_DOUBLE_EQ(index.entry_rects[0].rect.x1, 96);
}

// An agenda item whose title is only spaces vanishes together with its description: the document
// follows "WELCOME" directly, 21 lower. With no heading in the list there are no letters and no
// indent.
TEST(IndexPage, WithoutSectionsNothingIsLettered) {
  std::vector<IndexPageEntry> entries = {
      {true, "Welcome", "", "", 1},
      {true, "   ", "", "a description that takes no space", 1},
      {false, "Minutes", "", "", 4},
  };
  IndexPageResult index = draw(entries);
  EXPECT_NEAR(line_starting(index.pdf, 0, "WELCOME").baseline, 566, 0.01);
  EXPECT_FALSE(has_line_starting(index.pdf, 0, "a description"));
  const PlacedText minutes = line_starting(index.pdf, 0, "Minutes");
  EXPECT_NEAR(minutes.baseline, 566 - 21, 0.01);
  EXPECT_NEAR(minutes.x0, 72, 0.5);
  // "Welcome" is followed by the blank item, not by a document: no link.
  EXPECT_TRUE(index.agenda_rects.empty());
}

// The link takes the start page of the document that follows, 4, and not the 1 stored in the
// agenda item itself.
TEST(IndexPage, AgendaLinkGoesToTheNextDocument) {
  std::vector<IndexPageEntry> entries = {{true, "Welcome", "", "", 1}, {false, "Minutes", "", "", 4}};
  IndexPageResult index = draw(entries);
  ASSERT_EQ(index.agenda_rects.size(), 1u);
  EXPECT_EQ(index.agenda_rects[0].start_page, 4);
  EXPECT_EQ(index.agenda_rects[0].index_page, 0);
}

// The letters count without a zero: 26 single letters fill 0 to 25, then 676 pairs fill 26 to 701,
// so 702 is the first triple. Ordinary base 26 would go wrong at 26, giving "BA" instead of "AA".
TEST(IndexPage, SectionLettersGoOnAfterZ) {
  EXPECT_EQ(section_letters(0), "A");
  EXPECT_EQ(section_letters(25), "Z");
  EXPECT_EQ(section_letters(26), "AA");
  EXPECT_EQ(section_letters(27), "AB");
  EXPECT_EQ(section_letters(51), "AZ");
  EXPECT_EQ(section_letters(52), "BA");
  EXPECT_EQ(section_letters(701), "ZZ");
  EXPECT_EQ(section_letters(702), "AAA");
}

// The index has just this one entry, so the absence of the dash pattern in the whole page shows
// that its leader was left out.
TEST(IndexPage, AWideTitleIsDrawnWholeWithoutLeader) {
  const std::string wide =
      "A very long document title that runs on and on well past the right margin of the page";
  IndexPageResult index = draw({{false, wide, "", "", 12}});
  EXPECT_EQ(line_starting(index.pdf, 0, "A Very Long").text.substr(0, 20), "A Very Long Document");
  const std::string content = page_content(index.pdf, 0);
  EXPECT_EQ(content.find("[1 4 ] 0 d"), std::string::npos);
}

// Entry lists that exercise every way the layout uses space.
std::vector<IndexPageEntry> mixed_entries(int count, int seed) {
  std::vector<IndexPageEntry> entries;
  for (int i = 0; i < count; ++i) {
    // 7 and 9 share no factor, so any nine entries in a row go through all nine kinds once, and
    // the seed shifts where the cycle starts. The list depends on nothing else, so a failure can
    // be repeated from count and seed.
    const int kind = (i * 7 + seed) % 9;
    if (kind == 0) {
      entries.push_back({true, "Agenda " + std::to_string(i), "", "", 1});
    } else if (kind == 1) {
      std::string description;
      // Gives 0, 12, 24, 36 or 48 words, from a description that begins with an empty line to one
      // long enough to wrap.
      for (int w = 0; w < (i % 5) * 12; ++w) description += "word" + std::to_string(w) + " ";
      entries.push_back({true, "Discussion " + std::to_string(i), "", description + "\n\nlast", 1});
    } else if (kind == 2) {
      entries.push_back({true, "", "", "skipped", 1});
    } else if (kind == 3 && seed % 2 == 0) {
      // Headings appear for even seeds only, so seed 1 covers the layout without letters and
      // indents, and seeds 0 and 4 the one with them.
      entries.push_back({false, "Doc " + std::to_string(i), "Section " + std::to_string(i % 4), "", i + 3});
    } else {
      entries.push_back({false, "Doc " + std::to_string(i), "", "", i + 3});
    }
  }
  return entries;
}

// The count is computed without drawing, so any space the two treat differently shows up as a
// different number of pages. Entry counts near 30 probe the first page break, and 140 runs over
// several pages.
TEST(IndexPage, CountAlwaysEqualsTheDrawing) {
  // One picture is limited by the width of its box and the other by the height, so both ways of
  // scaling are covered.
  const std::string logo_wide = png_of(300, 60), logo_tall = png_of(60, 300);
  std::vector<std::optional<TitleConfig>> configs = {
      std::nullopt,
      block({"Board Report"}),
      block_of({styled("Big", 40), plain("Small"), styled("Cont", 30, LineVisibility::cont)}),
  };
  configs.back()->line_spacing_extra = 12;
  for (LogoPos pos : {LogoPos::center, LogoPos::left, LogoPos::right, LogoPos::under, LogoPos::overlay}) {
    for (int size : {100, 300}) {
      configs.push_back(with_logo(block({"Board Report", "Second"}), pos, TitleAlign::left));
      configs.back()->logo_size = size;
    }
  }
  int checked = 0;
  for (size_t record = 0; record < configs.size(); ++record) {
    const std::optional<TitleConfig>& cfg = configs[record];
    for (const std::string* logo_bytes : {&logo_wide, &logo_tall}) {
      std::optional<IndexLogo> logo = decide_index_logo(cfg, *logo_bytes);
      for (int count : {0, 1, 20, 29, 30, 31, 57, 140}) {
        for (int seed : {0, 1, 4}) {
          const auto entries = mixed_entries(count, seed);
          IndexPageResult index = draw(entries, cfg, logo ? &*logo : nullptr);
          ASSERT_EQ(_count_index_pages(entries, cfg, logo ? &*logo : nullptr), index.pages)
              << "block " << record << " entries " << count << " seed " << seed;
          ASSERT_EQ(testing::pdf_page_count(index.pdf), index.pages);
          ++checked;
        }
      }
      if (!cfg) break;  // the plain title has no logo
    }
  }
  // Guards against loops that quietly stop covering cases. The built-in title gives 8 × 3 = 24
  // checks, and the other 12 blocks give 48 each, 600 in all.
  EXPECT_GT(checked, 300);
}

TEST(IndexPage, InlineLogoBesideTheLines) {
  auto cfg = with_logo(block({"Board Report"}), LogoPos::left, TitleAlign::left);
  std::optional<IndexLogo> logo = decide_index_logo(cfg, png_of(100, 50));
  ASSERT_TRUE(logo);
  EXPECT_DOUBLE_EQ(logo->size.w, 160);
  EXPECT_DOUBLE_EQ(logo->size.h, 80);
  EXPECT_DOUBLE_EQ(_title_block_height(*cfg, &*logo), 80);
  IndexPageResult index = draw(documents(1), cfg, &*logo);
  // The band is 80 high: the 17-point line is centred in it, beside the logo.
  const PlacedText line = line_starting(index.pdf, 0, "Board Report");
  EXPECT_NEAR(line.baseline, 756 - (80 - 17) / 2.0, 0.01);
  EXPECT_NEAR(line.x0, 72 + 18 + 160 + 18, 0.5);
  EXPECT_NE(page_content(index.pdf, 0).find("160 0 0 80 90 676 cm"), std::string::npos);

  // Centred lines stay centred on the page.
  auto centred = with_logo(block({"Board Report"}), LogoPos::left);
  // The logo decided for the left-aligned block is reused, since the two blocks differ only in
  // alignment. The middle of the text must be 612 / 2 = 306 despite the image beside it.
  IndexPageResult centred_index = draw(documents(1), centred, &*logo);
  const PlacedText centred_line = line_starting(centred_index.pdf, 0, "Board Report");
  EXPECT_NEAR((centred_line.x0 + centred_line.x1) / 2, 306, 1.5);
}

TEST(IndexPage, LogoNudgeMovesOnlyTheImage) {
  auto cfg = with_logo(block({"Board Report"}), LogoPos::center);
  cfg->logo_nudge_x = 144;  // the most a nudge moves
  cfg->logo_nudge_y = -10;
  std::optional<IndexLogo> logo = decide_index_logo(cfg, png_of(200, 100));
  ASSERT_TRUE(logo);
  IndexPageResult index = draw(documents(1), cfg, &*logo);
  // Without the nudge the image would be at 216, 666; adding 144 and -10 gives 360, 656, so a
  // negative vertical nudge moves it down. The text keeps the baseline of 650 it has in the test
  // without a nudge.
  EXPECT_NE(page_content(index.pdf, 0).find("180 0 0 90 360 656 cm"), std::string::npos);
  EXPECT_NEAR(line_starting(index.pdf, 0, "Board Report").baseline, 650, 0.01);
}

TEST(IndexPage, ExtremeSettingsStillDrawAndCount) {
  // The extremes the page's reader lets through: sizes of 1 and MAX_TITLE_FONT_SIZE, the
  // spacing at its limit, empty lines.
  std::vector<std::optional<TitleConfig>> extremes = {
      block_of({styled(""), plain("")}), block({"Board Report"}),
      block_of({styled("Huge", MAX_TITLE_FONT_SIZE)}), block({"Board Report"})};
  extremes[1]->font_size = MAX_TITLE_FONT_SIZE;
  // Block and line sizes are set together because the line took its own copy of the default size
  // when it was built.
  extremes[1]->lines[0].font_size = MAX_TITLE_FONT_SIZE;
  extremes[1]->line_spacing_extra = -MAX_TITLE_FONT_SIZE;
  extremes[3]->font_size = 1;
  extremes[3]->lines[0].font_size = 1;
  for (size_t record = 0; record < extremes.size(); ++record) {
    const std::optional<TitleConfig>& cfg = extremes[record];
    std::vector<IndexPageEntry> entries = documents(40);
    // An entry with no title and an agenda item with no title end the list, so the count and the
    // drawing must also agree on how much room empty entries take.
    entries.push_back({false, "", "", "", 99});
    entries.push_back({true, "", "", "", 1});
    IndexPageResult index = draw(entries, cfg);
    EXPECT_EQ(_count_index_pages(entries, cfg, nullptr), index.pages) << "block " << record;
    EXPECT_EQ(testing::pdf_page_count(index.pdf), index.pages) << "block " << record;
  }
}

}  // namespace
}  // namespace quillmark::assembly
