// The readers of the older tool's files and of the Wine registry hive on any bytes: rows
// of valid UTF-8 whose cells together never exceed the input, and no failure but the
// documented ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/legacy_sets.h"
#include "platform/legacy_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t cells = 0;
  for (const auto& row : quillmark::library::read_csv_rows(bytes)) {
    for (const auto& cell : row) {
      cells += cell.size();
      quillmark::library::legacy_frequency(cell);
      const int font_size = quillmark::library::legacy_font_size(cell);
      if (font_size < 6) std::abort();
    }
  }
  // Each undecodable byte may become the three bytes of U+FFFD.
  if (cells > 3 * size) std::abort();
  quillmark::platform::registry_key_values(bytes,
                                           "Software\\VB and VBA Program Settings\\Tallowmere\\Settings");
  return 0;
}
