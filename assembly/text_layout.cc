#include "assembly/text_layout.h"

#include <array>
#include <map>
#include <memory>

#include <hpdf.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "assembly/fonts.h"

namespace quillmark::assembly {

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // "…"

void ignore_hpdf_error(HPDF_STATUS, HPDF_STATUS, void*) {}

// Per-thread metrics: one scratch libharu document and the width table of each font used.
class WidthTables {
 public:
  WidthTables() : doc_(HPDF_New(ignore_hpdf_error, nullptr), &HPDF_Free) {}

  const std::array<double, 256>& table(const std::string& font_name) {
    auto found = tables_.find(font_name);
    if (found != tables_.end()) return found->second;
    std::array<double, 256> widths{};
    HPDF_Font font = doc_ ? load_rl_font(doc_.get(), font_name) : nullptr;
    if (!font && doc_) {
      HPDF_ResetError(doc_.get());
      font = HPDF_GetFont(doc_.get(), "Helvetica", "WinAnsiEncoding");
    }
    for (int code = 1; font && code < 256; ++code) {
      HPDF_BYTE byte = static_cast<HPDF_BYTE>(code);
      widths[static_cast<size_t>(code)] = HPDF_Font_TextWidth(font, &byte, 1).width;
    }
    return tables_.emplace(font_name, widths).first->second;
  }

 private:
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, decltype(&HPDF_Free)> doc_;
  std::map<std::string, std::array<double, 256>> tables_;
};

const std::array<double, 256>& widths_of(const std::string& font) {
  thread_local WidthTables tables;
  return tables.table(font);
}

// Widths are in thousandths of the font size: 1500 units at size 12 are 18 points. The cast keeps
// codes above 127 from becoming negative indexes.
double codes_width(std::string_view codes, const std::array<double, 256>& widths, double size) {
  double units = 0;
  for (char c : codes) units += widths[static_cast<unsigned char>(c)];
  return units * size / 1000.0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string win_ansi_codes(std::string_view text) { return win_ansi_text(text); }

double text_width(std::string_view text, const std::string& font, double size) {
  return codes_width(win_ansi_text(text), widths_of(font), size);
}

std::string _fit_text(std::string_view text, const std::string& font, double size, double max_width) {
  const auto& widths = widths_of(font);
  const std::string codes = win_ansi_text(text);
  if (codes_width(codes, widths, size) <= max_width) return std::string(text);
  const std::vector<size_t> ends = utf8_char_ends(text);
  const double ellipsis = codes_width(win_ansi_text(ELLIPSIS), widths, size);
  // One code per character, and widths add up code by code: the longest prefix that fits
  // with the ellipsis is found in one pass.
  size_t keep = 0;
  double width = ellipsis;
  while (keep < codes.size()) {
    width += widths[static_cast<unsigned char>(codes[keep])] * size / 1000.0;
    if (width > max_width + 1e-9) break;
    ++keep;
  }
  std::string out(text.substr(0, keep == 0 ? 0 : ends[keep - 1]));
  out += ELLIPSIS;
  return out;
}

std::vector<std::string> _wrap_text(std::string_view text, const std::string& font, double size,
                                    double max_width) {
  const auto& widths = widths_of(font);
  const double space = widths[' '] * size / 1000.0;
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string line;
    double line_width = 0;
    bool any_word = false;
    size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && is_blank(part[i])) ++i;
      if (i == part.size()) break;
      size_t word_end = i;
      while (word_end < part.size() && !is_blank(part[word_end])) ++word_end;
      std::string_view word = part.substr(i, word_end - i);
      const double word_width = codes_width(win_ansi_text(word), widths, size);
      if (line.empty() && !any_word) {
        line = word;
        line_width = word_width;
      } else if (line_width + space + word_width <= max_width) {
        line += ' ';
        line += word;
        line_width += space + word_width;
      } else {
        lines.push_back(std::move(line));
        line = word;
        line_width = word_width;
      }
      any_word = true;
      i = word_end;
    }
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string upper_text(std::string_view text) {
  std::string out;
  // The root locale makes the result independent of the machine's language. Full case mapping can
  // lengthen text: "ß" becomes "SS".
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string title_case(std::string_view text) {
  icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString cased;
  bool after_letter = false;
  for (int32_t i = 0; i < source.length();) {
    UChar32 c = source.char32At(i);
    i += U16_LENGTH(c);
    const bool letter = u_isalpha(c);
    // Any non-letter restarts the capitals: "o'neil" becomes "O'Neil".
    cased.append(letter ? (after_letter ? u_tolower(c) : u_toupper(c)) : c);
    after_letter = letter;
  }
  std::string out;
  cased.toUTF8String(out);
  return out;
}

}  // namespace quillmark::assembly
