/*
 * Converts the page's JSON into TitleConfig and ReportOptions, and ReportOptions back into JSON.
 * parse_title_config falls back to defaults for most wrong values and throws only for unreadable
 * whole numbers. read_report_options starts from a default-constructed record, overwrites what is
 * given, and refuses wrong texts, numbers and record kinds. options_record writes the same keys
 * that read_report_options looks up, so a new option has to be added to both to survive a round
 * trip.
 */
#include "service/requests/page_records.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "assembly/fonts.h"
#include "platform/text.h"

namespace quillmark::service {

using assembly::GREEN_RULE;
using assembly::LineVisibility;
using assembly::LogoPos;
using assembly::MAX_TITLE_FONT_SIZE;
using assembly::Rgb;
using assembly::TitleAlign;
using assembly::TitleConfig;
using assembly::TitleLine;

namespace {

// The whole number of a JSON value: an integer, a number cut to its whole part, or a text
// that reads as one. Throws TitleConfigError("{what}: ...") otherwise.
long long whole_number(const json& value, const std::string& what) {
  if (value.is_number_integer()) {
    // An unsigned value above the signed maximum is capped before the cast, which would otherwise
    // turn it negative.
    return value.is_number_unsigned()
               ? static_cast<long long>(std::min<unsigned long long>(value.get<unsigned long long>(),
                                                                     std::numeric_limits<long long>::max()))
               : value.get<long long>();
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number)) throw TitleConfigError(what + ": " + value.dump() + " is not a whole number");
    // Cuts toward zero, so 12.9 gives 12 and -2.7 gives -2. The clamp keeps the value inside long
    // long, because converting a double that is out of range is undefined.
    return static_cast<long long>(std::clamp(std::trunc(number), -1e15, 1e15));
  }
  if (value.is_string()) {
    std::string text = platform::trim(value.get<std::string>());
    size_t digits_at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // At least one digit is needed after the optional sign, and at most 15 are taken so that
    // std::stoll cannot overflow. "+12" reads as 12, while "", "-" and "12.5" fall through to the
    // throw. The lambda takes an unsigned char because isdigit is undefined for negative values.
    bool digits = text.size() > digits_at && text.size() - digits_at <= 15 &&
                  std::all_of(text.begin() + static_cast<long>(digits_at), text.end(),
                              [](unsigned char c) { return std::isdigit(c); });
    if (digits) return std::stoll(text);
  }
  throw TitleConfigError(what + ": " + value.dump() + " is not a whole number");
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
  // Clamped before the cast, so 3000000000 becomes the largest int instead of wrapping.
  return static_cast<int>(
      std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Font sizes within what the drawing library accepts, so that a size the layout counted
// with is always one it can draw.
int font_size_setting(const json& object, const std::string& where) {
  // A negative size passes through setting() and ends here as 1, while 0 has already become 14.
  return std::clamp(setting(object, "font_size", 14, where), 1, MAX_TITLE_FONT_SIZE);
}

// Reads an offset leniently: a number, or a text that is a number as a whole, limited to ±144;
// other values count as 0. So "12.5" gives 12.5, "12pt" gives 0 and 500 gives 144.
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
    // The empty test has to come first: strtod was not called for an empty text, so end is still
    // null and must not be read.
    if (text.empty() || *end != '\0') value = 0;
  }
  // strtod accepts "inf" and "nan", and a NaN would pass through std::clamp unchanged.
  if (!std::isfinite(value)) return 0;
  return std::clamp(value, -144.0, 144.0);
}

// Takes only "#" and six hex digits, so the short form "#fff" gives GREEN_RULE. Each pair is
// scaled to the range 0 to 1: "#FF8000" gives 1.0, 128/255 (about 0.502) and 0.
Rgb rule_color(const json& object) {
  std::string text = text_or(object, "rule_color", "");
  if (text.size() != 7 || text[0] != '#' ||
      !std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
    return GREEN_RULE;
  }
  auto channel = [&](size_t at) { return std::strtol(text.substr(at, 2).c_str(), nullptr, 16) / 255.0; };
  return {channel(1), channel(3), channel(5)};
}

// A missing or non-text value reads as all, but a text that matches none of the words gives none.
LineVisibility visibility(const json& line) {
  std::string value = platform::ascii_lower(text_or(line, "visibility", "all"));
  if (value == "all") return LineVisibility::all;
  if (value == "first") return LineVisibility::first;
  if (value == "cont") return LineVisibility::cont;
  return LineVisibility::none;
}

LogoPos logo_pos(const json& object) {
  std::string value = platform::ascii_lower(platform::trim(text_or(object, "logo_pos", "none")));
  // The prefix carries no meaning of its own here: "above-left" and "left" give the same position.
  if (value.rfind("above-", 0) == 0) value = value.substr(6);
  if (value == "center") return LogoPos::center;
  if (value == "left") return LogoPos::left;
  if (value == "right") return LogoPos::right;
  if (value == "under") return LogoPos::under;
  if (value == "overlay") return LogoPos::overlay;
  return LogoPos::none;
}

TitleAlign align(const json& object) {
  std::string value = platform::ascii_lower(text_or(object, "align", "center"));
  if (value == "left") return TitleAlign::left;
  if (value == "right") return TitleAlign::right;
  return TitleAlign::center;
}

// A text item takes the title block's font and size. A line record does not inherit them: without
// its own values it gets Arial and 14.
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
        // The index goes into the error text, so a bad size in the third item is reported under
        // "title_config lines[2] font_size".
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
  // A missing list, an empty one and one holding only skipped items all end here, so the result
  // has at least one line.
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
  // This has to accept the same kinds of item as title_lines; otherwise stand_in_line would
  // disagree with the lines actually built.
  return std::any_of(found->begin(), found->end(),
                     [](const json& item) { return item.is_string() || item.is_object(); });
}

// `logo_knockout`: true unless it is false (another type counts as missing).
bool logo_knockout_setting(const json& title_config) {
  return !title_config.is_object() || bool_or(title_config, "logo_knockout", true);
}

}  // namespace

std::optional<TitleConfig> parse_title_config(const json& object) {
  if (!object.is_object() || object.empty()) return std::nullopt;
  const std::string where = "title_config ";
  TitleConfig config;
  // The map turns the page's font name into the name kept in the config; a name it lacks gives
  // Helvetica-Bold.
  auto font = assembly::TITLE_FONT_MAP.find(text_or(object, "font", ""));
  config.font = font == assembly::TITLE_FONT_MAP.end() ? "Helvetica-Bold" : font->second;
  config.font_size = font_size_setting(object, where);
  // Unlike a font size, the extra spacing may be negative, so its range is symmetric around zero.
  config.line_spacing_extra =
      std::clamp(setting(object, "line_spacing_extra", 3, where), -MAX_TITLE_FONT_SIZE, MAX_TITLE_FONT_SIZE);
  config.align = align(object);
  config.logo_path = platform::trim(text_or(object, "logo_path", ""));
  config.logo_pos = logo_pos(object);
  config.logo_size = assembly::logo_scale_percent(setting(object, "logo_size", 100, where));
  config.logo_opacity = assembly::logo_opacity_percent(setting(object, "logo_opacity", 100, where));
  config.logo_nudge_x = nudge(object, "logo_nudge_x");
  config.logo_nudge_y = nudge(object, "logo_nudge_y");
  config.rule_color = rule_color(object);
  auto format = object.find("bop_eop_format");
  // An empty or non-text format leaves the value that TitleConfig was constructed with.
  if (format != object.end() && format->is_string() && !format->get_ref<const std::string&>().empty()) {
    config.bop_eop_format = format->get<std::string>();
  }
  config.logo_on_docs = bool_or(object, "logo_on_docs", false);
  config.logo_knockout = logo_knockout_setting(object);
  config.lines = title_lines(object, config.font, config.font_size);
  config.stand_in_line = !has_title_line(object);
  return config;
}

namespace {

// Whole-number options lie within this bound, so that nothing computed from them (a box
// height of size + 8, a line spacing) can overflow an int.
constexpr long long WHOLE_NUMBER_LIMIT = 1'000'000;

// Being noreturn lets option_whole_number end in this call without a return value. dump() gives
// the JSON form, so a text appears in quotes in the message.
[[noreturn]] void invalid_option(const std::string& key, const json& value) {
  throw std::invalid_argument("Invalid value for option " + key + ": " + value.dump());
}

// Accepts an integer, a finite fraction cut toward zero, or a text that is a whole number, each
// strictly inside ±WHOLE_NUMBER_LIMIT: 999999 passes and 1000000 is refused. Unlike setting(), it
// keeps 0 as 0 and throws for a value out of range instead of clamping it.
int option_whole_number(const json& value, const std::string& key) {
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
      // stoll skips leading white space and stops at the first character that is no digit, hence
      // the check of used against the full length: " 12" gives 12, while "12 " and "12pt" are
      // refused. For an empty or overflowing text it throws; the catch swallows that, so these too
      // end in invalid_option with the key named.
      long long number = std::stoll(text, &used);
      if (used == text.size() && number > -WHOLE_NUMBER_LIMIT && number < WHOLE_NUMBER_LIMIT)
        return static_cast<int>(number);
    } catch (const std::exception&) {
    }
  }
  invalid_option(key, value);
}

// The record's members as given, null ones left out (they keep their defaults).
const json& record_of(const json& given, const char* what) {
  // A static object, so that a reference can be returned for null. In the other case the result
  // refers to the caller's JSON, which has to outlive it.
  static const json empty = json::object();
  if (given.is_null()) return empty;
  if (!given.is_object()) throw std::invalid_argument(std::string(what) + " must be an object");
  return given;
}

// A text option: the value when a string, else refused.
void read_text(const json& record, const char* key, std::string& value) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return;
  if (!it->is_string()) invalid_option(key, *it);
  value = it->get<std::string>();
}

// An on/off option: the truth of the value (platform::truthy).
void read_flag(const json& record, const char* key, bool& value) {
  auto it = record.find(key);
  if (it != record.end() && !it->is_null()) value = platform::truthy(*it);
}

// A password: its text; anything else counts as none given.
void read_password(const json& record, const char* key, std::string& value) {
  auto it = record.find(key);
  if (it != record.end() && !it->is_null()) value = it->is_string() ? it->get<std::string>() : "";
}

assembly::ReportSecurity read_security(const json& given) {
  const json& record = record_of(given, "options.security");
  assembly::ReportSecurity security;
  read_flag(record, "can_print", security.can_print);
  read_flag(record, "can_copy", security.can_copy);
  read_flag(record, "can_modify", security.can_modify);
  read_flag(record, "can_extract", security.can_extract);
  read_flag(record, "encrypt", security.encrypt);
  read_password(record, "user_password", security.user_password);
  read_password(record, "owner_password", security.owner_password);
  return security;
}

}  // namespace

assembly::ReportOptions read_report_options(const json& options) {
  const json& record = record_of(options, "options");
  assembly::ReportOptions read;
  read_text(record, "report_period", read.report_period);
  read_flag(record, "show_checklist", read.show_checklist);
  read_text(record, "summary_page_title", read.summary_page_title);
  // A publish_path of the wrong kind is skipped and the default stays, whereas read_text would
  // throw.
  auto publish_path = record.find("publish_path");
  if (publish_path != record.end() && publish_path->is_string())
    read.publish_path = publish_path->get<std::string>();
  read_text(record, "bop_eop_format", read.bop_eop_format);
  read_text(record, "pg_format", read.pg_format);
  read_text(record, "pg_location", read.pg_location);
  read_text(record, "pg_font", read.pg_font);
  // Null must be sorted out here, because option_whole_number would refuse it.
  auto font_size = record.find("pg_font_size");
  if (font_size != record.end() && !font_size->is_null())
    read.pg_font_size = option_whole_number(*font_size, "pg_font_size");
  read_flag(record, "pg_landscape_rotate", read.pg_landscape_rotate);
  read_flag(record, "pg_duplex", read.pg_duplex);
  read_flag(record, "keep_source_outlines", read.keep_source_outlines);
  read_flag(record, "keep_source_links", read.keep_source_links);
  read_flag(record, "keep_form_fields", read.keep_form_fields);
  read_flag(record, "page_labels", read.page_labels);
  read_flag(record, "linearize", read.linearize);
  read_flag(record, "mark_changes", read.mark_changes);
  auto security = record.find("security");
  // A null passes through record_of as an empty record, so each member of the security record
  // keeps its default.
  if (security != record.end()) read.security = read_security(*security);
  return read;
}

json options_record(const assembly::ReportOptions& options) {
  const assembly::ReportSecurity& security = options.security;
  // The JSON library builds an object from nested braces only when every entry is a pair starting
  // with a text; one entry of another shape would turn the whole record into an array.
  return {
      {"report_period", options.report_period},
      {"show_checklist", options.show_checklist},
      {"summary_page_title", options.summary_page_title},
      {"publish_path", options.publish_path},
      {"bop_eop_format", options.bop_eop_format},
      {"pg_format", options.pg_format},
      {"pg_location", options.pg_location},
      {"pg_font", options.pg_font},
      {"pg_font_size", options.pg_font_size},
      {"pg_landscape_rotate", options.pg_landscape_rotate},
      {"pg_duplex", options.pg_duplex},
      {"keep_source_outlines", options.keep_source_outlines},
      {"keep_source_links", options.keep_source_links},
      {"keep_form_fields", options.keep_form_fields},
      {"page_labels", options.page_labels},
      {"linearize", options.linearize},
      {"mark_changes", options.mark_changes},
      {"security",
       {{"can_print", security.can_print},
        {"can_copy", security.can_copy},
        {"can_modify", security.can_modify},
        {"can_extract", security.can_extract},
        {"encrypt", security.encrypt},
        {"user_password", security.user_password},
        {"owner_password", security.owner_password}}},
  };
}

}  // namespace quillmark::service
