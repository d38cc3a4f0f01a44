// Text measured and cut in characters (Unicode code points), as the limits and counts of an
// analysis are, never in bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmark::analysis {

// Code points in UTF-8 text; a byte that does not start a valid sequence counts as one.
size_t char_count(std::string_view utf8);

// The first `n` characters, never cutting a sequence in two.
std::string first_chars(std::string_view utf8, size_t n);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Without surrounding white space (ASCII white space and U+00A0).
std::string trim(std::string_view text);

}  // namespace quillmark::analysis
