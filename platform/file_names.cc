/*
 * Cleans a text for use in a file name in a fixed order: forbidden characters go first, then the
 * optional trim, then white space is folded into underscores and the result cut. The cut comes
 * last, so a run of blanks counts as one character towards the 50.
 */
#include "platform/file_names.h"

#include <string_view>

#include "platform/text.h"

namespace quillmark::platform {

namespace {

bool removed(unsigned char c) {
  return c < 0x20 || std::string_view("<>:/\\|?*\"").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string without_removed(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (!removed(c)) out.push_back(static_cast<char>(c));
  }
  return out;
}

// The length of the white-space character at `at` (ASCII blanks and the Unicode spaces),
// or 0.
size_t space_at(const std::string& text, size_t at) {
  static const std::string_view unicode_spaces[] = {
      "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
      "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\u0085"};
  const unsigned char c = static_cast<unsigned char>(text[at]);
  // Tab to carriage return lie below 0x20, so safe_file_name_part has already dropped them: "a\tb"
  // becomes "ab", not "a_b".
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  const std::string_view rest(text.data() + at, text.size() - at);
  for (std::string_view space : unicode_spaces) {
    if (rest.starts_with(space)) return space.size();
  }
  return 0;
}

std::string underscored_and_cut(const std::string& text) {
  std::string out;
  bool in_space = false;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = space_at(text, i)) {
      if (!in_space) out.push_back('_');
      in_space = true;
      i += n;
    } else {
      out.push_back(text[i++]);
      in_space = false;
    }
  }
  // The first 50 characters, not bytes: never cut a UTF-8 sequence.
  size_t characters = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted. The post-increment makes the 51st character's
    // first byte stop the loop, and cutting there keeps 50 whole characters.
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80 && characters++ == 50) return out.substr(0, i);
  }
  return out;
}

}  // namespace

std::string safe_file_name_part(const std::string& text, bool trim_after_removal) {
  const std::string kept = without_removed(text);
  // For "? Q1" the removal leaves " Q1", which gives "Q1" when trimmed and "_Q1" when not.
  return underscored_and_cut(trim_after_removal ? trim(kept) : kept);
}

}  // namespace quillmark::platform
