// Measuring, cutting and wrapping text for pages drawn with libharu.
//
// Widths come from the fonts' own metrics: the standard Type 1 fonts by their base font name
// ("Helvetica-Bold"), the TrueType families registered by _get_rl_font by their registered
// name. Text is UTF-8 and is measured as it is drawn, in WinAnsiEncoding, one code per
// character (a character the encoding lacks is drawn, and measured, as "?").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmark::assembly {

// The width in points of `text` in the font at `size`. An unknown font name measures as
// Helvetica. Thread-safe; each thread keeps its own width tables.
double text_width(std::string_view text, const std::string& font, double size);

// The text unchanged when it fits in `max_width`; otherwise characters are taken off its end
// until what is left followed by "…" fits (or nothing is left), and that is returned.
std::string _fit_text(std::string_view text, const std::string& font, double size, double max_width);

// The text split at line feeds, each part wrapped greedily at runs of blanks into lines no
// wider than `max_width`. A part without words is one empty line; a word wider than the
// line stands alone, unbroken.
std::vector<std::string> _wrap_text(std::string_view text, const std::string& font, double size,
                                    double max_width);

// Unicode capitals ("Call to order" → "CALL TO ORDER").
std::string upper_text(std::string_view text);

// Each letter after a character that is not a letter in capitals, every other letter small:
// "budget vs actual" → "Budget Vs Actual", "3rd quarter" → "3Rd Quarter".
std::string title_case(std::string_view text);

// The text as one-byte WinAnsiEncoding codes, as the layout draws it.
std::string win_ansi_codes(std::string_view text);

}  // namespace quillmark::assembly
