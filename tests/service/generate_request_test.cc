/*
 * Checks the pure helpers that turn user text into PDF file names and decide whether a logo is
 * stamped. Labels and set names are cleaned first, and publish_name then joins the cleaned parts,
 * so it has to cope with a set name that became empty.
 */
#include "service/requests/generate_request.h"

#include <gtest/gtest.h>

namespace quillmark::service {
namespace {

TEST(GenerateNames, LabelsAndSetNamesAreSafeFileNames) {
  // Forbidden characters are removed before white space is joined: "a | b" loses its bar, and the
  // two spaces left become one underscore. The no-break space literal is split in two because a
  // hex escape would otherwise swallow the digits of 2026.
  const std::pair<const char*, const char*> labels[] = {
      {"June 2026 (final)", "June_2026_(final)"},
      {"???", ""},
      {"  a\tb  ", "ab"},  // the tab is a control character and goes
      {"Q2: <draft> \"v2\"", "Q2_draft_v2"},
      {"a | b", "a_b"},
      {"ete\xc2\xa0"
       "2026",
       "ete_2026"},  // a no-break space is white space too
      {"12345678901234567890123456789012345678901234567890XYZ",
       "12345678901234567890123456789012345678901234567890"},
  };
  for (const auto& [given, cleaned] : labels) {
    SCOPED_TRACE(given);
    EXPECT_EQ(clean_filename_label(given), cleaned);
  }
  // Fifty characters, not bytes.
  std::string accented;
  // Sixty two-byte characters make 120 bytes; cutting to fifty characters leaves 100.
  for (int i = 0; i < 60; ++i) accented += "\xc3\xa9";
  EXPECT_EQ(clean_filename_label(accented).size(), 100u);

  const std::pair<const char*, const char*> sets[] = {
      {"Q2 Board / Final", "Q2_Board_Final"},
      {"Un-named Set", "Un-named_Set"},
      {"/ Board /", "Board"},  // trimmed after the removal
      {"???", ""},
  };
  for (const auto& [given, cleaned] : sets) {
    SCOPED_TRACE(given);
    EXPECT_EQ(safe_set_name(given), cleaned);
  }
  EXPECT_EQ(publish_name("Q2_Board_Final", "May_2026", false), "Q2_Board_Final_May_2026.pdf");
  // An empty set name gives "Board_Report", but with the analysis flag it is simply left out, with
  // no underscore in front.
  EXPECT_EQ(publish_name("", "May_2026", false), "Board_Report_May_2026.pdf");
  EXPECT_EQ(publish_name("Q2", "May_2026", true), "Q2_Analysis_May_2026.pdf");
  EXPECT_EQ(publish_name("", "May_2026", true), "Analysis_May_2026.pdf");
}

TEST(GenerateNames, LogoOverrides) {
  struct Case {
    json value;
    bool logo_exists;
    bool on_docs;
    bool stamped;
  };
  // Yes and no words count in any letter case and override on_docs, while "default" and null
  // follow it. No value can force a stamp when there is no logo.
  const Case cases[] = {
      {true, true, false, true},     {"TRUE", true, false, true},   {"1", true, false, true},
      {"Yes", true, false, true},    {"no", true, true, false},     {false, true, true, false},
      {"0", true, true, false},      {"default", true, true, true}, {nullptr, true, true, true},
      {"maybe", true, false, false}, {1, true, false, false},  // a number is no override
      {true, false, true, false},                              // without a logo nothing is stamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump() + (c.logo_exists ? " logo" : " no logo") + (c.on_docs ? " on docs" : ""));
    EXPECT_EQ(logo_flag(c.logo_exists, c.on_docs, c.value), c.stamped);
  }
}

}  // namespace
}  // namespace quillmark::service
