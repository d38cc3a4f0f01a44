#include "assembly/title_config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "assembly/fonts.h"
#include "assembly/report_options.h"
#include "platform/text.h"

namespace quillmark::assembly {

namespace {

using json = nlohmann::ordered_json;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string text_or(const json& object, const char* key, const std::string& fallback) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

bool bool_or(const json& object, const char* key, bool fallback) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_boolean()) return fallback;
  return found->get<bool>();
}

// A whole-number setting where 0 (or absence) means the default.
int setting(const json& object, const char* key, int fallback, const std::string& where) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  long long value = whole_number(*found, where + key);
  if (value == 0) return fallback;
  return static_cast<int>(
      std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Font sizes within what the drawing library accepts, so that a size the layout counted
// with is always one it can draw.
int font_size_setting(const json& object, const std::string& where) {
  return std::clamp(setting(object, "font_size", 14, where), 1, MAX_TITLE_FONT_SIZE);
}

double nudge(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return 0;
  double value = 0;
  if (found->is_number()) {
    value = found->get<double>();
  } else if (found->is_string()) {
    std::string text = platform::trim(found->get<std::string>());
    char* end = nullptr;
    value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') value = 0;
  }
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, -144.0, 144.0);
}

Rgb rule_color(const json& object) {
  std::string text = text_or(object, "rule_color", "");
  if (text.size() != 7 || text[0] != '#' ||
      !std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return GREEN_RULE;
  }
  auto channel = [&](size_t at) { return std::strtol(text.substr(at, 2).c_str(), nullptr, 16) / 255.0; };
  return {channel(1), channel(3), channel(5)};
}

LineVisibility visibility(const json& line) {
  std::string value = lower(text_or(line, "visibility", "all"));
  if (value == "all") return LineVisibility::all;
  if (value == "first") return LineVisibility::first;
  if (value == "cont") return LineVisibility::cont;
  return LineVisibility::none;
}

LogoPos logo_pos(const json& object) {
  std::string value = lower(platform::trim(text_or(object, "logo_pos", "none")));
  if (value.rfind("above-", 0) == 0) value = value.substr(6);
  if (value == "center") return LogoPos::center;
  if (value == "left") return LogoPos::left;
  if (value == "right") return LogoPos::right;
  if (value == "under") return LogoPos::under;
  if (value == "overlay") return LogoPos::overlay;
  return LogoPos::none;
}

TitleAlign align(const json& object) {
  std::string value = lower(text_or(object, "align", "center"));
  if (value == "left") return TitleAlign::left;
  if (value == "right") return TitleAlign::right;
  return TitleAlign::center;
}

std::vector<TitleLine> title_lines(const json& object, const std::string& font, int font_size) {
  std::vector<TitleLine> lines;
  auto found = object.find("lines");
  if (found != object.end() && found->is_array()) {
    for (size_t i = 0; i < found->size(); ++i) {
      const json& item = (*found)[i];
      TitleLine line;
      if (item.is_string()) {
        line.text = item.get<std::string>();
        line.font_family = font;
        line.font_size = font_size;
      } else if (item.is_object()) {
        const std::string where = "title_config lines[" + std::to_string(i) + "] ";
        line.plain = false;
        line.text = text_or(item, "text", "");
        line.font_family = platform::trim(text_or(item, "font_family", "Arial"));
        line.font_size = font_size_setting(item, where);
        line.bold = bool_or(item, "bold", false);
        line.italic = bool_or(item, "italic", false);
        line.visibility = visibility(item);
      } else {
        continue;  // neither text nor a line: nothing to draw
      }
      lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) {
    TitleLine line;
    line.text = "Board Report";
    line.font_family = font;
    line.font_size = font_size;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Whether `lines` gives any line (a text or a line record); title_lines puts in "Board
// Report" otherwise.
bool has_title_line(const json& object) {
  auto found = object.find("lines");
  if (found == object.end() || !found->is_array()) return false;
  return std::any_of(found->begin(), found->end(),
                     [](const json& item) { return item.is_string() || item.is_object(); });
}

}  // namespace

long long whole_number(const json& value, const std::string& what) {
  if (value.is_number_integer()) {
    return value.is_number_unsigned()
               ? static_cast<long long>(std::min<unsigned long long>(value.get<unsigned long long>(),
                                                                     std::numeric_limits<long long>::max()))
               : value.get<long long>();
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number)) throw TitleConfigError(what + ": " + value.dump() + " is not a whole number");
    return static_cast<long long>(std::clamp(std::trunc(number), -1e15, 1e15));
  }
  if (value.is_string()) {
    std::string text = platform::trim(value.get<std::string>());
    size_t digits_at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    bool digits = text.size() > digits_at && text.size() - digits_at <= 15 &&
                  std::all_of(text.begin() + static_cast<long>(digits_at), text.end(),
                              [](unsigned char c) { return std::isdigit(c); });
    if (digits) return std::stoll(text);
  }
  throw TitleConfigError(what + ": " + value.dump() + " is not a whole number");
}

int logo_scale_percent(int logo_size) { return logo_size == 0 ? 100 : std::clamp(logo_size, 10, 500); }
int logo_opacity_percent(int logo_opacity) {
  return logo_opacity == 0 ? 100 : std::clamp(logo_opacity, 0, 100);
}

bool logo_knockout_setting(const json& title_config) {
  return !title_config.is_object() || bool_or(title_config, "logo_knockout", true);
}

std::optional<TitleConfig> parse_title_config(const json& object) {
  if (!object.is_object() || object.empty()) return std::nullopt;
  const std::string where = "title_config ";
  TitleConfig config;
  auto font = TITLE_FONT_MAP.find(text_or(object, "font", ""));
  config.font = font == TITLE_FONT_MAP.end() ? "Helvetica-Bold" : font->second;
  config.font_size = font_size_setting(object, where);
  config.line_spacing_extra =
      std::clamp(setting(object, "line_spacing_extra", 3, where), -MAX_TITLE_FONT_SIZE, MAX_TITLE_FONT_SIZE);
  config.align = align(object);
  config.logo_path = platform::trim(text_or(object, "logo_path", ""));
  config.logo_pos = logo_pos(object);
  config.logo_size = logo_scale_percent(setting(object, "logo_size", 100, where));
  config.logo_opacity = logo_opacity_percent(setting(object, "logo_opacity", 100, where));
  config.logo_nudge_x = nudge(object, "logo_nudge_x");
  config.logo_nudge_y = nudge(object, "logo_nudge_y");
  config.rule_color = rule_color(object);
  auto format = object.find("bop_eop_format");
  if (format != object.end() && format->is_string() && !format->get_ref<const std::string&>().empty()) {
    config.bop_eop_format = format->get<std::string>();
  }
  config.logo_on_docs = bool_or(object, "logo_on_docs", false);
  config.logo_knockout = logo_knockout_setting(object);
  config.lines = title_lines(object, config.font, config.font_size);
  config.stand_in_line = !has_title_line(object);
  return config;
}

}  // namespace quillmark::assembly
