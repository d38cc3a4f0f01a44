#include "platform/text_case.h"

#include <unicode/locid.h>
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

}  // namespace quillmark::platform
