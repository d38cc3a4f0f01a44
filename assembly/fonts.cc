#include "assembly/fonts.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <vector>

#include "platform/desktop.h"
#include "platform/fonts.h"

namespace quillmark::assembly {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return "";
  size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

std::map<BuiltinKey, std::string> builtin_map() {
  struct Family {
    std::vector<std::string> names;
    std::string regular, bold, italic, bold_italic;
  };
  const Family families[] = {
      {{"helvetica", "arial"}, "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
      {{"times new roman", "times"}, "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
      {{"courier new", "courier"}, "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"},
  };
  std::map<BuiltinKey, std::string> map;
  for (const auto& family : families) {
    for (const auto& name : family.names) {
      map[{name, false, false}] = family.regular;
      map[{name, true, false}] = family.bold;
      map[{name, false, true}] = family.italic;
      map[{name, true, true}] = family.bold_italic;
    }
  }
  return map;
}

struct RegisteredFont {
  std::filesystem::path file;
  std::string hpdf_name;  // the name libharu gives the font loaded from `file`
};

// Registered name → file; grows for the life of the process. Guarded by _font_reg_lock.
std::map<std::string, RegisteredFont>& registered_fonts() {
  static std::map<std::string, RegisteredFont> fonts;
  return fonts;
}

// Candidate names of a style, best first.
std::vector<std::string> candidates(const std::string& family, bool bold, bool italic) {
  if (bold && italic) return {family + " bold italic", family + " bold oblique", family + " bolditalic"};
  if (bold) return {family + " bold"};
  if (italic) return {family + " italic", family + " oblique"};
  return {family, family + " regular"};
}

// Every name the font goes by: its full names and each family with its own style.
std::vector<std::string> names_of(const platform::InstalledFont& font) {
  std::vector<std::string> names;
  for (const auto& full : font.full_names) names.push_back(lower(full));
  for (size_t i = 0; i < font.families.size() && i < font.styles.size(); ++i) {
    names.push_back(lower(font.families[i] + " " + font.styles[i]));
  }
  return names;
}

bool family_matches(const platform::InstalledFont& font, const std::string& family_lower) {
  return std::any_of(font.families.begin(), font.families.end(),
                     [&](const std::string& f) { return lower(f) == family_lower; });
}

// Loads the file into a scratch document: libharu reads and checks the whole font there,
// so a file it cannot use fails here, once, and not in the middle of a build. Returns
// libharu's name for the font, or "" with `error` set.
std::string try_register(const std::filesystem::path& file, std::string* error) {
  HPDF_Doc doc = HPDF_New(nullptr, nullptr);
  if (!doc) {
    *error = "out of memory";
    return "";
  }
  const char* name = HPDF_LoadTTFontFromFile(doc, file.c_str(), HPDF_TRUE);
  std::string result;
  if (name) {
    result = name;
    if (!HPDF_GetFont(doc, name, "WinAnsiEncoding")) result.clear();
  }
  if (result.empty()) {
    char code[64];
    std::snprintf(code, sizeof code, "libharu error 0x%04X (detail %u)",
                  static_cast<unsigned>(HPDF_GetError(doc)), static_cast<unsigned>(HPDF_GetErrorDetail(doc)));
    *error = code;
  }
  HPDF_Free(doc);
  return result;
}

}  // namespace

const std::map<BuiltinKey, std::string> _RL_BUILTIN_MAP = builtin_map();

std::mutex _font_reg_lock;

std::string _registered_font_name(std::string_view family, bool bold, bool italic) {
  std::string name;
  for (char c : family) {
    if (c != ' ') name.push_back(c);
  }
  if (bold && italic) return name + "-BoldItalic";
  if (bold) return name + "-Bold";
  if (italic) return name + "-Italic";
  return name;
}

std::optional<std::filesystem::path> _find_font_file(std::string_view family, bool bold, bool italic) {
  std::string name = trimmed(family);
  if (name.empty()) return std::nullopt;
  std::string family_lower = lower(name);
  std::vector<std::string> wanted = candidates(family_lower, bold, italic);
  std::optional<std::filesystem::path> best;
  size_t best_rank = wanted.size();
  for (const auto& font : platform::font_catalog().truetype_fonts(name)) {
    if (!family_matches(font, family_lower)) continue;
    for (const auto& font_name : names_of(font)) {
      auto found = std::find(wanted.begin(), wanted.end(), font_name);
      if (found == wanted.end()) continue;
      size_t rank = static_cast<size_t>(found - wanted.begin());
      std::error_code ec;
      if (rank < best_rank && std::filesystem::is_regular_file(font.file, ec)) {
        best = font.file;
        best_rank = rank;
      }
    }
  }
  return best;
}

std::string _get_rl_font(std::string_view family_in, bool bold, bool italic) {
  std::string family = trimmed(family_in);
  if (family.empty()) family = "Arial";
  auto builtin = _RL_BUILTIN_MAP.find({lower(family), bold, italic});
  if (builtin != _RL_BUILTIN_MAP.end()) return builtin->second;

  std::string name = _registered_font_name(family, bold, italic);
  {
    std::lock_guard<std::mutex> lock(_font_reg_lock);
    auto& fonts = registered_fonts();
    if (fonts.count(name)) return name;
    if (auto file = _find_font_file(family, bold, italic)) {
      std::string error;
      std::string hpdf_name = try_register(*file, &error);
      if (!hpdf_name.empty()) {
        fonts[name] = {*file, hpdf_name};
        return name;
      }
      std::cout << "[warn] TTFont register '" << name << "': " << error << std::endl;
    }
  }
  return bold ? "Helvetica-Bold" : "Helvetica";
}

std::optional<std::filesystem::path> _registered_font_file(const std::string& name) {
  std::lock_guard<std::mutex> lock(_font_reg_lock);
  auto found = registered_fonts().find(name);
  if (found == registered_fonts().end()) return std::nullopt;
  return found->second.file;
}

HPDF_Font _load_rl_font(HPDF_Doc doc, const std::string& name) {
  std::optional<RegisteredFont> registered;
  {
    std::lock_guard<std::mutex> lock(_font_reg_lock);
    auto found = registered_fonts().find(name);
    if (found != registered_fonts().end()) registered = found->second;
  }
  if (!registered) return HPDF_GetFont(doc, name.c_str(), nullptr);
  const char* loaded = HPDF_LoadTTFontFromFile(doc, registered->file.c_str(), HPDF_TRUE);
  if (!loaded) {
    // Already loaded into this document: libharu keeps one definition per font name.
    if (HPDF_GetError(doc) != HPDF_FONT_EXISTS) return nullptr;
    HPDF_ResetError(doc);
    loaded = registered->hpdf_name.c_str();
  }
  return HPDF_GetFont(doc, loaded, "WinAnsiEncoding");
}

std::optional<ChosenFont> _show_choosefont(std::string_view family, int size_pt, bool bold, bool italic) {
  platform::FontRequest initial;
  initial.family = trimmed(family).empty() ? "Arial" : std::string(family);
  initial.size = size_pt;
  initial.bold = bold;
  initial.italic = italic;
  platform::FontResult result = platform::desktop().choose_font(initial);
  if (result.outcome != platform::DialogOutcome::chosen) {
    if (result.outcome == platform::DialogOutcome::unavailable) {
      std::cout << "[warn] font dialog not available" << (result.error.empty() ? "" : ": " + result.error) << std::endl;
    } else if (result.outcome == platform::DialogOutcome::failed) {
      std::cout << "[warn] font dialog failed: " << result.error << std::endl;
    }
    return std::nullopt;
  }
  return ChosenFont{result.font.family, std::max(6, result.font.size), result.font.bold, result.font.italic};
}

}  // namespace quillmark::assembly
