// The page-selection grammar on any text: it either refuses with PageSelectionError or
// returns ascending, distinct, in-range page indices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assembly/page_selection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes choose the page count (0 to 1023), the rest is the selection.
  if (size < 2) return 0;
  int page_count = ((data[0] << 8) | data[1]) & 0x03ff;
  std::string selection(reinterpret_cast<const char*>(data) + 2, size - 2);
  try {
    auto pages = quillmark::assembly::_parse_page_selection(selection, page_count);
    for (size_t i = 0; i < pages.size(); ++i) {
      if (pages[i] < 0 || pages[i] >= page_count) std::abort();
      if (i > 0 && pages[i] <= pages[i - 1]) std::abort();
    }
  } catch (const quillmark::assembly::PageSelectionError&) {
  }
  return 0;
}
