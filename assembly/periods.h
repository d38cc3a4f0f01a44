// Report periods, date formats and the tokens of title lines.
//
// A period key ("prior_month", "current_quarter", ...) names a span relative to today's
// local date; its info record gives the reference month and year and the label printed
// under the index title. Month names are English whatever the system's language.
// "Today" is always the caller's (Env::today() of platform/env.h), so results can be pinned.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace quillmark::assembly {

using Date = std::chrono::year_month_day;

inline constexpr const char* BOP_EOP_FORMAT_DEFAULT = "MMM dd, yyyy";

extern const std::array<std::string_view, 12> _MONTH_FULL;
extern const std::array<std::string_view, 12> _MONTH_ABBR;

struct PeriodInfo {
  int month = 1;  // the reference month, 1-12
  int year = 0;   // the reference year
  std::string label;
  bool operator==(const PeriodInfo&) const = default;
};

// Unknown keys, the empty one included, mean "prior_month".
PeriodInfo _period_info(const std::string& period_key, Date today);

// The month label of report file names: "May_2026".
std::string _default_month_label(const std::string& period_key, Date today);

// `d` written in `fmt` (empty: BOP_EOP_FORMAT_DEFAULT), one left-to-right pass: replaced
// text is never scanned again.
std::string _fmt_date(Date d, const std::string& fmt);

// The title line with every token replaced. An empty key means "prior_month", an empty
// format the default. Throws std::out_of_range when a {date+N} leaves the calendar
// (years 1 to 9999).
std::string _resolve_title_tokens(const std::string& text, const std::string& period_key,
                                  const std::string& date_format, Date today);

// True when the line has letters outside its tokens and all of them are capitals.
bool _title_line_is_all_caps(const std::string& text);

}  // namespace quillmark::assembly
