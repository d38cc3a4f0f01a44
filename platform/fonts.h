// The installed fonts of this machine, as the font registry of the desktop knows them.
//
// Callers compare names themselves: the catalogue lists what is installed and never offers
// a substitute for a family that is missing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmark::platform {

// One installed TrueType font file. The name lists hold every language's form; `families`
// and `styles` run in parallel (the n-th style belongs to the n-th family name).
struct InstalledFont {
  std::vector<std::string> families;
  std::vector<std::string> styles;
  std::vector<std::string> full_names;  // "DejaVu Sans Bold Oblique"
  std::filesystem::path file;
};

class FontCatalog {
 public:
  virtual ~FontCatalog() = default;
  // The installed TrueType files (no collections) that the system considers to be of
  // `family`. The system's match is loose (it may ignore case and blanks), so the answer
  // can hold more than the exact family; it is sorted by file path. Thread-safe.
  virtual std::vector<InstalledFont> truetype_fonts(const std::string& family) = 0;
};

// The catalogue of this system (fontconfig on Linux).
std::shared_ptr<FontCatalog> make_system_font_catalog();

}  // namespace quillmark::platform
