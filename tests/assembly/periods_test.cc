/*
 * Checks the periods worked out from a key and a day, the date formatter, the tokens of title
 * lines and the test for lines in capitals. The current day is passed in with each call, so no
 * result depends on the clock. Title lines bring the parts together: the key picks the period, the
 * format shapes the dates, and a line in capitals has its inserted values raised too.
 */
#include "assembly/periods.h"

#include <gtest/gtest.h>

namespace quillmark::assembly {
namespace {

using namespace std::chrono;

constexpr Date JAN_15_2026{year{2026}, January, day{15}};
constexpr Date SUN_MAY_3_2026{year{2026}, May, day{3}};
constexpr Date MAY_20_2026{year{2026}, May, day{20}};

struct PeriodCase {
  const char* key;
  Date today;
  PeriodInfo info;
};

TEST(Periods, EveryKeyRelativeToToday) {
  // Month and year are those in which the period starts: the quarter before January 15, 2026
  // starts in October 2025, giving 10 and 2025. Weeks run from Sunday to Saturday, so May 3 and
  // May 9 share one. The empty key and "fiscal_month" give the same result as prior_month.
  const PeriodCase cases[] = {
      {"prior_month", JAN_15_2026, {12, 2025, "December 2025"}},
      {"current_month", JAN_15_2026, {1, 2026, "January 2026"}},
      {"prior_quarter", JAN_15_2026, {10, 2025, "Q4 2025"}},
      {"current_quarter", MAY_20_2026, {4, 2026, "Q2 2026"}},
      {"prior_quarter", MAY_20_2026, {1, 2026, "Q1 2026"}},
      {"prior_year", JAN_15_2026, {1, 2025, "2025"}},
      {"current_year", JAN_15_2026, {1, 2026, "2026"}},
      {"current_week", SUN_MAY_3_2026, {5, 2026, "Week of May 3\u2013May 9, 2026"}},
      {"prior_week", SUN_MAY_3_2026, {4, 2026, "Week of Apr 26\u2013May 2, 2026"}},
      {"current_week", Date{year{2026}, May, day{9}}, {5, 2026, "Week of May 3\u2013May 9, 2026"}},
      // A week across the new year shows only the Saturday's year; the record keeps the Sunday's.
      {"current_week", Date{year{2026}, January, day{1}}, {12, 2025, "Week of Dec 28\u2013Jan 3, 2026"}},
      {"fiscal_month", JAN_15_2026, {12, 2025, "December 2025"}},
      {"", MAY_20_2026, {4, 2026, "April 2026"}},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " on " + _fmt_date(c.today, "yyyy-MM-dd"));
    PeriodInfo got = _period_info(c.key, c.today);
    EXPECT_EQ(got.month, c.info.month);
    EXPECT_EQ(got.year, c.info.year);
    EXPECT_EQ(got.label, c.info.label);
  }
}

TEST(Periods, MonthLabelOfFileNames) {
  EXPECT_EQ(_default_month_label("prior_month", JAN_15_2026), "December_2025");
  EXPECT_EQ(_default_month_label("prior_month", Date{year{2026}, June, day{10}}), "May_2026");
  // A quarter yields its first month here, not the "Q2 2026" label.
  EXPECT_EQ(_default_month_label("current_quarter", MAY_20_2026), "April_2026");
}

TEST(Periods, DateFormatIsOnePassOverTheFormat) {
  const Date jan5{year{2026}, January, day{5}};
  // The longest token wins at each position: "yyy" is "yy" and a lone "y", which is no token,
  // giving "26y"; "ddd" is "dd" and "d", giving "055". An empty format falls back to the "Jan 05,
  // 2026" form.
  const std::pair<const char*, const char*> cases[] = {
      {"d MMM yyyy", "5 Jan 2026"},
      {"yyyy-MM-dd", "2026-01-05"},
      {"", "Jan 05, 2026"},
      {"MM/dd/yyyy", "01/05/2026"},
      {"MMMM d", "January 5"},
      {"yyy", "26y"},
      {"ddd", "055"},
      {"Due d", "Due 5"},
      {"no tokens here!", "no tokens here!"},
  };
  for (const auto& [fmt, expected] : cases) {
    SCOPED_TRACE(fmt);
    EXPECT_EQ(_fmt_date(jan5, fmt), expected);
  }
  // Replaced month names are not scanned again ("March" keeps its M, "May" its a and y).
  EXPECT_EQ(_fmt_date(Date{year{2024}, March, day{9}}, "MMMM d"), "March 9");
  EXPECT_EQ(_fmt_date(Date{year{2024}, May, day{9}}, "MMM yy"), "May 24");
}

struct TitleCase {
  const char* line;
  const char* key;
  const char* format;
  Date today;
  const char* expected;
};

TEST(Periods, TitleTokens) {
  const Date june10{year{2026}, June, day{10}};
  const Date march2024{year{2024}, March, day{12}};
  // {BOP} and {EOP} are the first and last day of the period's starting month, even for a quarter
  // or a year. After "date+" a further sign is accepted and missing digits count as zero; unknown
  // tokens, including those in another case, stay as written.
  const TitleCase cases[] = {
      {"Report for {period}", "prior_month", "", june10, "Report for May 2026"},
      {"REPORT FOR {period}", "prior_month", "", june10, "REPORT FOR MAY 2026"},
      {"BOARD MEETING {month} {year}", "prior_month", "", june10, "BOARD MEETING MAY 2026"},
      {"BOARD {EOP}", "prior_month", "", june10, "BOARD MAY 31, 2026"},
      {"{month} {year}", "prior_month", "", june10, "May 2026"},
      {"{EOP}", "prior_month", "MM/dd/yyyy", march2024, "02/29/2024"},
      {"{BOP} to {EOP}", "current_quarter", "MMM d", MAY_20_2026, "Apr 1 to Apr 30"},
      {"{BOP}-{EOP}", "prior_year", "MMMM d, yyyy", MAY_20_2026, "January 1, 2025-January 31, 2025"},
      {"{date}", "", "yyyy-MM-dd", june10, "2026-06-10"},
      {"{date+7} {date++7}", "", "yyyy-MM-dd", june10, "2026-06-17 2026-06-17"},
      {"{date+-3}", "", "yyyy-MM-dd", june10, "2026-06-07"},
      {"{date+} {date+-}", "", "yyyy-MM-dd", june10, "2026-06-10 2026-06-10"},
      {"{date-3} {Date} {nope}", "", "yyyy-MM-dd", june10, "{date-3} {Date} {nope}"},
      {"{period}{period}", "", "", june10, "May 2026May 2026"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(_resolve_title_tokens(c.line, c.key, c.format, c.today), c.expected);
  }
  // 99999999 days is over 273,000 years, past the 32767 a chrono year can hold; the next number
  // does not even fit 64 bits.
  EXPECT_THROW(_resolve_title_tokens("{date+99999999}", "", "", june10), std::out_of_range);
  EXPECT_THROW(_resolve_title_tokens("{date+-99999999999999999999}", "", "", june10), std::out_of_range);
}

TEST(Periods, AllCapsLines) {
  // Tokens are left out of the judgement, so "{month} {year}" has no letters to count and is
  // false. Digits do not matter, but at least one capital is needed.
  const std::pair<const char*, bool> cases[] = {
      {"BOARD MEETING {month}", true},
      {"Board {MONTH}", false},
      {"{month} {year}", false},
      {"", false},
      {"2026 - {date+3}", false},
      {"\xc3\x89T\xc3\x89", true},    // ÉTÉ
      {"\xc3\xa9T\xc3\x89", false},   // éTÉ
      {"BOARD \xe4\xbc\x9a", false},  // a letter without case
      {"Q2 {EOP}", true},
  };
  for (const auto& [line, caps] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(_title_line_is_all_caps(line), caps);
  }
  EXPECT_EQ(_resolve_title_tokens("\xc3\x89T\xc3\x89 {month}", "prior_month", "", JAN_15_2026),
            "\xc3\x89T\xc3\x89 DECEMBER");
}

}  // namespace
}  // namespace quillmark::assembly
