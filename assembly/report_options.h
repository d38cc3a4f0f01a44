// The options record of a report: its defaults, the overlay of what a request gives, and
// the values the pipeline reads from it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmark::assembly {

using json = nlohmann::ordered_json;

// Every key with its default; `security` is itself a record of defaults.
extern const json DEFAULT_OPTIONS;

// DEFAULT_OPTIONS with the given keys laid over it, and the given `security` laid over the
// default security record key by key. Null, or an absent record, means all defaults; a
// member given as null keeps its default. Throws std::invalid_argument when `options` or
// its `security` is neither an object nor null.
json overlay_options(const json& options);

// Text alignment of the page number inside its box by location (PDF quadding values):
// 0 left, 1 centre, 2 right (also for unknown locations).
int Q_MAP(const std::string& location);

// The face (a display name of FONTS) that page numbers and footer lines are printed in for
// `pg_font`: always the bold variant, "Helvetica Bold" turned into "Times Bold", as reports
// and saved sets made with that choice have always printed.
std::string page_number_face(const std::string& pg_font);

// The standard base font of that face.
std::string page_number_base_font(const std::string& pg_font);

// The values of an overlaid options record as the pipeline uses them. Throws
// std::invalid_argument naming the option when a value has the wrong kind.
struct PageNumberSettings {
  std::string format;    // pg_format
  std::string location;  // pg_location
  std::string base_font;
  int font_size = 9;
  int footer_font_size = 8;  // font_size - 1, at least 6
  int q_align = 2;
  bool landscape_rotate = false;
  bool duplex = false;
  bool shown = true;  // false when the format is "none" in any case
};
PageNumberSettings page_number_settings(const json& overlaid);

// A text option: the value when a string, the default when absent or null, else throws.
std::string option_text(const json& overlaid, const std::string& key);
// An on/off option: the truth of the value (platform::truthy), the default when absent.
bool option_flag(const json& overlaid, const std::string& key);

}  // namespace quillmark::assembly
