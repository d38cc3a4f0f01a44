/*
 * Lists installed fonts through fontconfig. A pattern holding only the family selects the
 * candidates, the object set names the properties to fetch, and a filter keeps single-face
 * TrueType files. Names and paths are copied out before the fontconfig objects are destroyed, so
 * the result stands on its own.
 */
#include "platform/fonts.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fontconfig/fontconfig.h>

namespace quillmark::platform {

namespace {

// Reads the values of a property by rising index until fontconfig reports no match; a missing
// property gives an empty list. The strings belong to the pattern, hence the copies.
std::vector<std::string> strings_of(FcPattern* pattern, const char* object) {
  std::vector<std::string> values;
  FcChar8* value = nullptr;
  for (int n = 0; FcPatternGetString(pattern, object, n, &value) == FcResultMatch; ++n) {
    values.emplace_back(reinterpret_cast<const char*>(value));
  }
  return values;
}

class FontconfigCatalog : public FontCatalog {
 public:
  std::vector<InstalledFont> truetype_fonts(const std::string& family) override {
    std::vector<InstalledFont> fonts;
    // One listing at a time: fontconfig builds its cache lazily on first use.
    std::lock_guard<std::mutex> lock(mutex_);
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FULLNAME, FC_FILE, FC_FONTFORMAT, FC_INDEX, nullptr);
    if (!pattern || !objects) {
      if (pattern) FcPatternDestroy(pattern);
      if (objects) FcObjectSetDestroy(objects);
      return fonts;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    for (int i = 0; set && i < set->nfont; ++i) {
      FcPattern* font = set->fonts[i];
      FcChar8* format = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(font, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
          std::strcmp(reinterpret_cast<const char*>(format), "TrueType") != 0) {
        continue;
      }
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) continue;
      // A non-zero index is a further face of a collection or a named instance of a variable font.
      // A font without an index is kept.
      if (FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
      std::filesystem::path path(reinterpret_cast<const char*>(file));
      std::string ext = path.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      // The first face of a collection has index 0 and passes the check above, so the extension
      // has to rule it out.
      if (ext == ".ttc") continue;
      fonts.push_back({strings_of(font, FC_FAMILY), strings_of(font, FC_STYLE), strings_of(font, FC_FULLNAME),
                       std::move(path)});
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    // fontconfig promises no order; sorting by path makes the answer repeatable.
    std::sort(fonts.begin(), fonts.end(),
              [](const InstalledFont& a, const InstalledFont& b) { return a.file < b.file; });
    return fonts;
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<FontCatalog> make_system_font_catalog() { return std::make_shared<FontconfigCatalog>(); }

}  // namespace quillmark::platform
