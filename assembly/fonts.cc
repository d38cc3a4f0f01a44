/*
 * Settles which font a family and style are drawn with, and turns UTF-8 text into the one-byte
 * codes such fonts take. A request is tried against the built-in PDF fonts, then a process-wide
 * registry, then the installed fonts, whose file is test-loaded before its name is registered. The
 * name that comes out is later turned into a libharu font for a particular document, because a
 * loaded font belongs to one document only. The registry is shared between threads and is touched
 * only under its lock. The encoders share one UTF-8 decoder, so they agree on where each character
 * starts and ends.
 */
#include "assembly/fonts.h"

#include <algorithm>
#include <vector>

#include "platform/desktop.h"
#include "platform/fonts.h"
#include "platform/text.h"

namespace quillmark::assembly {

namespace {

// Keys hold the family in lower case, so look-ups must lower theirs first. Each of the six names
// gets four entries, one for every mix of bold and italic.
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
  // Built on first use, so it does not depend on the start-up order of other globals. The
  // reference leads to shared data, so hold the lock for as long as it is used.
  static std::map<std::string, RegisteredFont> fonts;
  return fonts;
}

// Candidate names of a style, best first.
std::vector<std::string> candidates(const std::string& family, bool bold, bool italic) {
  // A name's position is its rank in _find_font_file(), so reordering these changes which file
  // wins. The family must come in lower case, as the names it is compared with are lowered.
  if (bold && italic) return {family + " bold italic", family + " bold oblique", family + " bolditalic"};
  if (bold) return {family + " bold"};
  if (italic) return {family + " italic", family + " oblique"};
  return {family, family + " regular"};
}

// Every name the font goes by: its full names and each family with its own style.
std::vector<std::string> names_of(const platform::InstalledFont& font) {
  std::vector<std::string> names;
  for (const auto& full : font.full_names) names.push_back(platform::ascii_lower(full));
  // Families and styles are paired by index, and the loop stops at the shorter list, so an entry
  // without a partner is ignored.
  for (size_t i = 0; i < font.families.size() && i < font.styles.size(); ++i) {
    names.push_back(platform::ascii_lower(font.families[i] + " " + font.styles[i]));
  }
  return names;
}

bool family_matches(const platform::InstalledFont& font, const std::string& family_lower) {
  return std::any_of(font.families.begin(), font.families.end(),
                     [&](const std::string& f) { return platform::ascii_lower(f) == family_lower; });
}

// Loads the file into a scratch document: libharu reads and checks the whole font there,
// so a file it cannot use fails here, once, and not in the middle of a build. Returns
// libharu's name for the font, or "" with `error` set.
std::string try_register(const std::filesystem::path& file, std::string* error) {
  // Without an error handler, libharu keeps the error in the document, where it is read further
  // down.
  HPDF_Doc doc = HPDF_New(nullptr, nullptr);
  if (!doc) {
    *error = "out of memory";
    return "";
  }
  const char* name = HPDF_LoadTTFontFromFile(doc, file.c_str(), HPDF_TRUE);
  std::string result;
  if (name) {
    // The returned name lives in the scratch document, so it is copied before that document is
    // freed.
    result = name;
    // A file that loads but cannot be used with this encoding counts as a failure too, since
    // load_rl_font() asks for the same one.
    if (!HPDF_GetFont(doc, name, "WinAnsiEncoding")) result.clear();
  }
  if (result.empty()) {
    char code[64];
    // The codes have to be read before HPDF_Free(), which takes the error record away with the
    // document.
    std::snprintf(code, sizeof code, "libharu error 0x%04X (detail %u)",
                  static_cast<unsigned>(HPDF_GetError(doc)), static_cast<unsigned>(HPDF_GetErrorDetail(doc)));
    *error = code;
  }
  HPDF_Free(doc);
  return result;
}

// StandardEncoding's codes above ASCII, and the two ASCII codes it gives other glyphs
// (0x27 is quoteright, 0x60 quoteleft; quotesingle and grave live at 0xA9 and 0xC1).
const std::map<char32_t, unsigned char> STANDARD_CODES = {
    {0x2019, 0x27}, {0x2018, 0x60}, {0x00A1, 0xA1}, {0x00A2, 0xA2}, {0x00A3, 0xA3}, {0x2044, 0xA4},
    {0x00A5, 0xA5}, {0x0192, 0xA6}, {0x00A7, 0xA7}, {0x00A4, 0xA8}, {0x0027, 0xA9}, {0x201C, 0xAA},
    {0x00AB, 0xAB}, {0x2039, 0xAC}, {0x203A, 0xAD}, {0xFB01, 0xAE}, {0xFB02, 0xAF}, {0x2013, 0xB1},
    {0x2020, 0xB2}, {0x2021, 0xB3}, {0x00B7, 0xB4}, {0x00B6, 0xB6}, {0x2022, 0xB7}, {0x201A, 0xB8},
    {0x201E, 0xB9}, {0x201D, 0xBA}, {0x00BB, 0xBB}, {0x2026, 0xBC}, {0x2030, 0xBD}, {0x00BF, 0xBF},
    {0x0060, 0xC1}, {0x00B4, 0xC2}, {0x02C6, 0xC3}, {0x02DC, 0xC4}, {0x00AF, 0xC5}, {0x02D8, 0xC6},
    {0x02D9, 0xC7}, {0x00A8, 0xC8}, {0x02DA, 0xCA}, {0x00B8, 0xCB}, {0x02DD, 0xCD}, {0x02DB, 0xCE},
    {0x02C7, 0xCF}, {0x2014, 0xD0}, {0x00C6, 0xE1}, {0x00AA, 0xE3}, {0x0141, 0xE8}, {0x00D8, 0xE9},
    {0x0152, 0xEA}, {0x00BA, 0xEB}, {0x00E6, 0xF1}, {0x0131, 0xF5}, {0x0142, 0xF8}, {0x00F8, 0xF9},
    {0x0153, 0xFA}, {0x00DF, 0xFB},
};

// WinAnsiEncoding's codes 0x80-0x9F; 0xA0-0xFF are Latin-1's own.
const std::map<char32_t, unsigned char> WIN_ANSI_CODES = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

std::optional<unsigned char> standard_code(char32_t c) {
  // The two quote characters are left to the table: an ASCII apostrophe passed through as 0x27
  // would print as a curly quote, so it becomes 0xA9.
  if (c >= 0x20 && c <= 0x7E && c != 0x27 && c != 0x60) return static_cast<unsigned char>(c);
  auto found = STANDARD_CODES.find(c);
  if (found == STANDARD_CODES.end()) return std::nullopt;
  return found->second;
}

std::optional<unsigned char> win_ansi_code(char32_t c) {
  // An e acute (U+00E9) is its own code, 0xE9, while the euro sign (U+20AC) comes from the table
  // as 0x80. Control characters have no code here.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  auto found = WIN_ANSI_CODES.find(c);
  if (found == WIN_ANSI_CODES.end()) return std::nullopt;
  return found->second;
}

// The character that starts at byte `i`: its code point and its length in bytes. A byte
// that does not start a well-formed sequence stands for itself.
size_t utf8_char_at(std::string_view text, size_t i, char32_t* code) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 lie beyond U+10FFFF,
  // so they count as single bytes.
  size_t extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                 : lead >= 0xE0 && lead <= 0xEF ? 2
                 : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                : 0;
  char32_t c = extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
  // Makes sure the last byte of the sequence is inside the text before the loop reads it.
  bool ok = extra > 0 && i + extra < text.size();
  for (size_t k = 1; ok && k <= extra; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    ok = (next & 0xC0) == 0x80;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    c = (c << 6) | (next & 0x3F);
  }
  // Refuses values that a shorter sequence could hold, and the surrogates, which are not
  // characters. The four-byte test that follows also keeps to the Unicode limit.
  if (ok && extra == 2) ok = c >= 0x800 && (c < 0xD800 || c > 0xDFFF);
  if (ok && extra == 3) ok = c >= 0x10000 && c <= 0x10FFFF;
  *code = ok ? c : lead;
  return ok ? 1 + extra : 1;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  char32_t c = 0;
  // The step decodes the character at i a second time, just for its length. A stray byte such as
  // 0xE9 comes out as U+00E9, so lone Latin-1 letters keep their meaning.
  for (size_t i = 0; i < text.size(); i += utf8_char_at(text, i, &c)) {
    utf8_char_at(text, i, &c);
    out.push_back(c);
  }
  return out;
}

}  // namespace

EncodedText encode_standard(std::string_view utf8) {
  std::u32string chars = decode_utf8(utf8);
  EncodedText out;
  // One character that StandardEncoding lacks moves the whole text to WinAnsi, as the flag covers
  // all the codes. A curly apostrophe alone is 0x27, but next to an e acute it becomes 0x92. The
  // codes mean nothing without the flag. Empty text stays Standard.
  out.win_ansi =
      !std::all_of(chars.begin(), chars.end(), [](char32_t c) { return standard_code(c).has_value(); });
  out.codes.reserve(chars.size());
  for (char32_t c : chars) {
    std::optional<unsigned char> code = out.win_ansi ? win_ansi_code(c) : standard_code(c);
    // Each character gives exactly one code, known or not, so positions in the codes match
    // positions in the decoded text.
    out.codes.push_back(code ? static_cast<char>(*code) : '?');
  }
  return out;
}

// Entry k is the byte offset just past character k, in step with code k of the encoders: an "a"
// followed by an e acute gives 1 and 3. Text can be cut at these offsets without splitting a
// sequence.
std::vector<size_t> utf8_char_ends(std::string_view utf8) {
  std::vector<size_t> ends;
  ends.reserve(utf8.size());
  char32_t c = 0;
  for (size_t i = 0; i < utf8.size();) {
    i += utf8_char_at(utf8, i, &c);
    ends.push_back(i);
  }
  return ends;
}

std::string win_ansi_text(std::string_view utf8) {
  std::string codes;
  for (char32_t c : decode_utf8(utf8)) {
    std::optional<unsigned char> code = win_ansi_code(c);
    codes.push_back(code ? static_cast<char>(*code) : '?');
  }
  return codes;
}

const std::map<BuiltinKey, std::string> _RL_BUILTIN_MAP = builtin_map();

// Not recursive: _get_rl_font() holds it while it searches and test-loads, so nothing called from
// there may take it again.
std::mutex _font_reg_lock;

// Only spaces are removed and the case is kept: "Open Sans" in bold becomes "OpenSans-Bold". The
// result is the registry's key.
std::string registered_font_name(std::string_view family, bool bold, bool italic) {
  std::string name;
  for (char c : family) {
    if (c != ' ') name.push_back(c);
  }
  if (bold && italic) return name + "-BoldItalic";
  if (bold) return name + "-Bold";
  if (italic) return name + "-Italic";
  return name;
}

std::optional<std::filesystem::path> _find_font_file(platform::FontCatalog& fonts, std::string_view family,
                                                     bool bold, bool italic) {
  std::string name = platform::trim(family);
  if (name.empty()) return std::nullopt;
  std::string family_lower = platform::ascii_lower(name);
  std::vector<std::string> wanted = candidates(family_lower, bold, italic);
  std::optional<std::filesystem::path> best;
  // Starts one past the worst rank, so the first usable match is taken. After that only a strictly
  // better rank replaces it, and on a tie the font listed earlier stays.
  size_t best_rank = wanted.size();
  for (const auto& font : fonts.truetype_fonts(name)) {
    // A full name alone is not enough. For a family given as "Arial Bold", a font called that but
    // belonging only to the family "Arial" is passed over.
    if (!family_matches(font, family_lower)) continue;
    for (const auto& font_name : names_of(font)) {
      auto found = std::find(wanted.begin(), wanted.end(), font_name);
      if (found == wanted.end()) continue;
      size_t rank = static_cast<size_t>(found - wanted.begin());
      std::error_code ec;
      // With an error code the file test does not throw, so a listed font whose file is gone or
      // unreadable is skipped.
      if (rank < best_rank && std::filesystem::is_regular_file(font.file, ec)) {
        best = font.file;
        best_rank = rank;
      }
    }
  }
  return best;
}

std::string _get_rl_font(platform::FontCatalog& catalog, std::string_view family_in, bool bold, bool italic) {
  std::string family = platform::trim(family_in);
  // A blank family means Arial, which the built-in map answers with Helvetica, so no font file is
  // searched for.
  if (family.empty()) family = "Arial";
  auto builtin = _RL_BUILTIN_MAP.find({platform::ascii_lower(family), bold, italic});
  if (builtin != _RL_BUILTIN_MAP.end()) return builtin->second;

  std::string name = registered_font_name(family, bold, italic);
  {
    // Held through the search and the test load, so two threads asking for the same new font do
    // not both do that work.
    std::lock_guard<std::mutex> lock(_font_reg_lock);
    auto& fonts = registered_fonts();
    if (fonts.count(name)) return name;
    if (auto file = _find_font_file(catalog, family, bold, italic)) {
      std::string error;
      std::string hpdf_name = try_register(*file, &error);
      if (!hpdf_name.empty()) {
        fonts[name] = {*file, hpdf_name};
        return name;
      }
      // A failure is logged but not remembered, so the next request for this font searches and
      // loads again.
      platform::diagnostic("warn", "TTFont register '" + name + "': " + error);
    }
  }
  // Reached when no file is found or the one found does not load. The caller gets a usable name
  // either way, though italic is not carried over.
  return bold ? "Helvetica-Bold" : "Helvetica";
}

std::optional<std::filesystem::path> registered_font_file(const std::string& name) {
  std::lock_guard<std::mutex> lock(_font_reg_lock);
  auto found = registered_fonts().find(name);
  // Also the answer for built-in and fallback names, which have no file behind them.
  if (found == registered_fonts().end()) return std::nullopt;
  return found->second.file;
}

HPDF_Font load_rl_font(HPDF_Doc doc, const std::string& name) {
  // The entry is copied out so that the lock is free again before the font file is read.
  std::optional<RegisteredFont> registered;
  {
    std::lock_guard<std::mutex> lock(_font_reg_lock);
    auto found = registered_fonts().find(name);
    if (found != registered_fonts().end()) registered = found->second;
  }
  // A name that was never registered is passed to libharu as it is, which suits the built-in
  // fonts.
  if (!registered) return HPDF_GetFont(doc, name.c_str(), "WinAnsiEncoding");
  const char* loaded = HPDF_LoadTTFontFromFile(doc, registered->file.c_str(), HPDF_TRUE);
  if (!loaded) {
    // Already loaded into this document: libharu keeps one definition per font name.
    if (HPDF_GetError(doc) != HPDF_FONT_EXISTS) return nullptr;
    // The error would otherwise stay on the document and look like a failure to later checks. The
    // name kept at registration then finds the font already loaded.
    HPDF_ResetError(doc);
    loaded = registered->hpdf_name.c_str();
  }
  return HPDF_GetFont(doc, loaded, "WinAnsiEncoding");
}

std::optional<ChosenFont> _show_choosefont(platform::Desktop& desktop, std::string_view family, int size_pt,
                                           bool bold, bool italic) {
  platform::FontRequest initial;
  initial.family = platform::trim(family).empty() ? "Arial" : std::string(family);
  initial.size = size_pt;
  initial.bold = bold;
  initial.italic = italic;
  platform::FontResult result = desktop.choose_font(initial);
  switch (result.outcome) {
    case platform::DialogOutcome::chosen: break;
    // Closing the dialog without a choice is a normal outcome and gives no value; only a dialog
    // that cannot run or breaks raises an exception.
    case platform::DialogOutcome::cancelled: return std::nullopt;
    case platform::DialogOutcome::unavailable:
      throw FontDialogUnavailable("The font dialog is not available on this server" +
                                  (result.error.empty() ? std::string(".") : ": " + result.error));
    case platform::DialogOutcome::failed:
      throw FontDialogUnavailable("The font dialog failed: " + result.error);
  }
  // Sizes below 6 points are raised to 6, so a choice of 4 comes back as 6.
  return ChosenFont{result.font.family, std::max(6, result.font.size), result.font.bold, result.font.italic};
}

}  // namespace quillmark::assembly
