/*
 * Lays out and draws the index pages of a report: a title block with optional logo, then agenda
 * items, section headings and document entries with page numbers. One layout class moves a
 * baseline down the page and starts a new page when it gets low; it runs without a canvas to count
 * pages and with one to draw them. While it runs it records the rectangle and page of each link,
 * which go back to the caller with the PDF bytes. The same config, logo and entries must go to
 * both runs, or their page breaks may differ.
 */
#include "assembly/index_page.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <stdexcept>

#include <hpdf.h>

#include "assembly/fonts.h"
#include "assembly/report_options.h"
#include "assembly/text_layout.h"
#include "platform/text.h"

namespace quillmark::assembly {

namespace {

constexpr Rgb GREEN{0x2e / 255.0, 0x7d / 255.0, 0x00 / 255.0};
constexpr Rgb DARK{0x1a / 255.0, 0x1a / 255.0, 0x1a / 255.0};
constexpr Rgb LINK_BLUE{0x1a / 255.0, 0x4a / 255.0, 0x8a / 255.0};
constexpr Rgb PERIOD_GREY{0x44 / 255.0, 0x44 / 255.0, 0x44 / 255.0};
constexpr Rgb DESCRIPTION_GREY{0x55 / 255.0, 0x55 / 255.0, 0x55 / 255.0};
constexpr Rgb LEADER_GREY{0xaa / 255.0, 0xaa / 255.0, 0xaa / 255.0};
constexpr Rgb FOOTER_GREY{0x88 / 255.0, 0x88 / 255.0, 0x88 / 255.0};

constexpr double MARGIN = 72;
// An entry whose baseline would lie below this height moves to a new page, which keeps the list
// clear of the footer rule at 48.
constexpr double BREAK_Y = 80;
constexpr double FOOTER_RULE_Y = 48;
constexpr double LOGO_GAP = 18;

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// With a handler that does nothing, libharu keeps the error in the document and its calls return a
// status. Drawing calls can then go unchecked, because save looks at the stored error once.
void ignore_hpdf_error(HPDF_STATUS, HPDF_STATUS, void*) {}

// The libharu document being drawn, with the few operations the index needs.
class Canvas {
 public:
  // If fail throws in here, the document is still freed, since doc_ is already a complete member.
  Canvas(double width, double height)
      : doc_(HPDF_New(ignore_hpdf_error, nullptr), &HPDF_Free), w_(width), h_(height) {
    if (!doc_ || HPDF_SetCompressionMode(doc_.get(), HPDF_COMP_ALL) != HPDF_OK)
      fail("cannot start the index PDF");
    new_page();
  }

  HPDF_Doc doc() const { return doc_.get(); }

  // Later drawing goes to the new page only; nothing can be added to the previous one through this
  // class, so its footer must come first.
  void new_page() {
    page_ = HPDF_AddPage(doc_.get());
    if (!page_ || HPDF_Page_SetWidth(page_, static_cast<HPDF_REAL>(w_)) != HPDF_OK ||
        HPDF_Page_SetHeight(page_, static_cast<HPDF_REAL>(h_)) != HPDF_OK) {
      fail("cannot add an index page");
    }
  }

  // The point given is the left end of the baseline. The text is recoded to match the WinAnsi
  // encoding the fonts are loaded with.
  void text(double x, double y, const std::string& font_name, double size, Rgb colour,
            std::string_view utf8) {
    HPDF_Page_BeginText(page_);
    HPDF_Page_SetFontAndSize(page_, font(font_name), static_cast<HPDF_REAL>(size));
    HPDF_Page_SetRGBFill(page_, static_cast<HPDF_REAL>(colour.r), static_cast<HPDF_REAL>(colour.g),
                         static_cast<HPDF_REAL>(colour.b));
    HPDF_Page_TextOut(page_, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                      win_ansi_text(utf8).c_str());
    HPDF_Page_EndText(page_);
  }

  // The dash pattern is part of the page's graphics state, so it is put back to solid after a
  // dashed line; otherwise later rules and underlines would be dotted too.
  void line(double x1, double y1, double x2, double y2, double width, Rgb colour, bool dashed = false) {
    HPDF_Page_SetLineWidth(page_, static_cast<HPDF_REAL>(width));
    HPDF_Page_SetRGBStroke(page_, static_cast<HPDF_REAL>(colour.r), static_cast<HPDF_REAL>(colour.g),
                           static_cast<HPDF_REAL>(colour.b));
    if (dashed) {
      const HPDF_UINT16 pattern[] = {1, 4};
      HPDF_Page_SetDash(page_, pattern, 2, 0);
    }
    HPDF_Page_MoveTo(page_, static_cast<HPDF_REAL>(x1), static_cast<HPDF_REAL>(y1));
    HPDF_Page_LineTo(page_, static_cast<HPDF_REAL>(x2), static_cast<HPDF_REAL>(y2));
    HPDF_Page_Stroke(page_);
    if (dashed) HPDF_Page_SetDash(page_, nullptr, 0, 0);
  }

  void image(HPDF_Image image, double x, double y, double w, double h) {
    HPDF_Page_DrawImage(page_, image, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                        static_cast<HPDF_REAL>(w), static_cast<HPDF_REAL>(h));
  }

  // Call this after all drawing. An error left by any earlier drawing call makes it throw instead
  // of returning a damaged PDF.
  std::string save() {
    if (HPDF_GetError(doc_.get()) != HPDF_OK) fail("drawing the index failed");
    if (HPDF_SaveToStream(doc_.get()) != HPDF_OK) fail("cannot write the index PDF");
    std::string out(HPDF_GetStreamSize(doc_.get()), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
    // Reaching the end of the stream counts as success. libharu sets size to the bytes it really
    // read, and the string is cut to that.
    if (HPDF_ReadFromStream(doc_.get(), reinterpret_cast<HPDF_BYTE*>(out.data()), &size) != HPDF_OK &&
        HPDF_GetError(doc_.get()) != HPDF_STREAM_EOF) {
      fail("cannot read the index PDF back");
    }
    out.resize(size);
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    char code[64];
    std::snprintf(code, sizeof code, " (libharu error 0x%04X)",
                  doc_ ? static_cast<unsigned>(HPDF_GetError(doc_.get())) : 0u);
    throw std::runtime_error(what + code);
  }

  // Loads a font once per document and name. When loading fails, the stored error is cleared, as
  // it would otherwise make save throw, and Helvetica is cached under the requested name so the
  // load is not tried again.
  HPDF_Font font(const std::string& name) {
    auto found = fonts_.find(name);
    if (found != fonts_.end()) return found->second;
    HPDF_Font loaded = load_rl_font(doc_.get(), name);
    if (!loaded) {
      HPDF_ResetError(doc_.get());
      loaded = HPDF_GetFont(doc_.get(), "Helvetica", "WinAnsiEncoding");
    }
    return fonts_.emplace(name, loaded).first->second;
  }

  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)> doc_;
  HPDF_Page page_ = nullptr;
  std::map<std::string, HPDF_Font> fonts_;
  double w_, h_;
};

// A title line ready for layout; text and font are only filled in when drawing.
struct PlacedLine {
  std::string text;
  std::string font;
  double size = 14;
  double height = 17;
};

// How the logo shares the title block's height: stacked above or under the text, beside it, or
// behind it.
enum class Mode { none, above, inline_, under, overlay };

Mode mode_of(LogoPos pos) {
  switch (pos) {
    case LogoPos::center: return Mode::above;
    case LogoPos::left:
    case LogoPos::right: return Mode::inline_;
    case LogoPos::under: return Mode::under;
    case LogoPos::overlay: return Mode::overlay;
    case LogoPos::none: break;
  }
  return Mode::none;
}

double sum_heights(const std::vector<PlacedLine>& lines) {
  return std::accumulate(lines.begin(), lines.end(), 0.0,
                         [](double sum, const PlacedLine& l) { return sum + l.height; });
}

// Holds the font catalogue by reference, so it must not outlive it. The layout reads it only in
// its constructor.
struct TokenContext {
  std::string period_key, date_format;
  Date today;
  platform::FontCatalog& fonts;
};

// The lines shown on the first page (`first`) or on continuation pages. Text and fonts are
// resolved only with a token context, that is when drawing.
std::vector<PlacedLine> title_lines(const TitleConfig& config, bool first, const TokenContext* tokens) {
  std::vector<PlacedLine> out;
  for (const TitleLine& line : config.lines) {
    // A line marked for all pages is in both lists, one marked first or cont in just one of them.
    const bool shown =
        line.visibility == LineVisibility::all ||
        (first ? line.visibility == LineVisibility::first : line.visibility == LineVisibility::cont);
    if (!shown) continue;
    PlacedLine placed;
    placed.size = line.font_size;
    // The height comes from numbers alone, never from the font, so counting and drawing agree: a
    // 14 point line with 3 extra takes 17.
    placed.height = line.font_size + config.line_spacing_extra;
    if (tokens) {
      placed.font =
          line.plain ? config.font : _get_rl_font(tokens->fonts, line.font_family, line.bold, line.italic);
      placed.text = _resolve_title_tokens(line.text, tokens->period_key, tokens->date_format, tokens->today);
    }
    out.push_back(std::move(placed));
  }
  return out;
}

// The vertical accounting of the index, shared by the count and the drawing: with a null
// canvas nothing is drawn and only positions and page breaks are worked out.
class IndexLayout {
 public:
  // Keeps a reference to the config and pointers to logo and canvas, so all three must outlive the
  // layout. A logo without a config, without a position or with an empty size is treated as no
  // logo.
  IndexLayout(double page_width, double page_height, const std::optional<TitleConfig>& config,
              const IndexLogo* logo, Canvas* canvas, const TokenContext* tokens)
      : width_(page_width),
        top_(page_height - 36),
        right_(page_width - MARGIN),
        config_(config),
        logo_(logo && logo->size.w > 0 && logo->size.h > 0 && config &&
                      mode_of(config->logo_pos) != Mode::none
                  ? logo
                  : nullptr),
        canvas_(canvas) {
    if (config_) {
      first_lines_ = title_lines(*config_, true, canvas ? tokens : nullptr);
      cont_lines_ = title_lines(*config_, false, canvas ? tokens : nullptr);
    }
    if (canvas_ && logo_) {
      logo_image_ = load_logo_into(canvas_->doc(), logo_->image);
      // Only the picture is given up: logo_ stays set, so its space is still reserved and the page
      // breaks match the count. Clearing the error lets save succeed.
      if (!logo_image_) {
        HPDF_ResetError(canvas_->doc());
        platform::diagnostic("warn", "index logo draw failed: libharu could not take the image");
      }
    }
  }

  // Must give the same height as draw_title_block uses up. For a logo 60 high and text 34 high:
  // above takes 60 + 16 + 34 = 110, under 34 + 8 + 60 = 102, and beside or overlay 60.
  double title_block_height() const {
    const double t = sum_heights(first_lines_);
    if (!logo_) return t;
    const double h = logo_->size.h;
    switch (mode_of(config_->logo_pos)) {
      case Mode::above: return h + 16 + t;
      case Mode::under: return t + 8 + h;
      case Mode::inline_:
      case Mode::overlay: return std::max(h, t);
      case Mode::none: break;
    }
    return t;
  }

  // Meant to run once per layout, since only the baseline is reset here, not the page number,
  // letters or rectangles. On a 792 high page without a config the rule lies at 620, "Contents" at
  // 584 and the first entry at 566. No entries still gives one page.
  void run(const std::string& title, const std::string& month_str,
           const std::vector<IndexPageEntry>& entries) {
    y_ = top_;
    if (config_) {
      draw_title_block();
      y_ -= 6;
    } else {
      draw_plain_title(title, month_str);
    }
    rule(config_ ? config_->rule_color : GREEN);
    y_ -= 36;
    if (canvas_) canvas_->text(MARGIN, y_, "Helvetica-Bold", 11, DARK, "Contents");
    y_ -= 18;
    draw_entries(entries);
    footer();
  }

  int pages() const { return page_ + 1; }
  IndexPageResult& result() { return result_; }

 private:
  void draw_plain_title(const std::string& title, const std::string& month_str) {
    // This undoes the 36 already taken in top_, so the first rule lies 90 below the page's edge:
    // at 702 on a 792 high page.
    y_ = top_ + 36 - 90;
    rule(GREEN, 2);
    y_ -= 38;
    if (canvas_) centred(title, "Helvetica-Bold", 28, DARK);
    y_ -= 24;
    if (canvas_) centred("For " + month_str, "Helvetica", 14, PERIOD_GREY);
    y_ -= 20;
  }

  void centred(const std::string& text, const std::string& font, double size, Rgb colour) {
    canvas_->text((width_ - text_width(text, font, size)) / 2, y_, font, size, colour, text);
  }

  void rule(Rgb colour, double line_width = 1) {
    if (canvas_) canvas_->line(MARGIN, y_, right_, y_, line_width, colour);
  }

  // Draws lines downward from start_y, the first baseline, between xl and xr. It does not move y_;
  // the caller subtracts the height itself, so that a run without a canvas moves just as far.
  void column(const std::vector<PlacedLine>& lines, double start_y, double xl, double xr) {
    if (!canvas_) return;
    double y = start_y;
    for (const PlacedLine& line : lines) {
      // Fitted before it is measured, so centring and right alignment use the width of the text
      // really drawn.
      std::string text = _fit_text(line.text, line.font, line.size, xr - xl);
      double x = (xl + xr - text_width(text, line.font, line.size)) / 2;
      if (config_->align == TitleAlign::left) x = xl;
      if (config_->align == TitleAlign::right) x = xr - text_width(text, line.font, line.size);
      canvas_->text(x, y, line.font, line.size, DARK, text);
      y -= line.height;
    }
  }

  // The nudge shifts only the picture; the space set aside for the logo stays where it was.
  void logo_at(double x, double bottom) {
    if (canvas_ && logo_image_) {
      canvas_->image(logo_image_, x + config_->logo_nudge_x, bottom + config_->logo_nudge_y, logo_->size.w,
                     logo_->size.h);
    }
  }

  double logo_x() const {
    if (config_->align == TitleAlign::left) return MARGIN;
    if (config_->align == TitleAlign::right) return width_ - MARGIN - logo_->size.w;
    return (width_ - logo_->size.w) / 2;
  }

  void draw_title_block() {
    const double t = sum_heights(first_lines_);
    const Mode mode = logo_ ? mode_of(config_->logo_pos) : Mode::none;
    const double w = logo_ ? logo_->size.w : 0, h = logo_ ? logo_->size.h : 0;
    switch (mode) {
      case Mode::above:
        logo_at(logo_x(), y_ - h);
        y_ -= h + 16;
        column(first_lines_, y_, MARGIN, right_);
        y_ -= t;
        break;
      case Mode::inline_: {
        // The taller of logo and text sets the band and the other is centred in it: with a logo 60
        // high and text 34 high, the text starts (60 - 34) / 2 = 13 below the top.
        const double band = std::max(h, t);
        const bool left = config_->logo_pos == LogoPos::left;
        logo_at(left ? MARGIN + _DOC_LOGO_LEFT_INSET : width_ - MARGIN - w - _DOC_LOGO_LEFT_INSET,
                y_ - band + (band - h) / 2);
        double xl = MARGIN, xr = right_;
        // Centred text keeps the full width between the margins, so it is centred on the page.
        // Only left or right aligned text gives up the logo's side, plus a gap of 18.
        if (config_->align != TitleAlign::center) {
          if (left)
            xl = MARGIN + _DOC_LOGO_LEFT_INSET + w + LOGO_GAP;
          else
            xr = width_ - MARGIN - _DOC_LOGO_LEFT_INSET - w - LOGO_GAP;
        }
        column(first_lines_, y_ - (band - t) / 2, xl, xr);
        y_ -= band;
        break;
      }
      case Mode::under:
        column(first_lines_, y_, MARGIN, right_);
        y_ -= t + 8;
        logo_at(logo_x(), y_ - h);
        y_ -= h;
        break;
      case Mode::overlay: {
        const double block = std::max(h, t);
        // The logo is drawn first because later drawing covers earlier: the text has to end up on
        // top.
        logo_at(logo_x(), y_ - block + (block - h) / 2);
        column(first_lines_, y_ - (block - t) / 2, MARGIN, right_);
        y_ -= block;
        break;
      }
      case Mode::none:
        column(first_lines_, y_, MARGIN, right_);
        y_ -= t;
        break;
    }
  }

  void footer() {
    if (!canvas_) return;
    canvas_->line(MARGIN, FOOTER_RULE_Y, right_, FOOTER_RULE_Y, 1, GREEN);
    centred_at("CONFIDENTIAL", "Helvetica", 8, FOOTER_GREY, 34);
  }

  void centred_at(const std::string& text, const std::string& font, double size, Rgb colour, double y) {
    canvas_->text((width_ - text_width(text, font, size)) / 2, y, font, size, colour, text);
  }

  // The footer has to be drawn before new_page, while the canvas still points at the finished
  // page. The page number goes up without a canvas too, as the count depends on it. Without a
  // config, entries restart at 732 on a 792 high page.
  void continuation_page() {
    footer();
    if (canvas_) canvas_->new_page();
    ++page_;
    y_ = top_;
    if (config_) {
      y_ -= 10;
      column(cont_lines_, y_, MARGIN, right_);
      y_ -= sum_heights(cont_lines_);
      y_ -= 6;
      rule(config_->rule_color);
      y_ -= 18;
    } else {
      y_ -= 24;
    }
  }

  // Breaks at most once per call, so continuation lines too tall for the page cannot cause an
  // endless run of new pages.
  void break_if_low() {
    if (y_ < BREAK_Y) continuation_page();
  }

  // A link label: blue, underlined half a point thick one point under the baseline.
  void link_text(double x, const std::string& text, const std::string& font) {
    canvas_->text(x, y_, font, 11, LINK_BLUE, text);
    canvas_->line(x, y_ - 1, x + text_width(text, font, 11), y_ - 1, 0.5, LINK_BLUE);
  }

  // The clickable area is 17 high, from 4 under the baseline to 13 over it, and runs to the right
  // margin so that the page number is part of it. It depends on y_, so it must be taken before y_
  // moves on.
  IndexRect link_rect(double x) const { return {x, y_ - 4, right_, y_ + 13}; }

  // An agenda item becomes a link only if the very next entry is a document that opens no section
  // of its own. When the list has sections, the item takes the next letter from the same sequence
  // and the documents after it are indented.
  void agenda_item(const std::vector<IndexPageEntry>& entries, size_t i, bool sections) {
    const IndexPageEntry& item = entries[i];
    const bool link = i + 1 < entries.size() && !entries[i + 1].agenda && blank(entries[i + 1].section);
    std::string label = upper_text(item.title);
    if (sections) {
      label = section_letters(letter_++) + ") " + label;
      under_agenda_ = true;
    } else {
      under_agenda_ = false;
    }
    if (canvas_) {
      std::string shown = _fit_text(label, "Helvetica-Bold", 11, right_ - MARGIN);
      if (link)
        link_text(MARGIN, shown, "Helvetica-Bold");
      else
        canvas_->text(MARGIN, y_, "Helvetica-Bold", 11, DARK, shown);
    }
    if (link) {
      // The target page is not known until the following document is reached, so the rectangle's
      // position in the list is remembered and the 1 is replaced there.
      waiting_agenda_.push_back(result_.agenda_rects.size());
      result_.agenda_rects.push_back({link_rect(MARGIN), page_, 1});
    }
    y_ -= 16;
    if (!blank(item.description)) {
      for (const std::string& line : _wrap_text(item.description, "Helvetica", 9, _AGENDA_DESC_WIDTH)) {
        // Checked for each line, so a long description can run on to the next page while the
        // item's rectangle stays on the page of its title.
        break_if_low();
        if (canvas_) canvas_->text(MARGIN + 24, y_, "Helvetica", 9, DESCRIPTION_GREY, line);
        y_ -= 13;
      }
    }
    y_ -= 5;
  }

  void document(const IndexPageEntry& entry) {
    // A section heading opens only at a document that carries a section text; the documents after
    // it belong to it and stay indented.
    if (!blank(entry.section)) {
      const std::string label = section_letters(letter_++) + ") " + upper_text(platform::trim(entry.section));
      in_section_ = true;
      under_agenda_ = false;
      if (canvas_) link_text(MARGIN, label, "Helvetica-Bold");
      result_.section_rects.push_back({link_rect(MARGIN), page_, entry.start_page});
      y_ -= 20;
      // The heading may have used the last room, so the entry under it can start on a new page.
      break_if_low();
    }
    // Positions are stored rather than pointers, because push_back may move the rectangles in
    // memory.
    for (size_t waiting : waiting_agenda_) result_.agenda_rects[waiting].start_page = entry.start_page;
    waiting_agenda_.clear();
    const double x = in_section_ || under_agenda_ ? MARGIN + 24 : MARGIN;
    if (canvas_) {
      const std::string shown = title_case(entry.title) + (entry.mark.empty() ? "" : " (" + entry.mark + ")");
      link_text(x, shown, "Helvetica");
      const std::string number = std::to_string(entry.start_page);
      const double number_w = text_width(number, "Helvetica", 11);
      const double lead_from = x + text_width(shown, "Helvetica", 11) + 6, lead_to = right_ - number_w - 6;
      // The dotted leader keeps 6 points from the title and from the number, and is left out when
      // a long title leaves no room.
      if (lead_to > lead_from) canvas_->line(lead_from, y_ + 3, lead_to, y_ + 3, 0.5, LEADER_GREY, true);
      canvas_->text(right_ - number_w, y_, "Helvetica", 11, LINK_BLUE, number);
    }
    // Only documents add to this list, so its n-th rectangle belongs to the n-th document, not the
    // n-th entry.
    result_.entry_rects.push_back({link_rect(x), page_});
    y_ -= 20;
  }

  void draw_entries(const std::vector<IndexPageEntry>& entries) {
    // Worked out over the whole list first, because an agenda item may come before the first
    // section and must already know whether to take a letter.
    const bool sections = std::any_of(entries.begin(), entries.end(),
                                      [](const IndexPageEntry& e) { return !e.agenda && !blank(e.section); });
    for (size_t i = 0; i < entries.size(); ++i) {
      break_if_low();
      if (entries[i].agenda) {
        // An agenda entry with a blank title draws nothing and takes no letter.
        if (!blank(entries[i].title)) agenda_item(entries, i, sections);
      } else {
        document(entries[i]);
      }
    }
  }

  const double width_, top_, right_;
  const std::optional<TitleConfig>& config_;
  const IndexLogo* logo_;
  Canvas* canvas_;
  HPDF_Image logo_image_ = nullptr;
  std::vector<PlacedLine> first_lines_, cont_lines_;
  double y_ = 0;
  int page_ = 0;
  int letter_ = 0;
  bool in_section_ = false, under_agenda_ = false;
  std::vector<size_t> waiting_agenda_;
  IndexPageResult result_;
};

}  // namespace

// Counts like spreadsheet columns, from 0: 0 is A, 25 is Z, 26 is AA. For 27, k is 28: 27 % 26 = 1
// gives B, then k = 27 / 26 = 1 puts A before it, so AB. The wider type keeps n + 1 from
// overflowing.
std::string section_letters(int n) {
  std::string letters;
  for (long long k = static_cast<long long>(n) + 1; k > 0; k = (k - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (k - 1) % 26));
  }
  return letters;
}

// None means the layout reserves no space: no config, no logo position, no bytes, an image that
// cannot be prepared, or an empty size. Deciding this once lets counting and drawing share one
// size.
std::optional<IndexLogo> decide_index_logo(const std::optional<TitleConfig>& config,
                                           std::string_view logo_bytes) {
  if (!config || mode_of(config->logo_pos) == Mode::none || logo_bytes.empty()) return std::nullopt;
  auto image = prepare_logo_pixels(logo_bytes, config->logo_opacity, config->logo_knockout);
  if (!image) return std::nullopt;
  const Mode mode = mode_of(config->logo_pos);
  LogoSize size = _logo_dims(image->width, image->height, config->logo_size, mode == Mode::above,
                             mode == Mode::inline_, mode == Mode::under, mode == Mode::overlay);
  if (size.w <= 0 || size.h <= 0) return std::nullopt;
  return IndexLogo{std::move(*image), size};
}

double _title_block_height(const TitleConfig& config, const IndexLogo* logo) {
  // The layout keeps a reference to an optional, so this copy has to live until the height is
  // returned.
  std::optional<TitleConfig> held(config);
  return IndexLayout(612, 792, held, logo, nullptr, nullptr).title_block_height();
}

int _count_index_pages(const std::vector<IndexPageEntry>& entries, const std::optional<TitleConfig>& config,
                       const IndexLogo* logo) {
  IndexLayout layout(612, 792, config, logo, nullptr, nullptr);
  // The titles can be empty because their text is used only when drawing; their heights are fixed
  // steps. Without a config or sections, 25 documents fit on the first page, from 566 down to 86,
  // and a 26th at 66 starts another.
  layout.run("", "", entries);
  return layout.pages();
}

IndexPageResult _make_index_page(double page_width, double page_height, const std::string& month_str,
                                 const std::vector<IndexPageEntry>& entries, const std::string& title,
                                 const std::optional<TitleConfig>& config, const IndexLogo* logo,
                                 const std::string& period_key, const std::string& date_format, Date today,
                                 platform::FontCatalog& fonts) {
  // The canvas is declared before the layout that points to it, and saved only after run has drawn
  // the last footer.
  Canvas canvas(page_width, page_height);
  TokenContext tokens{period_key, date_format, today, fonts};
  IndexLayout layout(page_width, page_height, config, logo, &canvas, &tokens);
  layout.run(title, month_str, entries);
  // Moving the result out leaves the page number intact, since the layout keeps that in a separate
  // member.
  IndexPageResult result = std::move(layout.result());
  result.pages = layout.pages();
  result.pdf = canvas.save();
  return result;
}

}  // namespace quillmark::assembly
