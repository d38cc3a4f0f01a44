/*
 * Derives the values page numbers are stamped with from the options' text and sizes.
 * page_number_settings copies what needs no change and calls the other functions for alignment and
 * base font.
 */
#include "assembly/report_options.h"

#include <algorithm>

#include "assembly/fonts.h"
#include "platform/text.h"

namespace quillmark::assembly {

int Q_MAP(const std::string& location) {
  if (location == "bottom-left" || location == "top-left") return 0;
  if (location == "bottom-center" || location == "top-center") return 1;
  return 2;
}

std::string page_number_face(const std::string& pg_font) {
  // The bold form of the chosen font, with "Helvetica Bold" first standing for "Times Bold".
  const std::string family = pg_font == "Helvetica Bold" ? "Times Bold" : pg_font;
  // A name without an entry in the bold table gets "Helvetica Bold" instead of an error.
  auto bold = _BOLD_VARIANT.find(family);
  return bold == _BOLD_VARIANT.end() ? "Helvetica Bold" : bold->second;
}

std::string page_number_base_font(const std::string& pg_font) {
  // at() throws on a missing key, so FONTS must hold whichever face comes back.
  return FONTS.at(page_number_face(pg_font)).base_font;
}

PageNumberSettings page_number_settings(const ReportOptions& options) {
  PageNumberSettings s;
  s.format = options.pg_format;
  s.location = options.pg_location;
  s.base_font = page_number_base_font(options.pg_font);
  s.font_size = options.pg_font_size;
  // Size 9 gives 8, but 6 or less gives 6.
  s.footer_font_size = std::max(6, s.font_size - 1);
  s.q_align = Q_MAP(s.location);
  s.landscape_rotate = options.pg_landscape_rotate;
  s.duplex = options.pg_duplex;
  s.shown = platform::ascii_lower(s.format) != "none";
  return s;
}

}  // namespace quillmark::assembly
