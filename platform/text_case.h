// Letter case of user text (set names, paths compared the way Windows compares them).
#pragma once

#include <string>

namespace quillmark::platform {

// The UTF-8 text in lower case by the Unicode default rules, independent of the
// system's locale ("FINANCE" and "Finance" give the same, so do "ÄRZTE" and "Ärzte").
// Bytes that are not valid UTF-8 become U+FFFD.
std::string lower_text(const std::string& utf8);

}  // namespace quillmark::platform
