// Fonts of a report: the standard Type 1 fonts chosen by display name, and the installed
// TrueType families that title lines may name.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <hpdf.h>

#include "platform/desktop.h"
#include "platform/fonts.h"

namespace quillmark::assembly {

// A row of the standard font table: the resource alias in the report's form resources and
// the standard base font name.
struct StandardFont {
  std::string alias;
  std::string base_font;
};

// Display name (the `pg_font` option, a title's `font`) → alias and base font.
inline const std::map<std::string, StandardFont, std::less<>> FONTS = {
    {"Helvetica", {"Helv", "Helvetica"}},     {"Helvetica Bold", {"HeBo", "Helvetica-Bold"}},
    {"Times Roman", {"TiRo", "Times-Roman"}}, {"Times Bold", {"TiBo", "Times-Bold"}},
    {"Courier", {"Cour", "Courier"}},         {"Courier Bold", {"CoBo", "Courier-Bold"}},
};

// Display name → display name of its bold form.
inline const std::map<std::string, std::string, std::less<>> _BOLD_VARIANT = {
    {"Helvetica", "Helvetica Bold"}, {"Helvetica Bold", "Helvetica Bold"}, {"Times Roman", "Times Bold"},
    {"Times Bold", "Times Bold"},    {"Courier", "Courier Bold"},          {"Courier Bold", "Courier Bold"},
};

// Display name → base font of a plain-text title line.
inline const std::map<std::string, std::string, std::less<>> TITLE_FONT_MAP = {
    {"Helvetica", "Helvetica"},     {"Helvetica Bold", "Helvetica-Bold"},
    {"Times Roman", "Times-Roman"}, {"Times Bold", "Times-Bold"},
    {"Courier", "Courier"},         {"Courier Bold", "Courier-Bold"},
};

// (family lower-cased, bold, italic) → standard font, for the common families that the
// standard fonts stand in for.
using BuiltinKey = std::tuple<std::string, bool, bool>;
extern const std::map<BuiltinKey, std::string> _RL_BUILTIN_MAP;

// The drawing font name for a title line: a standard font for the common families, else the
// family registered from its installed TrueType file (see load_rl_font), else Helvetica-Bold
// for a bold request and Helvetica otherwise. `fonts` is the Env's catalogue. Thread-safe;
// a family that is found is registered once per process, one that is not found is looked up
// again next time.
std::string _get_rl_font(platform::FontCatalog& fonts, std::string_view family, bool bold, bool italic);

// The installed TrueType file of `family` in that style, or none. Only the exact family
// counts (case-insensitive); a substitute is never offered.
std::optional<std::filesystem::path> _find_font_file(platform::FontCatalog& fonts, std::string_view family,
                                                     bool bold, bool italic);

// The name a family is registered under: blanks removed, then "-BoldItalic", "-Bold",
// "-Italic" or nothing ("Segoe UI", bold → "SegoeUI-Bold").
std::string registered_font_name(std::string_view family, bool bold, bool italic);

// The file registered under `name` by _get_rl_font, or none (standard fonts, unknown names).
std::optional<std::filesystem::path> registered_font_file(const std::string& name);

// The libharu font for a name that _get_rl_font returned, ready to draw with in `doc` in
// WinAnsiEncoding (text through win_ansi_text): a standard font, or the registered TrueType
// file loaded into `doc` and embedded. Loading the same file twice into one document gives
// the same font. Null when libharu refuses; `doc`'s error code then tells why.
HPDF_Font load_rl_font(HPDF_Doc doc, const std::string& name);

// Text as one-byte codes for a standard Latin font: StandardEncoding (the fonts' own, used
// when a font dictionary names no encoding) when it has every character, else
// WinAnsiEncoding; a character that neither has is written as "?". The text is UTF-8; a
// byte that does not read as UTF-8 stands for the Latin-1 character of that number.
struct EncodedText {
  std::string codes;
  bool win_ansi = false;
};
EncodedText encode_standard(std::string_view utf8);

// The text in WinAnsiEncoding ("?" for a character it lacks), for fonts from load_rl_font.
std::string win_ansi_text(std::string_view utf8);

// Where each character of the UTF-8 text ends (byte offsets), read as the two encoders above
// read it, so the n-th code they write stands for the text up to the n-th end.
std::vector<size_t> utf8_char_ends(std::string_view utf8);

// A font chosen in the font dialog.
struct ChosenFont {
  std::string font_family;
  int font_size = 14;  // whole points, at least 6
  bool bold = false;
  bool italic = false;
};

// The font dialog could not be shown here (no display, no dialog program) or failed.
class FontDialogUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Shows the desktop's font dialog starting at the given font ("Arial" for an empty family)
// and blocks until the user closes it. None when the user cancels; throws
// FontDialogUnavailable when no dialog could be shown, so that is never mistaken for a cancel.
std::optional<ChosenFont> _show_choosefont(platform::Desktop& desktop, std::string_view family = "Arial",
                                           int size_pt = 14, bool bold = false, bool italic = false);

// Guards the registered-font set.
extern std::mutex _font_reg_lock;

}  // namespace quillmark::assembly
