/*
 * Checks how a page selection typed as text is turned into 0-based page indexes, for a document of
 * 5 pages. One table lists selections that are accepted with their pages, the other lists refused
 * ones with the exact message of the PageSelectionError.
 */
#include "assembly/page_selection.h"

#include <gtest/gtest.h>

namespace quillmark::assembly {
namespace {

struct Picked {
  const char* selection;
  std::vector<int> pages;  // 0-based
};

// Blank input selects all pages, "3+" runs to the last page, and overlaps collapse: " 2 ,2, 1-2 "
// gives pages 1 and 2 once each.
TEST(PageSelection, PicksTheUnionInAscendingOrder) {
  const Picked cases[] = {
      {"", {0, 1, 2, 3, 4}},
      {"   ", {0, 1, 2, 3, 4}},
      {"3+", {2, 3, 4}},
      {"5, 1-3", {0, 1, 2, 4}},
      {" 2 ,2, 1-2 ", {0, 1}},
      {"5+", {4}},
      {"4-4", {3}},
      {"05", {4}},
  };
  for (const Picked& c : cases) {
    SCOPED_TRACE(c.selection);
    EXPECT_EQ(_parse_page_selection(c.selection, 5), c.pages);
  }
}

struct Refused {
  const char* selection;
  const char* message;
};

TEST(PageSelection, RefusesWithTheMessageTheUserSees) {
  // Spaces are allowed around a segment but not inside it. A range with both ends in order names
  // the first end that is missing, so "7-9" reports 7 and "3-9" reports 9. The 20-digit numbers do
  // not fit in 64 bits, yet the message must repeat them digit for digit.
  const Refused cases[] = {
      {"0", "This PDF does not contain page 0."},
      {"6", "This PDF does not contain page 6."},
      {"6+", "This PDF does not contain page 6."},
      {"0+", "This PDF does not contain page 0."},
      {"1 - 3", "Cannot parse page segment: \"1 - 3\"."},
      {"2-1", "Invalid range \"2-1\": start must be \u2264 end."},
      {"0-2", "Page number must be at least 1."},
      {"7-9", "This PDF does not contain page 7."},
      {"3-9", "This PDF does not contain page 9."},
      {"1-3,", "Empty segment \u2014 check for trailing commas."},
      {",1", "Empty segment \u2014 check for trailing commas."},
      {"1,,2", "Empty segment \u2014 check for trailing commas."},
      {"1, ,2", "Empty segment \u2014 check for trailing commas."},
      {"a", "Cannot parse page segment: \"a\"."},
      {"-3", "Cannot parse page segment: \"-3\"."},
      {"1-", "Cannot parse page segment: \"1-\"."},
      {"1-2-3", "Cannot parse page segment: \"1-2-3\"."},
      {"99999999999999999999", "This PDF does not contain page 99999999999999999999."},
      {"2-99999999999999999999", "This PDF does not contain page 99999999999999999999."},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.selection);
    try {
      _parse_page_selection(c.selection, 5);
      // Reached only if nothing was thrown. It records the failure without stopping, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const PageSelectionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace quillmark::assembly
