#include "assembly/report_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "assembly/fonts.h"
#include "platform/text.h"

namespace quillmark::assembly {

const json DEFAULT_OPTIONS = {
    {"report_period", "default"},
    {"show_checklist", true},
    {"summary_page_title", "Executive Analysis"},
    {"publish_path", ""},
    {"bop_eop_format", "MMM dd, yyyy"},
    {"pg_format", "Page # of ##"},
    {"pg_location", "bottom-right"},
    {"pg_font", "Helvetica"},
    {"pg_font_size", 9},
    {"pg_landscape_rotate", false},
    {"pg_duplex", false},
    {"keep_source_outlines", true},
    {"keep_source_links", true},
    {"page_labels", true},
    {"linearize", false},
    {"mark_changes", true},
    {"security",
     {{"can_print", true},
      {"can_copy", false},
      {"can_modify", false},
      {"can_extract", false},
      {"encrypt", false},
      {"user_password", ""},
      {"owner_password", ""}}},
};

namespace {

void overlay_into(json& target, const json& given, const char* what) {
  if (given.is_null()) return;
  if (!given.is_object()) throw std::invalid_argument(std::string(what) + " must be an object");
  for (auto it = given.begin(); it != given.end(); ++it) {
    if (it.key() == "security" && target.contains("security")) continue;
    if (!it.value().is_null()) target[it.key()] = it.value();
  }
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whole-number options lie within this bound, so that nothing computed from them (a box
// height of size + 8, a line spacing) can overflow an int.
constexpr long long WHOLE_NUMBER_LIMIT = 1'000'000;

int whole_number(const json& value, const std::string& key) {
  if (value.is_number_integer()) {
    // Read as the widest type first: get<int>() would wrap 2^40 into some other size.
    const bool in_range = value.is_number_unsigned()
                              ? value.get<std::uint64_t>() < static_cast<std::uint64_t>(WHOLE_NUMBER_LIMIT)
                              : value.get<std::int64_t>() > -WHOLE_NUMBER_LIMIT &&
                                    value.get<std::int64_t>() < WHOLE_NUMBER_LIMIT;
    if (in_range) return static_cast<int>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (std::isfinite(number) && std::fabs(number) < WHOLE_NUMBER_LIMIT) return static_cast<int>(number);
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    size_t used = 0;
    try {
      long long number = std::stoll(text, &used);
      if (used == text.size() && number > -WHOLE_NUMBER_LIMIT && number < WHOLE_NUMBER_LIMIT)
        return static_cast<int>(number);
    } catch (const std::exception&) {
    }
  }
  throw std::invalid_argument("Invalid value for option " + key + ": " + value.dump());
}

}  // namespace

json overlay_options(const json& options) {
  json result = DEFAULT_OPTIONS;
  overlay_into(result, options, "options");
  if (options.is_object() && options.contains("security")) {
    overlay_into(result["security"], options["security"], "options.security");
  }
  return result;
}

int Q_MAP(const std::string& location) {
  if (location == "bottom-left" || location == "top-left") return 0;
  if (location == "bottom-center" || location == "top-center") return 1;
  return 2;
}

std::string page_number_base_font(const std::string& pg_font) {
  // The bold form of the chosen font, with "Helvetica Bold" first standing for "Times Bold".
  const std::string family = pg_font == "Helvetica Bold" ? "Times Bold" : pg_font;
  auto bold = _BOLD_VARIANT.find(family);
  if (bold == _BOLD_VARIANT.end()) return "Helvetica-Bold";
  return FONTS.at(bold->second).base_font;
}

std::string option_text(const json& overlaid, const std::string& key) {
  const json& value = overlaid.contains(key) ? overlaid[key] : DEFAULT_OPTIONS[key];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return DEFAULT_OPTIONS.value(key, "");
  throw std::invalid_argument("Invalid value for option " + key + ": " + value.dump());
}

bool option_flag(const json& overlaid, const std::string& key) {
  const json& value = overlaid.contains(key) ? overlaid[key] : DEFAULT_OPTIONS[key];
  return value.is_null() ? platform::truthy(DEFAULT_OPTIONS.value(key, json(false)))
                         : platform::truthy(value);
}

PageNumberSettings page_number_settings(const json& overlaid) {
  PageNumberSettings s;
  s.format = option_text(overlaid, "pg_format");
  s.location = option_text(overlaid, "pg_location");
  s.base_font = page_number_base_font(option_text(overlaid, "pg_font"));
  s.font_size = whole_number(overlaid.at("pg_font_size"), "pg_font_size");
  s.footer_font_size = std::max(6, s.font_size - 1);
  s.q_align = Q_MAP(s.location);
  s.landscape_rotate = platform::truthy(overlaid.at("pg_landscape_rotate"));
  s.duplex = platform::truthy(overlaid.at("pg_duplex"));
  s.shown = lower(s.format) != "none";
  return s;
}

}  // namespace quillmark::assembly
