/*
 * Writes page numbers, footer paths and watermarks into PDF pages as extra content streams. A
 * caller first gets a box for the number from the page's media box and rotation, then passes that
 * box to the patch, number and footer functions. Each mark is built as a string of PDF operators,
 * appended to the page, and followed by the font or graphics state its names refer to.
 * StampContext carries what the marks share: fonts, widths, repeated streams and resource
 * dictionaries, all tied to one QPDF. Marks are painted in call order, so a patch has to come
 * before the number it lies under.
 */
#include "assembly/stamping.h"

#include "assembly/fonts.h"
#include "assembly/report_parts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <hpdf.h>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace quillmark::assembly {

namespace {

// The ellipsis in each encoding.
constexpr char STANDARD_ELLIPSIS = '\xBC';
constexpr char WIN_ANSI_ELLIPSIS = '\x85';

// Formats with std::to_chars, which ignores the locale, so the decimal separator is a point as PDF
// syntax requires. Infinity and NaN become 0, because PDF has no notation for them.
std::string fixed(double value, int decimals) {
  if (value == 0 || !std::isfinite(value)) value = 0;  // never "-0.000"
  char buffer[400];                                    // room for the largest double in fixed notation
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // A small negative value can round to zero and keep its sign: -0.0004 with 3 decimals gives
  // "-0.000", which becomes "0.000" here.
  if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') text.erase(0, 1);
  return text;
}

std::string f3(double value) { return fixed(value, 3); }

// The standard fonts Symbol and ZapfDingbats are not in this list, so char_widths refuses them.
const char* const LATIN_FONTS[] = {
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
};

bool is_latin_font(const std::string& name) {
  return std::any_of(std::begin(LATIN_FONTS), std::end(LATIN_FONTS),
                     [&](const char* f) { return name == f; });
}

// The codes must already be in the encoding of the font selected by Tf; they are only escaped
// here, not converted.
std::string literal(const std::string& codes) {
  std::string out = "(";
  out += _pdf_escape(codes);
  out += ") Tj\n";
  return out;
}

double number_of(QPDFObjectHandle value) {
  if (!value.isNumber()) throw std::runtime_error("the page's media box is not four numbers");
  double number = value.getNumericValue();
  if (!std::isfinite(number)) throw std::runtime_error("the page's media box is not four numbers");
  return number;
}

// The page's own /Rotate, normalised to 0..359; 0 when missing or unreadable.
int page_rotation(QPDFObjectHandle page) {
  QPDFObjectHandle rotate = page.getKey("/Rotate");
  long long value = 0;
  // A missing key reads as a null object, which is neither integer nor real, so the value stays 0.
  if (rotate.isInteger()) {
    value = rotate.getIntValue();
  } else if (rotate.isReal()) {
    double real = rotate.getNumericValue();
    // A whole real such as 90.0 is accepted, while 90.5 counts as 0. The size limit keeps the cast
    // below within the range of long long.
    if (!std::isfinite(real) || std::floor(real) != real || std::fabs(real) > 1e15) return 0;
    value = static_cast<long long>(real);
  }
  // The remainder keeps the sign of the value in C++: -90 stays -90 and becomes 270 on the next
  // line, and 450 becomes 90.
  value %= 360;
  if (value < 0) value += 360;
  return static_cast<int>(value);
}

// A square box counts as upright. _add_pg_num_content makes the same strict comparison, so number
// and footer agree on which boxes are sideways.
bool is_sideways(const PdfRect& rect) { return rect.y2 - rect.y1 > rect.x2 - rect.x1; }

}  // namespace

std::optional<std::string> _pg_format_label(std::string_view fmt, long long current, long long total) {
  auto found = PG_FORMATS.find(fmt);
  // An unknown key and the known key "None" end alike, without a label. With "Page # of ##",
  // current 3 and total 12 the label is "Page 3 of 12".
  if (found == PG_FORMATS.end() || !found->second) return std::nullopt;
  const PageFormat& format = *found->second;
  std::string label = format.prefix + std::to_string(current);
  if (format.of) label += *format.of + std::to_string(total);
  return label;
}

MediaBox media_box_of(QPDFObjectHandle page) {
  if (!page.isDictionary()) throw std::runtime_error("the page is not a dictionary");
  QPDFObjectHandle box = page.getKey("/MediaBox");  // a report page holds its own
  // The page tree is searched only when the page has no array of its own. The false argument asks
  // QPDF not to copy a shared value, which is enough because the box is only read.
  if (!box.isArray()) box = QPDFPageObjectHelper(page).getAttribute("/MediaBox", false);
  if (!box.isArray() || box.getArrayNItems() != 4) {
    throw std::runtime_error("the page has no readable media box");
  }
  double x1 = number_of(box.getArrayItem(0)), y1 = number_of(box.getArrayItem(1));
  double x2 = number_of(box.getArrayItem(2)), y2 = number_of(box.getArrayItem(3));
  // The two corners may come in any order: [612 792 0 0] gives origin 0, 0 and size 612 by 792, so
  // width and height are never negative.
  return {std::min(x1, x2), std::min(y1, y2), std::fabs(x2 - x1), std::fabs(y2 - y1)};
}

PdfRect _pg_rect(QPDFObjectHandle page, std::string_view location, double ann_w, double ann_h, double pad,
                 bool rotate_landscape) {
  const MediaBox box = media_box_of(page);
  // /Rotate is read only when rotate_landscape asks for it.
  return _pg_rect(box, rotate_landscape ? page_rotation(page) : 0, location, ann_w, ann_h, pad,
                  rotate_landscape);
}

PdfRect _pg_rect(const MediaBox& box, int rotation, std::string_view location, double ann_w, double ann_h,
                 double pad, bool rotate_landscape) {
  const double ox = box.ox, oy = box.oy, W = box.width, H = box.height;
  const double cx = ox + W / 2, cy = oy + H / 2, w = ann_w, h = ann_h, p = pad;
  // Without rotate_landscape the given rotation is ignored, so the box is upright whatever the
  // page's rotation.
  const int r = rotate_landscape ? rotation : 0;

  // These values index each placement table below, so every table must list its rows in this same
  // order.
  enum Loc { br, bc, bl, tr, tc, tl };
  Loc loc = br;
  if (location == "bottom-center")
    loc = bc;
  else if (location == "bottom-left")
    loc = bl;
  else if (location == "top-right")
    loc = tr;
  else if (location == "top-center")
    loc = tc;
  else if (location == "top-left")
    loc = tl;

  // Upright box: horizontal and vertical places.
  enum H3 { left, centre, right };
  enum V2 { bottom, top };
  // With a 612 by 792 page at origin 0, 0, a box of 100 by 20 and a pad of 18, right and bottom
  // give x from 494 to 594 and y from 18 to 38.
  auto upright = [&](H3 x, V2 y) {
    double x1 = x == left ? ox + p : x == centre ? cx - w / 2 : ox + W - p - w;
    double y1 = y == bottom ? oy + p : oy + H - p - h;
    return PdfRect{x1, y1, x1 + w, y1 + h};
  };
  // Sideways box (h wide, w tall): edge and height along it.
  enum Edge { left_edge, right_edge };
  enum Along { low, middle, high };
  // Width and height change places here: a label 100 wide and 20 high takes 20 across the page and
  // 100 up it. Low and high are measured along the vertical edge.
  auto sideways = [&](Edge e, Along a) {
    double x1 = e == left_edge ? ox + p : ox + W - p - h;
    double y1 = a == low ? oy + p : a == middle ? cy - w / 2 : oy + H - w - p;
    return PdfRect{x1, y1, x1 + h, y1 + w};
  };

  // The turned text reads down the page, so its lower side faces the left edge and its end faces
  // the bottom. Bottom-right is therefore the low end of the left edge: on a 792 by 612 page with
  // a 100 by 20 label and pad 18, x runs from 18 to 38 and y from 18 to 118.
  if (rotate_landscape && r == 0 && W > H) {
    static const std::pair<Edge, Along> table[] = {{left_edge, low},     {left_edge, middle},
                                                   {left_edge, high},    {right_edge, low},
                                                   {right_edge, middle}, {right_edge, high}};
    return sideways(table[loc].first, table[loc].second);
  }
  // Portrait and square pages come here, and so does every page when rotate_landscape is off.
  if (r == 0) {
    static const std::pair<H3, V2> table[] = {{right, bottom}, {centre, bottom}, {left, bottom},
                                              {right, top},    {centre, top},    {left, top}};
    return upright(table[loc].first, table[loc].second);
  }
  if (r == 90) {
    static const std::pair<Edge, Along> table[] = {{left_edge, high},    {left_edge, middle},
                                                   {left_edge, low},     {right_edge, high},
                                                   {right_edge, middle}, {right_edge, low}};
    return sideways(table[loc].first, table[loc].second);
  }
  if (r == 270) {
    static const std::pair<Edge, Along> table[] = {{right_edge, low},   {right_edge, middle},
                                                   {right_edge, high},  {left_edge, low},
                                                   {left_edge, middle}, {left_edge, high}};
    return sideways(table[loc].first, table[loc].second);
  }
  // Reached for 180 and for any rotation not handled above. On a page shown upside down, its own
  // top left corner appears at the bottom right, so both directions are swapped.
  static const std::pair<H3, V2> table[] = {{left, top},    {centre, top},    {right, top},
                                            {left, bottom}, {centre, bottom}, {right, bottom}};
  return upright(table[loc].first, table[loc].second);
}

// The libharu document serves only to look up font widths and is never saved. Without an error
// handler its calls report failure through their results, which are checked where they are used.
StampContext::StampContext(QPDF& pdf, DirectResources direct)
    : pdf_(pdf), direct_(direct), metrics_doc_(HPDF_New(nullptr, nullptr)) {
  if (!metrics_doc_) throw std::runtime_error("cannot load the standard font metrics");
}

StampContext::~StampContext() { HPDF_Free(static_cast<HPDF_Doc>(metrics_doc_)); }

// The returned pointer stays valid as long as the context lives, because inserting into a std::map
// does not move the entries already there.
const double* StampContext::char_widths(const std::string& base_font, bool win_ansi) {
  auto key = std::make_pair(base_font, win_ansi);
  auto found = widths_.find(key);
  if (found != widths_.end()) return found->second.data();
  // The name is tested before libharu sees it: a failed call there leaves an error in the document
  // that makes later calls fail too, even for good names.
  if (!is_latin_font(base_font)) throw std::invalid_argument("not a standard Latin font: " + base_font);
  HPDF_Doc doc = static_cast<HPDF_Doc>(metrics_doc_);
  HPDF_Font font = HPDF_GetFont(doc, base_font.c_str(), win_ansi ? "WinAnsiEncoding" : nullptr);
  if (!font) throw std::runtime_error("no metrics for the standard font " + base_font);
  // Code 0 keeps the width 0 it gets from this initialisation, as the loop starts at 1.
  std::array<double, 256> table{};
  for (int code = 1; code < 256; ++code) {
    HPDF_BYTE byte = static_cast<HPDF_BYTE>(code);
    table[code] = HPDF_Font_TextWidth(font, &byte, 1).width;
  }
  return widths_.emplace(key, table).first->second.data();
}

double StampContext::text_width(const EncodedText& text, const std::string& base_font, double size) {
  const double* table = char_widths(base_font, text.win_ansi);
  double units = 0;
  // The cast matters where char is signed: a code such as 0x85 would otherwise be a negative
  // index.
  for (char c : text.codes) units += table[static_cast<unsigned char>(c)];
  // Widths are in thousandths of the font size, so codes adding up to 2500 at size 10 measure 25
  // points.
  return units * size / 1000.0;
}

// Standard and WinAnsi use of one font are two objects, since the same code can mean different
// characters in them. Being indirect, each object can be named by many pages without being written
// again.
QPDFObjectHandle StampContext::font(const std::string& base_font, bool win_ansi) {
  auto key = std::make_pair(base_font, win_ansi);
  auto found = fonts_.find(key);
  if (found != fonts_.end()) return found->second;
  QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  dict.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + base_font));
  // Without /Encoding the font keeps its built-in encoding, which matches the metrics fetched with
  // a null encoding name in char_widths.
  if (win_ansi) dict.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  return fonts_.emplace(key, pdf_.makeIndirectObject(dict)).first->second;
}

QPDFObjectHandle StampContext::watermark_state() {
  // Made at the first watermark, so a report without one gets no such object.
  if (!watermark_state_.isInitialized()) {
    QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/ca", QPDFObjectHandle::newReal(0.22, 2));
    dict.replaceKey("/CA", QPDFObjectHandle::newReal(0.22, 2));
    watermark_state_ = pdf_.makeIndirectObject(dict);
  }
  return watermark_state_;
}

MediaBox StampContext::media_box(QPDFObjectHandle page) {
  const QPDFObjGen og = page.getObjGen();
  // Direct objects all have number 0 and cannot be told apart, so the remembered box is used only
  // for a page with a number of its own.
  if (og.getObj() != 0 && og == boxed_page_) return box_;
  // If this throws, the remembered box and page still belong together, because neither has been
  // changed yet.
  box_ = media_box_of(page);
  boxed_page_ = og;
  return box_;
}

StampContext::PageState& StampContext::page_state(QPDFObjectHandle page) {
  // The marks of a page come one after another, so only the latest page is remembered: a
  // page stamped again later starts again from the resources it holds then.
  QPDFObjGen og = page.getObjGen();
  // A page without an object number cannot be recognised again, so its state starts afresh on each
  // call, from the resources it holds by then.
  if (og.getObj() == 0 || og != current_page_) {
    current_page_ = og;
    current_ = PageState{};
  }
  return current_;
}

// The page's /Contents may be an array, a single stream or missing; afterwards it is a direct
// array with the new stream last.
void StampContext::append_content(QPDFObjectHandle page, const std::string& content, Reuse reuse) {
  QPDFObjectHandle stream;
  if (reuse == Reuse::shared) {
    // The whole operator text is the key, so two marks share a stream only when they agree byte
    // for byte, position included.
    auto found = shared_streams_.find(content);
    if (found == shared_streams_.end()) {
      found = shared_streams_.emplace(content, QPDFObjectHandle::newStream(&pdf_, content)).first;
    }
    stream = found->second;
  } else {
    stream = QPDFObjectHandle::newStream(&pdf_, content);
  }
  // Left uncompressed: a page's own mark is smaller than a filter would save, and shared
  // marks are few.
  QPDFObjectHandle contents = page.getKey("/Contents");
  // A direct array is extended in place. An indirect one may be held by another page, which would
  // then show this mark too, so its items are copied into a new direct array that later marks find
  // here.
  if (contents.isArray() && !contents.isIndirect()) {
    contents.appendItem(stream);
    return;
  }
  QPDFObjectHandle list = QPDFObjectHandle::newArray();
  if (contents.isArray()) {
    for (auto& item : contents.getArrayAsVector()) list.appendItem(item);
  } else if (contents.isStream()) {
    list.appendItem(contents);
  }
  list.appendItem(stream);
  page.replaceKey("/Contents", list);
}

// Copied pages often share one resource dictionary (or inherit it), and a stamp name set for
// one page must not change what the same name means on another. So the stamp names go into
// a copy of the page's dictionary (and of its font and graphics-state dictionaries). When the
// original was shared, pages that add the same names with the same objects share one copy
// too, so a long document keeps one resource dictionary, not one per page.
void StampContext::set_resource(QPDFObjectHandle page, const std::string& kind, const std::string& name,
                                QPDFObjectHandle object) {
  // The short way for a page with a direct dictionary of its own. A page whose resources are
  // inherited, indirect or missing goes on to the general way below.
  if (direct_ == DirectResources::owned_by_page) {
    QPDFObjectHandle own = page.getKey("/Resources");
    if (own.isDictionary() && !own.isIndirect()) {
      // The page's alone: only a group that other pages may hold (an indirect one) is copied.
      QPDFObjectHandle group = own.getKey(kind);
      // A group copied here becomes direct, so the next name of the same kind is written into it
      // without another copy.
      if (!group.isDictionary() || group.isIndirect()) {
        group = group.isDictionary() ? group.shallowCopy() : QPDFObjectHandle::newDictionary();
        own.replaceKey(kind, group);
      }
      group.replaceKey(name, object);
      return;
    }
  }
  PageState& state = page_state(page);
  // If the page no longer holds the dictionary set at its last stamp name, something else replaced
  // it. The work then starts again from the present resources, inherited ones included.
  if (!state.resources.isInitialized() || !page.getKey("/Resources").isSameObjectAs(state.resources)) {
    state.base = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    state.entries.clear();
  }
  // This and new_kind describe the state before the new entry, so both must be worked out before
  // it is stored below.
  const bool first_name = state.entries.empty();
  const bool new_kind = std::none_of(state.entries.begin(), state.entries.end(),
                                     [&](const auto& entry) { return entry.second.kind == kind; });
  state.entries[kind + name] = {kind, name, object};

  // A page's own (direct) dictionary is copied once, at its first stamp name; the names
  // after it go into that copy, which no other page holds.
  if (!state.base.isIndirect() && !first_name) {
    QPDFObjectHandle group = state.resources.getKey(kind);
    // A shallow copy of the resources still shares its groups with the original, so a group has to
    // be copied before the first name of its kind goes in. Later names of that kind can be written
    // straight into the copy.
    if (new_kind) {
      group = group.isDictionary() ? group.shallowCopy() : QPDFObjectHandle::newDictionary();
      state.resources.replaceKey(kind, group);
    }
    group.replaceKey(name, object);
    return;
  }

  // Starts from the original resources and adds every name recorded so far, not just the newest.
  // Each group is copied before it is changed, so the original stays as it was.
  auto build = [&] {
    QPDFObjectHandle resources =
        state.base.isDictionary() ? state.base.shallowCopy() : QPDFObjectHandle::newDictionary();
    for (const auto& entry : state.entries) {
      const StampEntry& e = entry.second;
      QPDFObjectHandle group = resources.getKey(e.kind);
      group = group.isDictionary() ? group.shallowCopy() : QPDFObjectHandle::newDictionary();
      group.replaceKey(e.name, e.object);
      resources.replaceKey(e.kind, group);
    }
    return resources;
  };
  QPDFObjectHandle resources;
  // The key joins the original's object number with each name and its object's number, for example
  // "12 0|/Font/WM_F=40 0". Stamp objects must therefore be indirect, as direct ones would all
  // read "0 0". A dictionary in this map may be held by several pages and must not be changed in
  // place; a further name leads to another key and another dictionary.
  if (state.base.isIndirect()) {
    std::string key = state.base.getObjGen().unparse(' ');
    for (const auto& entry : state.entries)
      key += "|" + entry.first + "=" + entry.second.object.getObjGen().unparse(' ');
    auto found = shared_resources_.find(key);
    if (found == shared_resources_.end())
      found = shared_resources_.emplace(key, pdf_.makeIndirectObject(build())).first;
    resources = found->second;
  } else {
    resources = build();
  }
  page.replaceKey("/Resources", resources);
  // Read back from the page so that the comparison at the next stamp name is made with what the
  // page really holds.
  state.resources = page.getKey("/Resources");
}

void _add_pg_num_bg(StampContext& context, QPDFObjectHandle page, const PdfRect& rect) {
  context.media_box(page);  // a malformed page fails here, before anything is added
  std::string content = "q\n1 1 1 rg\n1 1 1 RG\n" + f3(rect.x1) + " " + f3(rect.y1) + " " +
                        f3(rect.x2 - rect.x1) + " " + f3(rect.y2 - rect.y1) + " re\nf\nQ\n";
  // Pages with the same number box produce the same bytes, so they share one patch stream.
  context.append_content(page, content, StampContext::Reuse::shared);
}

void _add_pg_num_content(StampContext& context, QPDFObjectHandle page, std::string_view text,
                         const std::string& pdf_font_name, int font_size, const PdfRect& rect, int q_align) {
  // The result is not needed; the call makes a page without a readable media box fail before
  // anything is added to it.
  context.media_box(page);
  EncodedText codes = encode_standard(text);
  // Measuring comes before any change to the page, so an unknown font name throws while the page
  // is still untouched.
  const double tw = context.text_width(codes, pdf_font_name, font_size);
  // The text is taken to be 0.72 of the font size high when it is centred across the line.
  const double bw = rect.x2 - rect.x1, bh = rect.y2 - rect.y1, ch = 0.72 * font_size;
  std::string content = "q\n0 0 0 rg\nBT\n/BrdPktPgNum " + std::to_string(font_size) + " Tf\n";
  // The matrix turns the text a quarter clockwise, so it runs down the page and must start half
  // its width above the middle. For a box from 18, 18 to 38, 118, a width of 60 and size 10, it
  // starts at x 24.4 and y 98 and ends at y 38.
  if (bh > bw) {
    double tx = rect.x1 + (bw - ch) / 2;
    double ty = (rect.y1 + rect.y2) / 2 + tw / 2;
    content += "0 -1 1 0 " + f3(tx) + " " + f3(ty) + " Tm\n";
  } else {
    // Left and right alignment keep 2 points from the box's side, and any value other than 0 or 1
    // aligns right. In a box from x 494 to 594, a text 60 wide aligned right starts at 532.
    double x = q_align == 0 ? rect.x1 + 2 : q_align == 1 ? rect.x1 + (bw - tw) / 2 : rect.x2 - tw - 2;
    double y = rect.y1 + (bh - ch) / 2;
    content += f3(x) + " " + f3(y) + " Td\n";
  }
  content += literal(codes.codes) + "ET\nQ\n";
  context.append_content(page, content, StampContext::Reuse::page_only);
  // The resource name must equal the one in the Tf operator above, and the font must have the
  // encoding the text was converted to.
  context.set_resource(page, "/Font", "/BrdPktPgNum", context.font(pdf_font_name, codes.win_ansi));
}

namespace {

// A path written the Windows way (a drive letter, a "\\server\share" prefix or a
// backslash anywhere), as old sets and legacy files hold.
bool is_windows_form(std::string_view path) {
  // std::isalpha is undefined for negative values, hence the cast for bytes above 127.
  const bool drive_letter =
      path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
  return drive_letter || path.find('\\') != std::string_view::npos;
}

std::string shorten_windows_path(std::string_view path) {
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  // Drive: "X:" or a UNC "\\server\share" prefix.
  size_t drive = 0;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    drive = 2;
  } else if (path.size() >= 3 && is_sep(path[0]) && is_sep(path[1]) && !is_sep(path[2])) {
    // Only a server name followed by a share name counts as a prefix. For \\srv\docs\May\Q1.pdf
    // the prefix is \\srv\docs, and the result is \\srv\docs\..\Q1.pdf.
    size_t server_end = path.find_first_of("\\/", 2);
    if (server_end != std::string_view::npos && server_end + 1 < path.size() &&
        !is_sep(path[server_end + 1])) {
      size_t share_end = path.find_first_of("\\/", server_end + 1);
      drive = share_end == std::string_view::npos ? path.size() : share_end;
    }
  }
  size_t last_sep = path.find_last_of("\\/");
  // Without a separator after the prefix there is no folder to collapse, as in C:Q1.pdf or a bare
  // \\srv\docs.
  if (last_sep == std::string_view::npos || last_sep < drive) return std::string(path);
  std::string_view name = path.substr(last_sep + 1);
  std::string_view rest = path.substr(drive, last_sep + 1 - drive);
  // Only separators stand between prefix and name, so the file is already at the root: C:\Q1.pdf
  // stays whole.
  if (rest.find_first_not_of("\\/") == std::string_view::npos) return std::string(path);
  std::string shortened;
  shortened.reserve(drive + 4 + name.size());
  shortened.append(path.data(), drive);
  shortened.append("\\..\\");
  shortened.append(name.data(), name.size());
  return shortened;
}

// The same rule with this platform's separator: the root stands where the drive stands.
std::string shorten_posix_path(std::string_view path) {
  const size_t last_sep = path.rfind('/');
  if (last_sep == std::string_view::npos) return std::string(path);
  // A file directly under the root, even after several slashes, has no folder to collapse.
  if (path.substr(0, last_sep + 1).find_first_not_of('/') == std::string_view::npos) return std::string(path);
  return "/../" + std::string(path.substr(last_sep + 1));
}

}  // namespace

std::string _shorten_path(std::string_view path) {
  if (path.empty()) return std::string(path);
  // Both helpers rely on this test: with a separator at the end, the name they keep would be
  // empty.
  if (path.back() == '/' || path.back() == '\\') return std::string(path);
  return is_windows_form(path) ? shorten_windows_path(path) : shorten_posix_path(path);
}

void _add_footer_path(StampContext& context, QPDFObjectHandle page, std::string_view text,
                      const std::string& font_name, int font_size, const PdfRect& pg_rect) {
  // Read before the early return, so an unreadable media box is reported even when there is
  // nothing to write.
  const MediaBox box = context.media_box(page);
  if (text.empty() || is_sideways(pg_rect)) return;
  // The band keeps 12 points from the page's left edge and 6 from the number box. On a page 612
  // wide with the box from 494 to 594 it runs from 12 to 488. With the box from 18 to 118 nothing
  // is left there, so the band moves to the right side, from 124 to 606.
  double band_left = box.ox + 12, band_right = pg_rect.x1 - 6;
  if (band_right - band_left < 20) {
    band_left = pg_rect.x2 + 6;
    band_right = box.ox + box.width - 6;
    if (band_right - band_left < 20) return;
  }
  const double band = band_right - band_left;

  EncodedText codes = encode_standard(text);
  // Most paths fit; a long one is cut where its widths first pass the band, in one pass.
  size_t keep = codes.codes.size();
  if (keep > 4 && context.text_width(codes, font_name, font_size) > band) {
    const double* widths = context.char_widths(font_name, codes.win_ansi);
    // prefix[k] is the width of the first k codes, so trying a shorter text costs one lookup
    // instead of a new sum. At least four codes are kept, however narrow the band.
    std::vector<double> prefix(codes.codes.size() + 1, 0.0);
    for (size_t i = 0; i < codes.codes.size(); ++i) {
      prefix[i + 1] = prefix[i] + widths[static_cast<unsigned char>(codes.codes[i])];
    }
    while (keep > 4 && prefix[keep] * font_size / 1000.0 > band) --keep;
  } else {
    context.text_width(codes, font_name, font_size);  // an unknown font fails here too
  }
  if (keep < codes.codes.size()) {
    // The ellipsis replaces the last code kept, so the text ends up exactly keep codes long.
    codes.codes.resize(keep);
    codes.codes.back() = codes.win_ansi ? WIN_ANSI_ELLIPSIS : STANDARD_ELLIPSIS;
  }

  const double bh = pg_rect.y2 - pg_rect.y1;
  // The same formula as for an upright page number, so at equal font sizes both texts stand on one
  // baseline.
  const double y = pg_rect.y1 + (bh - 0.72 * font_size) / 2;
  std::string content = "q\n0.5 0.5 0.5 rg\nBT\n/BrdPktPth " + std::to_string(font_size) + " Tf\n" +
                        f3(band_left) + " " + f3(y) + " Td\n" + literal(codes.codes) + "ET\nQ\n";
  context.append_content(page, content, StampContext::Reuse::shared);
  context.set_resource(page, "/Font", "/BrdPktPth", context.font(font_name, codes.win_ansi));
}

void _add_watermark(StampContext& context, QPDFObjectHandle page, std::string_view text) {
  const MediaBox box = context.media_box(page);
  const double cx = box.ox + box.width / 2, cy = box.oy + box.height / 2;
  // A tenth of the shorter side in whole points, but at least 36: a 612 by 792 page gets 61, and
  // one 300 wide gets 36.
  const double fs = std::max(36.0, std::floor(0.1 * std::min(box.width, box.height)));
  EncodedText codes = encode_standard(text);
  // Half the text's width, estimated at 0.52 of the size per code instead of measured: 12 codes at
  // size 61 give 190.32. The text starts that far before the centre, and its baseline lies 0.15 of
  // the size below it.
  const double tw2 = (static_cast<double>(codes.codes.size()) * fs * 0.52) / 2;
  const double fh2 = 0.15 * fs;
  // The cm operator moves the origin to the page centre and turns the axes by 45 degrees, so the
  // Td offsets that follow are measured along the slanted line. The closing Q undoes this and the
  // opacity for whatever is appended later.
  std::string content = "q\n0.707107 0.707107 -0.707107 0.707107 " + f3(cx) + " " + f3(cy) +
                        " cm\n/WM_GS gs\n0.40 0.40 0.40 rg\nBT\n/WM_F " + fixed(fs, 0) + " Tf\n" + f3(-tw2) +
                        " " + f3(-fh2) + " Td\n" + literal(codes.codes) + "ET\nQ\n";
  context.append_content(page, content, StampContext::Reuse::shared);
  context.set_resource(page, "/Font", "/WM_F", context.font("Helvetica-Bold", codes.win_ansi));
  context.set_resource(page, "/ExtGState", "/WM_GS", context.watermark_state());
}

std::string _pdf_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    // "Q1 (draft)" becomes "Q1 \(draft\)". An unescaped parenthesis could end the string early or
    // leave it open, and a lone backslash would be read as the start of an escape.
    if (c == '\\' || c == '(' || c == ')') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

// The product's stamps, all on one document through its one context.
class ContextStamper final : public PageStamper {
 public:
  // The chosen mode lets set_resource write into a page's direct dictionaries without copying
  // them, so pages given to this stamper must meet the condition stated for owned_by_page.
  explicit ContextStamper(QPDF& output) : context_(output, StampContext::DirectResources::owned_by_page) {}

  std::optional<std::string> page_label(const std::string& format, long long current,
                                        long long total) override {
    return _pg_format_label(format, current, total);
  }
  PdfRect page_number_box(QPDFPageObjectHelper& page, const std::string& location, double width,
                          double height, double pad, bool rotate_landscape) override {
    QPDFObjectHandle object = page.getObjectHandle();
    // Takes the box through the context, so the patch, number and footer that follow on the same
    // page do not read it again.
    return _pg_rect(context_.media_box(object), rotate_landscape ? page_rotation(object) : 0, location, width,
                    height, pad, rotate_landscape);
  }
  void add_page_number_patch(QPDFPageObjectHelper& page, const PdfRect& box) override {
    _add_pg_num_bg(context_, page.getObjectHandle(), box);
  }
  void add_page_number(QPDFPageObjectHelper& page, const std::string& text, const std::string& base_font,
                       int font_size, const PdfRect& box, int q_align) override {
    _add_pg_num_content(context_, page.getObjectHandle(), text, base_font, font_size, box, q_align);
  }
  std::string shorten_path(const std::string& path) override { return _shorten_path(path); }
  void add_footer_path(QPDFPageObjectHelper& page, const std::string& text, const std::string& base_font,
                       int font_size, const PdfRect& box) override {
    _add_footer_path(context_, page.getObjectHandle(), text, base_font, font_size, box);
  }
  void add_watermark(QPDFPageObjectHelper& page, const std::string& text) override {
    _add_watermark(context_, page.getObjectHandle(), text);
  }

 private:
  StampContext context_;
};

}  // namespace

std::unique_ptr<PageStamper> make_page_stamper(QPDF& output) {
  return std::make_unique<ContextStamper>(output);
}

PageStampSeam page_stamp_seam() {
  PageStampSeam seam;
  // The seam holds the function, not a stamper. Each call makes a new context, which matters
  // because the cached fonts and streams belong to a single output document.
  seam.make_stamper = make_page_stamper;
  return seam;
}

}  // namespace quillmark::assembly
