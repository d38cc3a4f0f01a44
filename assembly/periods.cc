/*
 * Turns a period key and the caller's date into a reference month, year and label, and uses them
 * to fill in the tokens of a title line. The resolver gets its period record first, replaces the
 * fixed tokens one kind after another, then scans once more for day offsets, and decides last
 * whether the result goes into capitals. The token scanner serves both that offset pass and the
 * capitals test, so the two agree on what counts as a token. Letters are decoded from UTF-8 and
 * classified through one locale object, created on first use and shared from then on.
 */
#include "assembly/periods.h"

#include <locale.h>
#include <wctype.h>

#include <stdexcept>

namespace quillmark::assembly {

namespace chr = std::chrono;

const std::array<std::string_view, 12> _MONTH_FULL = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
const std::array<std::string_view, 12> _MONTH_ABBR = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// chrono's month and day convert only to unsigned, hence the two casts; year converts straight to
// int.
int month_of(Date d) { return static_cast<int>(static_cast<unsigned>(d.month())); }
int day_of(Date d) { return static_cast<int>(static_cast<unsigned>(d.day())); }
int year_of(Date d) { return static_cast<int>(d.year()); }

// `month` counts from 1. Anything outside 1 to 12 makes at() throw, 0 included, since it wraps to
// a huge index.
std::string month_label(int month, int year) {
  return std::string(_MONTH_FULL.at(month - 1)) + " " + std::to_string(year);
}

std::string short_day(Date d) {
  return std::string(_MONTH_ABBR.at(month_of(d) - 1)) + " " + std::to_string(day_of(d));
}

// The reference month and year come from the Sunday, the printed year from the Saturday. For
// Sunday, December 28, 2025 the record holds 12 and 2025, and the label ends in "Jan 3, 2026".
PeriodInfo week_info(chr::sys_days sunday) {
  Date first{sunday};
  Date last{sunday + chr::days{6}};
  return {month_of(first), year_of(first),
          "Week of " + short_day(first) + "\u2013" + short_day(last) + ", " + std::to_string(year_of(last))};
}

// `quarter` counts from 0: 1 gives the label "Q2" and reference month 3 * 1 + 1 = 4, April.
PeriodInfo quarter_info(int quarter, int year) {
  std::string label = "Q";
  label += std::to_string(quarter + 1);
  label += ' ';
  label += std::to_string(year);
  return {3 * quarter + 1, year, label};
}

std::string two_digits(int value) {
  std::string text = std::to_string(value);
  if (text.size() < 2) text.insert(text.begin(), '0');
  return text;
}

// The length of the title token that starts at `at`, or 0. {date+N} takes an optional
// sign and any number of digits after its plus.
size_t token_at(std::string_view text, size_t at) {
  std::string_view rest = text.substr(at);
  for (std::string_view token : {"{period}", "{month}", "{year}", "{BOP}", "{EOP}", "{date}"}) {
    if (rest.starts_with(token)) return token.size();
  }
  if (!rest.starts_with("{date+")) return 0;
  size_t end = 6;
  if (end < rest.size() && (rest[end] == '+' || rest[end] == '-')) ++end;
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
  // For "{date+-7}" `end` goes from 6 past the sign to 7, past the digit to 8, and the brace there
  // gives length 9. "{date+}" also passes, with length 7, while "{date+x}" gives 0 and stays plain
  // text.
  return end < rest.size() && rest[end] == '}' ? end + 1 : 0;
}

// The search resumes behind the inserted text, so a `to` that contains `from` cannot loop. `from`
// must not be empty, since an empty string is found at every position.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Date shifted(Date today, const std::string& sign, const std::string& digits) {
  // More than 7 digits always leaves years 1 to 9999; stop before the number overflows.
  size_t first = digits.find_first_not_of('0');
  // Leading zeros are dropped before counting, so "0000000030" is 30 days. Seven digits reach at
  // most 9,999,999 days, about 27,379 years: from 2026 that still fits chrono's year, and the
  // range check below then rejects it.
  std::string significant = first == std::string::npos ? "" : digits.substr(first);
  if (significant.size() > 7) throw std::out_of_range("date value out of range");
  // std::stoll throws on an empty string, so no digits at all, or only zeros, is taken as 0 here.
  long long days = significant.empty() ? 0 : std::stoll(significant);
  if (sign == "-") days = -days;
  Date result{chr::sys_days{today} + chr::days{days}};
  if (year_of(result) < 1 || year_of(result) > 9999) throw std::out_of_range("date value out of range");
  return result;
}

// Unicode letter classes through the C library's UTF-8 locale, the same whatever the
// process's own locale is. Without that locale only ASCII letters count.
locale_t utf8_ctype() {
  // Initialized once, even when several threads arrive together, and kept for the life of the
  // process, so callers must not free it.
  static locale_t loc = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return made ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

// Decodes one UTF-8 sequence at `at`; a malformed byte reads as itself.
char32_t next_code_point(const std::string& text, size_t& at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // A sequence cut off by the end of the text: without this check the loop below would read past
  // the last byte.
  if (at + extra >= text.size()) {
    ++at;
    return lead;
  }
  // The mask keeps the payload bits of the lead byte. For C3 A9, `extra` is 1 and the mask 0x1F,
  // leaving 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      // Only the lead is consumed, so the byte that broke the sequence is decoded afresh on the
      // next call.
      ++at;
      return lead;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  at += extra + 1;
  return cp;
}

// The inverse of next_code_point for well-formed text: U+2013 becomes E2 80 93.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Maps one code point to one code point, so a capital form that needs several letters is not
// produced. The result is built apart from the input because a capital can take a different number
// of bytes.
std::string to_capitals(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t cp = next_code_point(text, at);
    append_utf8(out, static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8_ctype())));
  }
  return out;
}

}  // namespace

PeriodInfo _period_info(const std::string& period_key, Date today) {
  const int month = month_of(today);
  const int year = year_of(today);
  const int quarter = (month - 1) / 3;
  if (period_key == "current_month") return {month, year, month_label(month, year)};
  if (period_key == "current_week" || period_key == "prior_week") {
    chr::sys_days day{today};
    // c_encoding() is 0 for Sunday, so a Sunday starts its own week and a Wednesday goes back
    // three days.
    chr::sys_days sunday = day - chr::days{chr::weekday{day}.c_encoding()};
    if (period_key == "prior_week") sunday -= chr::days{7};
    return week_info(sunday);
  }
  if (period_key == "current_quarter") return quarter_info(quarter, year);
  if (period_key == "prior_quarter")
    return quarter == 0 ? quarter_info(3, year - 1) : quarter_info(quarter - 1, year);
  if (period_key == "current_year") return {1, year, std::to_string(year)};
  if (period_key == "prior_year") return {1, year - 1, std::to_string(year - 1)};
  // No key is compared from here on, which is how unknown keys end up as the prior month. January
  // needs its own case to wrap to December of the year before.
  if (month == 1) return {12, year - 1, month_label(12, year - 1)};
  return {month - 1, year, month_label(month - 1, year)};
}

// Uses the reference month whatever the span, so "current_year" in May 2026 gives "January_2026".
std::string _default_month_label(const std::string& period_key, Date today) {
  PeriodInfo info = _period_info(period_key, today);
  return std::string(_MONTH_FULL.at(info.month - 1)) + "_" + std::to_string(info.year);
}

std::string _fmt_date(Date d, const std::string& fmt_given) {
  const std::string fmt = fmt_given.empty() ? BOP_EOP_FORMAT_DEFAULT : fmt_given;
  const int month = month_of(d);
  const int year = year_of(d);
  const int day = day_of(d);
  struct Token {
    std::string_view text;
    std::string value;
  };
  // The first match wins, so a longer token must stand before its own prefixes: with "M" first,
  // "MMM" would print the month number three times. There is no quoting, so an M or d in literal
  // words is replaced too.
  const Token tokens[] = {
      {"MMMM", std::string(_MONTH_FULL.at(month - 1))},
      {"MMM", std::string(_MONTH_ABBR.at(month - 1))},
      {"MM", two_digits(month)},
      {"M", std::to_string(month)},
      {"yyyy", std::to_string(year)},
      {"yy", two_digits(year % 100)},
      {"dd", two_digits(day)},
      {"d", std::to_string(day)},
  };
  std::string out;
  std::string_view rest = fmt;
  while (!rest.empty()) {
    bool matched = false;
    for (const Token& token : tokens) {
      if (rest.starts_with(token.text)) {
        out += token.value;
        rest.remove_prefix(token.text.size());
        matched = true;
        break;
      }
    }
    if (!matched) {
      // Anything else is copied byte by byte, which leaves UTF-8 sequences intact.
      out.push_back(rest.front());
      rest.remove_prefix(1);
    }
  }
  return out;
}

std::string _resolve_title_tokens(const std::string& text, const std::string& period_key,
                                  const std::string& date_format, Date today) {
  const std::string key = period_key.empty() ? "prior_month" : period_key;
  const std::string fmt = date_format.empty() ? BOP_EOP_FORMAT_DEFAULT : date_format;
  PeriodInfo info = _period_info(key, today);
  const int m = std::min(12, std::max(1, info.month));
  const chr::year y{info.year};
  const Date first{y, chr::month{static_cast<unsigned>(m)}, chr::day{1}};
  // Both ends belong to the reference month, leap years included. Under "current_quarter" in May
  // 2026 they are April 1 and April 30.
  const Date last{chr::year_month_day_last{y, chr::month_day_last{chr::month{static_cast<unsigned>(m)}}}};

  std::string out = text;
  replace_all(out, "{period}", info.label);
  replace_all(out, "{month}", std::string(_MONTH_FULL.at(m - 1)));
  replace_all(out, "{year}", std::to_string(info.year));
  replace_all(out, "{BOP}", _fmt_date(first, fmt));
  replace_all(out, "{EOP}", _fmt_date(last, fmt));

  std::string with_offsets;
  for (size_t at = 0; at < out.size();) {
    size_t length = token_at(out, at);
    // Plain "{date}" has length 6 and is left for the replacement after the loop; the comparison
    // excludes the other tokens, such as "{period}" with length 8.
    if (length > 6 && out.compare(at, 6, "{date+") == 0) {
      // {date+N}: the text between the plus and the closing brace.
      std::string offset = out.substr(at + 6, length - 7);
      std::string sign = !offset.empty() && (offset[0] == '+' || offset[0] == '-') ? offset.substr(0, 1) : "";
      with_offsets += _fmt_date(shifted(today, sign, offset.substr(sign.size())), fmt);
      at += length;
    } else {
      with_offsets.push_back(out[at++]);
    }
  }
  replace_all(with_offsets, "{date}", _fmt_date(today, fmt));

  // The test reads the original line, because inserted text such as "May" has small letters:
  // "REPORT FOR {month}" becomes "REPORT FOR MAY".
  return _title_line_is_all_caps(text) ? to_capitals(with_offsets) : with_offsets;
}

// Tokens are cut out first, since their own names contain small letters. Digits and punctuation
// are skipped, and a line of tokens alone gives false, so its values keep their usual case.
bool _title_line_is_all_caps(const std::string& text) {
  std::string bare;
  for (size_t at = 0; at < text.size();) {
    size_t length = token_at(text, at);
    if (length > 0) {
      at += length;
    } else {
      bare.push_back(text[at++]);
    }
  }
  bool any_letter = false;
  for (size_t at = 0; at < bare.size();) {
    wint_t cp = static_cast<wint_t>(next_code_point(bare, at));
    if (!iswalpha_l(cp, utf8_ctype())) continue;
    any_letter = true;
    if (!iswupper_l(cp, utf8_ctype())) return false;
  }
  return any_letter;
}

}  // namespace quillmark::assembly
