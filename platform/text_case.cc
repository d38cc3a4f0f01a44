/*
 * Lower-cases, decodes and filters UTF-8 text by way of ICU's UTF-16 strings. Lower-casing and
 * decoding skip that conversion for pure ASCII text. Invalid bytes become U+FFFD on the way to
 * UTF-16, so the filter sees them as characters that are neither letters nor digits.
 */
#include "platform/text_case.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace quillmark::platform {

std::string lower_text(const std::string& utf8) {
  // A plain ASCII text needs no tables; most names and paths are.
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out = utf8;
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(utf8).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string decoded_utf8(const std::string& bytes) {
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) return std::string(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUTF8String(out);
  return out;
}

std::string keep_word_characters(const std::string& utf8, std::string_view also_kept, bool keep_white_space,
                                 std::string_view replacement) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  icu::UnicodeString out;
  for (int32_t i = 0; i < text.length();) {
    // char32At joins a surrogate pair into one code point and U16_LENGTH steps over both units, so
    // a letter above U+FFFF is tested whole.
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    // The check c < 0x80 must precede the cast, which keeps only the low byte: U+202C would
    // otherwise pass for a comma (0x2C).
    const bool kept = u_isalnum(c) ||
                      (c < 0x80 && also_kept.find(static_cast<char>(c)) != std::string_view::npos) ||
                      (keep_white_space && u_isUWhiteSpace(c));
    if (kept) {
      out.append(c);
    } else {
      out.append(icu::UnicodeString::fromUTF8(
          icu::StringPiece(replacement.data(), static_cast<int32_t>(replacement.size()))));
    }
  }
  std::string result;
  out.toUTF8String(result);
  return result;
}

}  // namespace quillmark::platform
