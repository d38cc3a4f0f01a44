// The title block settings of the index page (the `title_config` record the page sends with
// every generation and preview) as a typed record; the service reads the page's JSON into it
// (service/requests/page_records.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmark::assembly {

// Which index pages show a title line.
enum class LineVisibility { all, first, cont, none };

struct TitleLine {
  std::string text;   // with title tokens, resolved when drawn
  bool plain = true;  // a plain string: drawn in the record's font and size
  std::string font_family = "Arial";
  int font_size = 14;
  bool bold = false;
  bool italic = false;
  LineVisibility visibility = LineVisibility::all;
};

enum class TitleAlign { left, center, right };
enum class LogoPos { none, center, left, right, under, overlay };

struct Rgb {
  double r = 0, g = 0, b = 0;  // 0-1
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb GREEN_RULE{0x2e / 255.0, 0x7d / 255.0, 0x00 / 255.0};

// The largest font size libharu draws; larger sizes are drawn (and counted) at this one.
inline constexpr int MAX_TITLE_FONT_SIZE = 600;

struct TitleConfig {
  std::vector<TitleLine> lines;         // never empty: "Board Report" when none were given
  bool stand_in_line = false;           // lines holds only that "Board Report", none being given
  std::string font = "Helvetica-Bold";  // base font of plain-string lines
  int font_size = 14;
  int line_spacing_extra = 3;
  TitleAlign align = TitleAlign::center;
  std::string logo_path;  // trimmed; "" for none
  LogoPos logo_pos = LogoPos::none;
  int logo_size = 100;                        // percent, 10-500
  int logo_opacity = 100;                     // percent, 0-100
  double logo_nudge_x = 0, logo_nudge_y = 0;  // points, -144…144
  Rgb rule_color = GREEN_RULE;
  std::optional<std::string> bop_eop_format;
  bool logo_on_docs = false;
  bool logo_knockout = true;  // make the logo's light background transparent
};

// `logo_size` and `logo_opacity` as the document logo reads them (0 or absent: 100,
// limited to 10–500 and 0–100), for callers that only need those two.
int logo_scale_percent(int logo_size);
int logo_opacity_percent(int logo_opacity);

}  // namespace quillmark::assembly
