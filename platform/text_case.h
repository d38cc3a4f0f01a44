// Letter case of user text (set names, paths compared the way Windows compares them).
#pragma once

#include <string>
#include <string_view>

namespace quillmark::platform {

// The UTF-8 text in lower case by the Unicode default rules, independent of the
// system's locale ("FINANCE" and "Finance" give the same, so do "ÄRZTE" and "Ärzte").
// Bytes that are not valid UTF-8 become U+FFFD.
std::string lower_text(const std::string& utf8);

// The bytes as UTF-8 text: every undecodable sequence becomes U+FFFD, and a leading byte
// order mark is dropped.
std::string decoded_utf8(const std::string& bytes);

// `utf8` with every character that is neither a letter nor a digit (in any script), nor
// one of `also_kept` (ASCII), nor, with `keep_white_space`, white space, replaced by
// `replacement` ("" removes it). Undecodable bytes count as such characters.
std::string keep_word_characters(const std::string& utf8, std::string_view also_kept, bool keep_white_space,
                                 std::string_view replacement);

}  // namespace quillmark::platform
