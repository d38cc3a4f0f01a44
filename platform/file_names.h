// The one rule that turns a user's text (a set name, a file-name label) into part of a
// file name that every file system takes.
#pragma once

#include <string>

namespace quillmark::platform {

// `text` without the characters < > : / \ | ? * " and U+0000 to U+001F, each run of white
// space (ASCII and Unicode blanks) one "_", cut to its first 50 characters (never inside
// a UTF-8 sequence). With `trim_after_removal` the text is trimmed after the removal, so
// that blanks uncovered by it do not become underscores at either end.
std::string safe_file_name_part(const std::string& text, bool trim_after_removal);

}  // namespace quillmark::platform
