/*
 * Turns a typed page selection into sorted 0-based page indices. _parse_page_selection cuts the
 * text at commas, matches each trimmed segment against the three forms and collects pages in a
 * set, which gives the order and removes duplicates. The first bad segment throws
 * PageSelectionError, so no partial result is returned.
 */
#include "assembly/page_selection.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace quillmark::assembly {

namespace {

// The cast matters: isspace is undefined for negative char values, which bytes of UTF-8 text can
// be.
bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string strip(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && is_blank(text[first])) ++first;
  while (last > first && is_blank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool all_digits(const std::string& text) {
  // Empty text is refused, which is why "+", "-5" and "5-" match no form.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A page number as written: its value, saturated far above any real page count, and its
// decimal text without leading zeros for messages.
struct PageNumber {
  long long value;
  std::string text;
};

PageNumber page_number(const std::string& digits) {
  size_t first = digits.find_first_not_of('0');
  std::string text = first == std::string::npos ? "0" : digits.substr(first);
  // At most 15 digits reach stoll, so it cannot overflow. Longer numbers become 10^15, above any
  // int page_count, and are refused as missing pages.
  long long value = text.size() > 15 ? 1'000'000'000'000'000LL : std::stoll(text);
  return {value, text};
}

[[noreturn]] void no_such_page(const PageNumber& n) {
  throw PageSelectionError("This PDF does not contain page " + n.text + ".");
}

}  // namespace

std::vector<int> _parse_page_selection(const std::string& selection, int page_count) {
  std::vector<int> all;
  if (strip(selection).empty()) {
    for (int i = 0; i < page_count; ++i) all.push_back(i);
    return all;
  }
  std::set<int> chosen;
  size_t start = 0;
  while (true) {
    size_t comma = selection.find(',', start);
    std::string seg =
        strip(selection.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // Also reached for "1,", where the rest after the comma is empty. Past this point seg.back()
    // is valid.
    if (seg.empty()) throw PageSelectionError("Empty segment \u2014 check for trailing commas.");
    size_t dash = seg.find('-');
    if (all_digits(seg) || (seg.back() == '+' && all_digits(seg.substr(0, seg.size() - 1)))) {
      bool open_ended = seg.back() == '+';
      PageNumber n = page_number(open_ended ? seg.substr(0, seg.size() - 1) : seg);
      if (n.value < 1 || n.value > page_count) no_such_page(n);
      int last = open_ended ? page_count : static_cast<int>(n.value);
      // With 10 pages, "8+" gives 8 to 10 and stores 7, 8, 9; a plain "8" runs the loop once.
      for (int p = static_cast<int>(n.value); p <= last; ++p) chosen.insert(p - 1);
    } else if (dash != std::string::npos && all_digits(seg.substr(0, dash)) &&
               all_digits(seg.substr(dash + 1))) {
      PageNumber a = page_number(seg.substr(0, dash));
      PageNumber b = page_number(seg.substr(dash + 1));
      if (a.value < 1) throw PageSelectionError("Page number must be at least 1.");
      // Order is checked before existence, so "12-9" is reported as a bad range even in a short
      // document. "1-2-3" does not get here, since "2-3" is not all digits.
      if (a.value > b.value) {
        throw PageSelectionError("Invalid range \"" + seg + "\": start must be \u2264 end.");
      }
      if (a.value > page_count) no_such_page(a);
      if (b.value > page_count) no_such_page(b);
      for (long long p = a.value; p <= b.value; ++p) chosen.insert(static_cast<int>(p - 1));
    } else {
      throw PageSelectionError("Cannot parse page segment: \"" + seg + "\".");
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {chosen.begin(), chosen.end()};
}

}  // namespace quillmark::assembly
