/*
 * Walks UTF-8 text one sequence at a time to count, cut and repair it, and trims white space at
 * both ends. Counting, cutting and repair rest on one validity check, so they agree on where a
 * character ends; a byte that fails it is taken alone, which keeps each walk moving forward.
 */
#include "analysis/text_chars.h"

namespace quillmark::analysis {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when there is none (overlong forms,
// surrogates and values beyond U+10FFFF are not valid).
size_t sequence_length(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, so they fall to 0 along with the stray
  // continuation bytes 0x80 to 0xBF.
  size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (len == 0 || lead > 0xF4 || at + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  unsigned char second = byte(at + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second > 0x9F) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;  // beyond U+10FFFF
  return len;
}

size_t step(std::string_view s, size_t at) {
  size_t len = sequence_length(s, at);
  return len == 0 ? 1 : len;
}

bool is_space_at(std::string_view s, size_t at, size_t* width) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    *width = 1;
    return true;
  }
  if (c == 0xC2 && at + 1 < s.size() && static_cast<unsigned char>(s[at + 1]) == 0xA0) {
    *width = 2;
    return true;
  }
  return false;
}

}  // namespace

size_t char_count(std::string_view utf8) {
  size_t count = 0;
  for (size_t at = 0; at < utf8.size(); at += step(utf8, at)) ++count;
  return count;
}

std::string first_chars(std::string_view utf8, size_t n) {
  size_t at = 0;
  for (size_t count = 0; count < n && at < utf8.size(); ++count) at += step(utf8, at);
  return std::string(utf8.substr(0, at));
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    size_t len = sequence_length(bytes, at);
    if (len == 0) {
      // Each bad byte gets its own U+FFFD: a text ending in a cut-off E2 82 gains two.
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(bytes.substr(at, len));
      at += len;
    }
  }
  return out;
}

std::string trim(std::string_view text) {
  size_t begin = 0, width = 0;
  while (begin < text.size() && is_space_at(text, begin, &width)) begin += width;
  size_t end = text.size();
  while (end > begin) {
    // Going backwards, the last byte is tried as ASCII white space first, then the last two as
    // U+00A0. The width test is needed because a space followed by x also matches at end - 2, with
    // width 1.
    if (is_space_at(text, end - 1, &width)) {
      end -= 1;
    } else if (end - begin >= 2 && is_space_at(text, end - 2, &width) && width == 2) {
      end -= 2;
    } else {
      break;
    }
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace quillmark::analysis
