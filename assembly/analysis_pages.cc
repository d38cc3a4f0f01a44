/*
 * Draws a report's summaries as a PDF of Letter pages and returns its bytes. The title, an
 * optional watermark, a rule and the summaries first become a list of units, each a block or a
 * heading tied to its first paragraph. A layout object then walks the list once, wrapping text
 * with libharu's font widths, lowering a cursor as it draws and opening a page when the next piece
 * does not fit. Text is folded and turned into one-byte WinAnsi codes before it is measured, so
 * widths and drawn text agree. libharu failures are recorded by a callback and thrown as
 * exceptions at the next check.
 */
#include "assembly/analysis_pages.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <hpdf.h>

#include "assembly/fonts.h"
#include "assembly/periods.h"
#include "platform/text.h"

namespace quillmark::assembly {

namespace {

// Points, with y counted upwards from the bottom edge as in PDF, so text moving down the page has
// a falling y.
constexpr double PAGE_W = 612, PAGE_H = 792;
constexpr double MARGIN_LEFT = 72, MARGIN_RIGHT = 72, MARGIN_TOP = 60, MARGIN_BOTTOM = 96;
constexpr double PADDING = 6;  // inside the text frame on every side
constexpr double FRAME_LEFT = MARGIN_LEFT + PADDING;
constexpr double FRAME_WIDTH = PAGE_W - MARGIN_LEFT - MARGIN_RIGHT - 2 * PADDING;
constexpr double FRAME_TOP = PAGE_H - MARGIN_TOP - PADDING;
// The text frame runs from y 726 down to 102, which is 624 points high and 456 wide, and its
// bottom stays clear of the footer rule at 66.
constexpr double FRAME_BOTTOM = MARGIN_BOTTOM + PADDING;
// The disclosure's first baseline, and the rule above it. The rule sits clear of the 7.5-point
// text (whose capitals reach about 5.4 points above the baseline): at 59 it would strike
// through the first line.
constexpr double FOOTER_BASELINE = 56;
// Footer lines go down from the baseline in steps of 10 points, away from this rule.
constexpr double FOOTER_RULE_Y = 66;

struct Rgb {
  double r, g, b;
};
// Splits 0xRRGGBB into the 0 to 1 components libharu takes: 0x1b5e00 gives 27/255, 94/255 and 0.
constexpr Rgb hex(unsigned value) {
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

enum class Align { left, centre, justify };

// Sizes and spaces are in points. Leading is the full height a line takes from the page, so it
// decides how many lines fit, while size only scales the glyphs.
struct Style {
  const char* font;
  double size, leading;
  Rgb colour;
  double space_before, space_after;
  Align align;
};

// Blocks keep pointers to these styles, so they must outlive every flow; as namespace constants
// they do.
const Style EXEC_HEADING{"Helvetica-Bold", 28, 32, hex(0x1b5e00), 0, 10, Align::left};
const Style TITLE_LINE{"Helvetica", 13, 16, hex(0x555555), 0, 3, Align::left};
const Style WATERMARK_LINE{"Helvetica-Bold", 16, 20, hex(0x1b5e00), 0, 10, Align::centre};
const Style SECTION_HEAD{"Helvetica-Bold", 11, 14, hex(0x1b5e00), 14, 4, Align::left};
const Style BODY{"Helvetica", 10, 15, hex(0x1a1a1a), 0, 10, Align::justify};

// A piece of the flow.
struct Block {
  // A paragraph needs a style, since the layout dereferences it unchecked; the other kinds leave
  // it null. The field order matters, because blocks are built by position.
  enum Kind { paragraph, spacer, rule, page_break } kind = paragraph;
  const Style* style = nullptr;
  std::string text;        // paragraph, as given (UTF-8)
  double height = 0;       // spacer; rule thickness
  Rgb colour{};            // rule
  double space_after = 0;  // rule
};
// Blocks that go on one page together when they fit on one.
using Unit = std::vector<Block>;

Block paragraph_of(const Style& style, std::string text) {
  return {Block::paragraph, &style, std::move(text)};
}
Block spacer_of(double height) { return {Block::spacer, nullptr, "", height}; }

// Characters a model writes that WinAnsiEncoding lacks, as the nearest it has; everything
// else it lacks prints as "?". Control characters are dropped.
std::string fold_for_win_ansi(const std::string& utf8) {
  // Each key is a three-byte sequence starting with 0xE2. The scan below relies on both facts, so
  // a key of another length or lead byte would never match.
  static const std::pair<const char*, const char*> FOLDS[] = {
      {"\xE2\x88\x92", "-"},
      {"\xE2\x80\x90", "-"},
      {"\xE2\x80\x91", "-"},
      {"\xE2\x80\x92", "\xE2\x80\x93"},
      {"\xE2\x80\x95", "\xE2\x80\x94"},
      {"\xE2\x80\xB2", "'"},
      {"\xE2\x80\xB3", "\""},
      {"\xE2\x89\xA4", "<="},
      {"\xE2\x89\xA5", ">="},
      {"\xE2\x86\x92", "->"},
      {"\xE2\x86\x90", "<-"},
      {"\xE2\x89\x88", "~"},
      {"\xE2\x80\x89", " "},
      {"\xE2\x80\x8A", " "},
      {"\xE2\x80\xAF", " "},
      {"\xE2\x80\x82", " "},
      {"\xE2\x80\x83", " "},
      {"\xE2\x80\x8B", ""},
      {"\xE2\x80\xA3", "\xE2\x80\xA2"},
      {"\xE2\x97\x8F", "\xE2\x80\xA2"},
      {"\xE2\x81\x83", "-"},
  };
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[at]);
    // Bytes of a multi-byte sequence are all 0x80 or above, so this test cannot hit the middle of
    // a character. A tab turns into a space to keep the words on either side apart for wrapping.
    if (c < 0x20 || c == 0x7F) {
      if (c == '\t') out.push_back(' ');
      ++at;
      continue;
    }
    bool folded = false;
    if (c == 0xE2) {
      for (const auto& [from, to] : FOLDS) {
        // Near the end of the text the compare sees fewer than three bytes and simply fails to
        // match, so a cut-off sequence is copied on as it stands.
        if (utf8.compare(at, 3, from) == 0) {
          out += to;
          at += 3;
          folded = true;
          break;
        }
      }
    }
    if (!folded) out.push_back(utf8[at++]);
  }
  return out;
}

// Words of `text` (split at white space) filled greedily into lines no wider than `width`;
// a word that does not fit starts a new line.
std::vector<std::string> fill_lines(const std::string& text,
                                    const std::function<double(const std::string&)>& measure, double width) {
  // With a width of 7 and one unit per character, "aa bbb cc" gives "aa bbb" (6) and then "cc",
  // because all three words would need 9. Empty or blank text gives no lines.
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(" \t\r\n", start);
    std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    at = end == std::string::npos ? text.size() : end;
    std::string candidate = line.empty() ? word : line + " " + word;
    // An empty line takes its word without measuring, so a word wider than the line stands alone,
    // uncut.
    if (line.empty() || measure(candidate) <= width) {
      line = std::move(candidate);
    } else {
      lines.push_back(std::move(line));
      line = std::move(word);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Records libharu's first error; the drawing calls are checked through it.
struct HaruErrors {
  HPDF_STATUS code = 0, detail = 0;
};
// Returns instead of throwing, so no exception passes through libharu's C code. Only the first
// error is kept, as later ones may just follow from it.
void on_haru_error(HPDF_STATUS code, HPDF_STATUS detail, void* user) {
  auto* errors = static_cast<HaruErrors*>(user);
  if (errors->code == 0) {
    errors->code = code;
    errors->detail = detail;
  }
}

// Lays a flow of units over as many Letter pages as it needs, with the footer on each.
class FlowLayout {
 public:
  // The document holds the address of errors_ for its whole life, so this object must stay where
  // it was built.
  FlowLayout() : doc_(HPDF_New(on_haru_error, &errors_), &HPDF_Free) {
    if (!doc_) throw std::runtime_error("analysis pages: cannot start the drawing library");
    HPDF_SetCompressionMode(doc_.get(), HPDF_COMP_ALL);
  }

  // Opening the first page here gives the blocks a page to draw on, and even an empty flow yields
  // one page with its footer. The check after the loop catches failures of rules, which do not
  // check for themselves. Pages are added to the one document, so use an object for a single flow.
  std::string lay_out(const std::vector<Unit>& flow) {
    new_page();
    for (const Unit& unit : flow) place(unit);
    check();
    return save();
  }

  // Takes WinAnsi codes, not UTF-8. libharu reports widths in thousandths of the font size, so
  // 5000 units at 10 points make 50 points. Extra word spacing is not included.
  double text_width(const std::string& codes, const char* font_name, double size) {
    HPDF_Font f = font(font_name);
    if (codes.empty()) return 0;
    HPDF_TextWidth width = HPDF_Font_TextWidth(f, reinterpret_cast<const HPDF_BYTE*>(codes.data()),
                                               static_cast<HPDF_UINT>(codes.size()));
    return width.width * size / 1000.0;
  }

  // The font and size here must match those draw_footer() prints with, or lines could overrun.
  // Lines are measured as WinAnsi but returned in the source encoding, so they still have to be
  // encoded before drawing.
  std::vector<std::string> disclosure_lines(double width) {
    return fill_lines(
        _ANALYSIS_DISCLOSURE,
        [this](const std::string& line) { return text_width(win_ansi_text(line), "Helvetica-Oblique", 7.5); },
        width);
  }

  // Greedy word wrap of WinAnsi codes; a word wider than the line is cut by characters.
  std::vector<std::string> wrap(const std::string& codes, const char* font_name, double size, double width) {
    // Splits at plain spaces only: tabs were folded to spaces earlier, and a no-break space (0xA0)
    // stays inside its word.
    std::vector<std::string> words;
    size_t at = 0;
    while (at < codes.size()) {
      size_t start = codes.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      size_t end = codes.find(' ', start);
      words.push_back(codes.substr(start, end == std::string::npos ? std::string::npos : end - start));
      at = end == std::string::npos ? codes.size() : end;
    }
    std::vector<std::string> lines;
    std::string line;
    for (std::string word : words) {
      std::string candidate = line.empty() ? word : line + " " + word;
      if (text_width(candidate, font_name, size) <= width) {
        line = std::move(candidate);
        continue;
      }
      // The open line goes out before the long word is cut, which keeps the text in order.
      if (!line.empty()) lines.push_back(std::move(line));
      line.clear();
      // With room for four characters, "ab cdefghijk" gives "ab", "cdef", "ghij" and then "k",
      // which stays open so that the next word can join it. Each piece takes at least one
      // character, even in a width too narrow for it, so the loop always ends. Cutting by bytes is
      // right because each code is one byte.
      while (text_width(word, font_name, size) > width && word.size() > 1) {
        size_t fit = 1;
        while (fit < word.size() && text_width(word.substr(0, fit + 1), font_name, size) <= width) ++fit;
        lines.push_back(word.substr(0, fit));
        word.erase(0, fit);
      }
      line = std::move(word);
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
  }

 private:
  // Keeps the handle per name, since measuring asks for the same font again and again. If libharu
  // gives none, check() throws on the recorded error before a null handle can be stored.
  HPDF_Font font(const char* name) {
    auto found = fonts_.find(name);
    if (found != fonts_.end()) return found->second;
    HPDF_Font f = HPDF_GetFont(doc_.get(), name, "WinAnsiEncoding");
    if (!f) check();
    return fonts_.emplace(name, f).first->second;
  }

  // The recorded error is never cleared, so once drawing has failed each later check throws as
  // well.
  void check() {
    if (errors_.code == 0) return;
    char text[96];
    std::snprintf(text, sizeof text, "analysis pages: drawing failed (libharu error 0x%04X, detail %u)",
                  static_cast<unsigned>(errors_.code), static_cast<unsigned>(errors_.detail));
    throw std::runtime_error(text);
  }

  // Exact comparison of doubles works here because new_page() stores this very constant and
  // nothing is computed in between.
  bool at_top() const { return y_ == FRAME_TOP; }

  // The check has to come before the page handle is used. The footer is drawn first, and the
  // cursor then starts at the top of the frame whatever the footer did.
  void new_page() {
    page_ = HPDF_AddPage(doc_.get());
    check();
    HPDF_Page_SetWidth(page_, PAGE_W);
    HPDF_Page_SetHeight(page_, PAGE_H);
    draw_footer();
    y_ = FRAME_TOP;
  }

  void draw_footer() {
    Rgb rule = hex(0xcccccc);
    HPDF_Page_SetLineWidth(page_, 0.4f);
    HPDF_Page_SetRGBStroke(page_, rule.r, rule.g, rule.b);
    HPDF_Page_MoveTo(page_, MARGIN_LEFT, FOOTER_RULE_Y);
    HPDF_Page_LineTo(page_, PAGE_W - MARGIN_RIGHT, FOOTER_RULE_Y);
    HPDF_Page_Stroke(page_);
    Rgb grey = hex(0x888888);
    double baseline = FOOTER_BASELINE;
    // Filled once and reused, as the footer is the same on every page. The width, 612 - 144 = 468,
    // is the span between the margins that the rule above also covers.
    if (footer_lines_.empty()) footer_lines_ = disclosure_lines(PAGE_W - 144);
    for (const std::string& line : footer_lines_) {
      draw_text(win_ansi_text(line), "Helvetica-Oblique", 7.5, grey, MARGIN_LEFT, baseline, 0);
      baseline -= 10;
    }
  }

  void draw_text(const std::string& codes, const char* font_name, double size, Rgb colour, double x, double y,
                 double word_space) {
    if (codes.empty()) return;
    HPDF_Page_BeginText(page_);
    HPDF_Page_SetFontAndSize(page_, font(font_name), static_cast<HPDF_REAL>(size));
    HPDF_Page_SetRGBFill(page_, colour.r, colour.g, colour.b);
    // Word spacing outlives a text object in PDF, so it is set for each string, zero included;
    // otherwise a line after a justified one would inherit its gaps.
    HPDF_Page_SetWordSpace(page_, static_cast<HPDF_REAL>(word_space));
    HPDF_Page_TextOut(page_, x, y, codes.c_str());
    HPDF_Page_EndText(page_);
  }

  // Height a block takes at the top of what remains, its space before included unless it
  // opens a page.
  double block_height(const Block& block, bool first_on_page) {
    // Must stay in step with place_paragraph(): both wrap the same encoded text at the same width,
    // so the line count foreseen is the one drawn. A one-line section heading takes 14 + 14 + 4 =
    // 32 points lower on a page and 18 at its top.
    switch (block.kind) {
      case Block::paragraph: {
        auto lines = wrap(fold_and_encode(block.text), block.style->font, block.style->size, FRAME_WIDTH);
        return (first_on_page ? 0 : block.style->space_before) + lines.size() * block.style->leading +
               block.style->space_after;
      }
      case Block::spacer: return block.height;
      case Block::rule: return block.height + block.space_after;
      case Block::page_break: return 0;
    }
    return 0;
  }

  static std::string fold_and_encode(const std::string& text) {
    return win_ansi_text(fold_for_win_ansi(text));
  }

  void place(const Unit& unit) {
    if (unit.size() > 1) {
      // Only units of several blocks are measured ahead; a single block breaks across pages by
      // itself.
      double total = 0;
      for (size_t i = 0; i < unit.size(); ++i) total += block_height(unit[i], at_top() && i == 0);
      // Kept together: a unit that does not fit what remains starts a page, unless it would
      // not fit a whole page either; then it flows on from here.
      double whole_page = FRAME_TOP - FRAME_BOTTOM;
      // The last block's space after may hang below the frame, so it does not count. A one-line
      // heading (32) with a three-line body (55) totals 87 and needs 77: at y 179 it just fits
      // above 102, at 178 it moves to a new page. The style is read here, so a unit of several
      // blocks must end in a paragraph.
      if (!at_top() && total - unit.back().style->space_after > y_ - FRAME_BOTTOM && total <= whole_page)
        new_page();
    }
    for (const Block& block : unit) place(block);
  }

  void place(const Block& block) {
    switch (block.kind) {
      case Block::page_break:
        // A break at the top of a page does nothing, which avoids pages holding only a footer.
        if (!at_top()) new_page();
        return;
      case Block::spacer:
        y_ -= block.height;
        // What is left of a spacer that runs off the page is dropped, not carried over to the
        // next.
        if (y_ < FRAME_BOTTOM) new_page();
        return;
      case Block::rule:
        if (y_ - block.height < FRAME_BOTTOM) new_page();
        HPDF_Page_SetLineWidth(page_, static_cast<HPDF_REAL>(block.height));
        HPDF_Page_SetRGBStroke(page_, block.colour.r, block.colour.g, block.colour.b);
        // A stroke is centred on its path, so half the thickness is taken off to put the rule's
        // upper edge at the cursor.
        HPDF_Page_MoveTo(page_, FRAME_LEFT, y_ - block.height / 2);
        HPDF_Page_LineTo(page_, FRAME_LEFT + FRAME_WIDTH, y_ - block.height / 2);
        HPDF_Page_Stroke(page_);
        y_ -= block.height + block.space_after;
        return;
      case Block::paragraph: place_paragraph(*block.style, block.text); return;
    }
  }

  void place_paragraph(const Style& style, const std::string& text) {
    std::vector<std::string> lines = wrap(fold_and_encode(text), style.font, style.size, FRAME_WIDTH);
    // If the first line then opens a new page, the cursor is reset and this space vanishes with
    // it, so no page starts with a gap.
    if (!at_top()) y_ -= style.space_before;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (y_ - style.leading < FRAME_BOTTOM) new_page();
      // Sets the baseline a fifth of the font size above the bottom of the line's slot, leaving
      // room for descenders. For body text, 10 on 15, that is y - 15 + 2, or 13 points below the
      // cursor.
      double baseline = y_ - style.leading + 0.2 * style.size;
      double width = text_width(lines[i], style.font, style.size);
      double x = FRAME_LEFT, word_space = 0;
      bool last = i + 1 == lines.size();
      if (style.align == Align::centre) x += (FRAME_WIDTH - width) / 2;
      // The last line of a paragraph keeps its natural spacing, since stretching a few words over
      // the full width would tear them apart.
      if (style.align == Align::justify && !last) {
        size_t spaces = std::count(lines[i].begin(), lines[i].end(), ' ');
        if (spaces > 0) word_space = (FRAME_WIDTH - width) / static_cast<double>(spaces);
      }
      draw_text(lines[i], style.font, style.size, style.colour, x, baseline, word_space);
      y_ -= style.leading;
    }
    // May leave the cursor below the frame; the next line of text or rule then finds no room and
    // opens a page.
    y_ -= style.space_after;
    check();
  }

  std::string save() {
    if (HPDF_SaveToStream(doc_.get()) != HPDF_OK) check();
    std::string out(HPDF_GetStreamSize(doc_.get()), '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes read, to which the
    // result is then cut.
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
    HPDF_ReadFromStream(doc_.get(), reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
    out.resize(size);
    if (out.empty()) throw std::runtime_error("analysis pages: cannot read the drawn pages");
    return out;
  }

  // Declared before doc_ so that it is built first and destroyed last: the document's error
  // callback writes to it.
  HaruErrors errors_;
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)> doc_;
  // The handles belong to doc_ and are released with it, so they are not freed here.
  std::map<std::string, HPDF_Font> fonts_;
  std::vector<std::string> footer_lines_;
  HPDF_Page page_ = nullptr;
  // Top edge of the space still free on the current page; each block lowers it by the height it
  // uses.
  double y_ = FRAME_TOP;
};

std::vector<std::string> title_lines_of(const std::string& title,
                                        const std::optional<TitleConfig>& title_config,
                                        const std::string& period_key, Date today) {
  std::vector<std::string> lines;
  // A configuration flagged stand_in_line is treated like none, so its lines are not printed.
  if (title_config && !title_config->stand_in_line) {
    for (const TitleLine& entry : title_config->lines) {
      std::string line = platform::trim(_resolve_title_tokens(
          entry.text, period_key.empty() ? "prior_month" : period_key, BOP_EOP_FORMAT_DEFAULT, today));
      // A line that is blank once its tokens are resolved is skipped. If none remain, the fallback
      // below still provides one title line.
      if (!line.empty()) lines.push_back(line);
    }
  }
  if (lines.empty()) lines.push_back(title.empty() ? "Board Report" : title);
  return lines;
}

// A line that is only a bold marker pair around some text: the text, else nothing.
std::optional<std::string> bold_heading(const std::string& line) {
  // Five characters are the least that leave text between the markers: "**a**" gives "a", while
  // "****" gives nothing.
  if (line.size() < 5 || line.compare(0, 2, "**") != 0 || line.compare(line.size() - 2, 2, "**") != 0) {
    return std::nullopt;
  }
  return line.substr(2, line.size() - 4);
}

// The flow of the summaries: headings wait for the paragraph they belong with.
void add_summaries(std::vector<Unit>& flow, const std::vector<SummaryRecord>& summaries) {
  // Holds at most one heading until a body line arrives. It survives from one summary to the next,
  // so a heading without text can join the first paragraph of a following summary that has no
  // heading of its own.
  std::optional<Block> pending;
  // Puts a waiting heading into the flow alone, so that it is not lost when another heading or a
  // page break comes before any body text.
  auto set_down_pending = [&] {
    if (pending) flow.push_back({*pending});
    pending.reset();
  };
  for (size_t position = 0; position < summaries.size(); ++position) {
    std::string heading = platform::trim(summaries[position].heading);
    std::string text = platform::trim(summaries[position].text);
    std::string length = summaries[position].length.empty() ? "paragraph" : summaries[position].length;
    if (position > 0 && (length == "page" || length == "full")) {
      // The waiting heading belongs to the earlier summary, so it has to go in ahead of the break.
      set_down_pending();
      flow.push_back({Block{Block::page_break}});
    }
    if (!heading.empty()) {
      set_down_pending();
      pending = paragraph_of(SECTION_HEAD, heading);
    }
    if (text.empty()) continue;
    size_t at = 0;
    while (at <= text.size()) {
      size_t end = text.find('\n', at);
      std::string line =
          platform::trim(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      // The extra 1 on the final line carries the position past the loop's inclusive bound;
      // stopping at text.size() would run another round.
      at = end == std::string::npos ? text.size() + 1 : end + 1;
      if (line.empty()) continue;
      if (auto sub_heading = bold_heading(line)) {
        set_down_pending();
        pending = paragraph_of(SECTION_HEAD, *sub_heading);
      } else if (pending) {
        // Sharing a unit keeps the heading on the page where its paragraph begins, as long as the
        // two fit on one page.
        flow.push_back({*pending, paragraph_of(BODY, line)});
        pending.reset();
      } else {
        flow.push_back({paragraph_of(BODY, line)});
      }
    }
  }
  set_down_pending();
}

}  // namespace

// Builds a document only to have the font's widths at hand; no page is added.
std::vector<std::string> disclosure_lines(double width) { return FlowLayout().disclosure_lines(width); }

std::string _make_summary_page(const std::string& title, const std::vector<SummaryRecord>& summaries,
                               const std::optional<TitleConfig>& title_config, const std::string& period_key,
                               const std::string& watermark, const std::string& page_title, Date today) {
  std::vector<Unit> flow;
  // Printed literally: nothing in a title is read as markup.
  flow.push_back({paragraph_of(EXEC_HEADING, page_title)});
  for (const std::string& line : title_lines_of(title, title_config, period_key, today)) {
    flow.push_back({paragraph_of(TITLE_LINE, line)});
  }
  std::string mark = platform::trim(watermark);
  // This gap is there with or without a watermark, so the rule never touches the title lines.
  flow.push_back({spacer_of(14)});
  if (!mark.empty()) {
    flow.push_back({paragraph_of(WATERMARK_LINE, mark)});
    flow.push_back({spacer_of(8)});
  }
  flow.push_back({Block{Block::rule, nullptr, "", 1.2, hex(0x1b5e00), 16}});
  add_summaries(flow, summaries);
  // A fresh layout for each call means no pages, fonts or errors carry over from an earlier
  // report.
  return FlowLayout().lay_out(flow);
}

}  // namespace quillmark::assembly
