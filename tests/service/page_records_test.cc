// The page's records read into the typed records the report is built from: the title block
// and the options record.
#include "service/requests/page_records.h"

#include <gtest/gtest.h>

namespace quillmark::service {
namespace {

using assembly::GREEN_RULE;
using assembly::LineVisibility;
using assembly::LogoPos;
using assembly::MAX_TITLE_FONT_SIZE;
using assembly::Rgb;
using assembly::TitleAlign;

// A null, an empty object and a value that is not an object yield no title block at all, while a
// single recognised member is enough for a full one with its other fields defaulted. The result
// tests false when there is none, so it is asserted before it is dereferenced. "RIGHT" shows that
// the alignment is matched without regard to case.
TEST(TitleConfigRecord, DefaultsAndLimits) {
  EXPECT_FALSE(parse_title_config(json()));
  EXPECT_FALSE(parse_title_config(json::object()));
  EXPECT_FALSE(parse_title_config(json("a string")));
  auto cfg = parse_title_config(json{{"align", "RIGHT"}});
  ASSERT_TRUE(cfg);
  ASSERT_EQ(cfg->lines.size(), 1u);
  EXPECT_EQ(cfg->lines[0].text, "Board Report");
  EXPECT_EQ(cfg->font, "Helvetica-Bold");
  EXPECT_EQ(cfg->font_size, 14);
  EXPECT_EQ(cfg->line_spacing_extra, 3);
  EXPECT_EQ(cfg->align, TitleAlign::right);
  EXPECT_EQ(cfg->logo_pos, LogoPos::none);
  EXPECT_EQ(cfg->rule_color, GREEN_RULE);

  struct Case {
    json record;
    int logo_size, logo_opacity;
  };
  // Zero is read as "not given" before the limits apply: a logo_size of 0 becomes the default 100,
  // while 5 is raised to 10 and 700 is lowered to 500. Text holding a whole number counts as that
  // number, a fractional number loses its fraction (42.9 gives 42), and an opacity of 150 is held
  // at 100.
  for (const Case& c : std::vector<Case>{{json{{"logo_size", 0}}, 100, 100},
                                         {json{{"logo_size", 700}}, 500, 100},
                                         {json{{"logo_size", 5}}, 10, 100},
                                         {json{{"logo_size", "250"}, {"logo_opacity", 150}}, 250, 100},
                                         {json{{"logo_size", 42.9}, {"logo_opacity", 40}}, 42, 40}}) {
    auto parsed = parse_title_config(c.record);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->logo_size, c.logo_size) << c.record.dump();
    EXPECT_EQ(parsed->logo_opacity, c.logo_opacity) << c.record.dump();
  }
  // Loose spellings are normalised here instead of refused. The font name gets its hyphen, the
  // logo position is trimmed and matched without regard to case, and an align that is not text
  // falls back to center. Nudges keep their fraction even when given as text, and -900 stops at
  // the limit of -144.
  auto other = parse_title_config(json{{"font", "Times Roman"},
                                       {"rule_color", "#0000ff"},
                                       {"logo_pos", " Above-Center "},
                                       {"logo_nudge_x", "12.5"},
                                       {"logo_nudge_y", -900},
                                       {"align", 5},
                                       {"bop_eop_format", "dd/MM/yyyy"},
                                       {"logo_on_docs", true}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->font, "Times-Roman");
  // No lines were given, so this is the default line, which takes over the block's font.
  EXPECT_EQ(other->lines[0].font_family, "Times-Roman");
  EXPECT_EQ(other->rule_color, (Rgb{0, 0, 1}));
  EXPECT_EQ(other->logo_pos, LogoPos::center);
  EXPECT_DOUBLE_EQ(other->logo_nudge_x, 12.5);
  EXPECT_DOUBLE_EQ(other->logo_nudge_y, -144);
  EXPECT_EQ(other->align, TitleAlign::center);
  EXPECT_EQ(other->bop_eop_format, "dd/MM/yyyy");
  EXPECT_TRUE(other->logo_on_docs);
  // A colour name is not understood as a colour and falls back to the green rule. Neither it nor
  // the unknown font makes the parse fail.
  EXPECT_EQ(parse_title_config(json{{"font", "Comic"}, {"rule_color", "green"}})->rule_color, GREEN_RULE);
}

// A negative size is raised to the minimum of 1, unlike a zero, which counts as not given and
// takes the default.
TEST(TitleConfigRecord, SizesAreKeptWithinWhatCanBeDrawn) {
  EXPECT_EQ(parse_title_config(json{{"font_size", 100000}})->font_size, MAX_TITLE_FONT_SIZE);
  EXPECT_EQ(parse_title_config(json{{"font_size", -40}})->font_size, 1);
}

// Sizes that cannot be read as whole numbers throw instead of falling back, also when they sit
// inside a single line's record. Text is stricter than a number here: "12.5" fails, whereas the
// number 42.9 is cut to 42. The message has to name title_config as well as the reason.
TEST(TitleConfigRecord, AWholeNumberThatIsNotOneFails) {
  for (const json& record : {json{{"font_size", "large"}}, json{{"logo_size", "12.5"}},
                             json{{"line_spacing_extra", json::array()}},
                             json{{"lines", json::array({json{{"text", "x"}, {"font_size", "big"}}})}}}) {
    try {
      parse_title_config(record);
      // Reached only when the parse did not throw, so a silently accepted record is reported with
      // its content.
      ADD_FAILURE() << record.dump();
    } catch (const TitleConfigError& e) {
      EXPECT_NE(std::string(e.what()).find("is not a whole number"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("title_config"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(parse_title_config(json{{"font_size", " 18 "}})->font_size, 18);
  EXPECT_EQ(parse_title_config(json{{"lines", json::array({json{{"text", "x"}, {"font_size", 0}}})}})
                ->lines[0]
                .font_size,
            14);
}

// A line given as plain text inherits the block's font and size, while a line given as a record
// brings its own. The 7 is dropped, so lines[2] is the fourth element of the array, the record
// without text.
TEST(TitleConfigRecord, LinesAsTextOrRecordsAndTheStandInLine) {
  auto cfg = parse_title_config(json{{"font", "Courier"},
                                     {"font_size", 20},
                                     {"line_spacing_extra", 0},
                                     {"lines", json::array({"Plain", 7,
                                                            json{{"text", "Styled"},
                                                                 {"font_family", " DejaVu Sans "},
                                                                 {"visibility", "CONT"},
                                                                 {"bold", true}},
                                                            json{{"visibility", "sometimes"}}})}});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->line_spacing_extra, 3) << "0 stands for the default";
  ASSERT_EQ(cfg->lines.size(), 3u) << "a line that is neither text nor a record is left out";
  EXPECT_TRUE(cfg->lines[0].plain);
  EXPECT_EQ(cfg->lines[0].font_family, "Courier");
  EXPECT_EQ(cfg->lines[0].font_size, 20);
  EXPECT_FALSE(cfg->lines[1].plain);
  EXPECT_EQ(cfg->lines[1].font_family, "DejaVu Sans");
  // The styled record names no size and gets 14, not the block's 20: a record does not inherit the
  // block's size.
  EXPECT_EQ(cfg->lines[1].font_size, 14);
  EXPECT_EQ(cfg->lines[1].visibility, LineVisibility::cont);
  EXPECT_TRUE(cfg->lines[1].bold);
  EXPECT_EQ(cfg->lines[2].text, "");
  // An unknown visibility word reads as none, so the line is kept but has no visibility.
  EXPECT_EQ(cfg->lines[2].visibility, LineVisibility::none);
  EXPECT_FALSE(cfg->stand_in_line);

  // With no lines given, the default text is put in and stand_in_line marks it, which lets later
  // code tell it from a line the user wrote. In the block above the flag stays false although one
  // line has empty text.
  auto bare = parse_title_config(json{{"logo_pos", "above-left"}, {"logo_nudge_x", 500}});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->stand_in_line);
  EXPECT_EQ(bare->lines[0].text, "Board Report");
  EXPECT_EQ(bare->logo_pos, LogoPos::left);
  EXPECT_DOUBLE_EQ(bare->logo_nudge_x, 144);
}

// A null member counts as not given and keeps its default, at the top level and inside security
// alike. Numbers may come as text and flags as numbers. A password that is not text is read as
// empty, whereas a pg_format that is not text is an error.
TEST(OptionsRecord, GivenMembersOverTheDefaults) {
  const assembly::ReportOptions defaults;
  const assembly::ReportOptions read = read_report_options(
      json{{"pg_format", "Page #"},
           {"pg_font_size", "11"},
           {"pg_duplex", 1},
           {"keep_source_links", nullptr},
           {"report_period", nullptr},
           {"security",
            {{"encrypt", true}, {"user_password", "board"}, {"owner_password", 5}, {"can_print", nullptr}}}});
  EXPECT_EQ(read.pg_format, "Page #");
  EXPECT_EQ(read.pg_font_size, 11);
  EXPECT_TRUE(read.pg_duplex);
  EXPECT_EQ(read.keep_source_links, defaults.keep_source_links);
  EXPECT_EQ(read.report_period, "default");
  EXPECT_TRUE(read.security.encrypt);
  EXPECT_EQ(read.security.user_password, "board");
  EXPECT_EQ(read.security.owner_password, "");
  EXPECT_TRUE(read.security.can_print);
  // The records are compared through options_record, so a null record has to read the same as the
  // defaults in each member written there.
  EXPECT_EQ(options_record(read_report_options(nullptr)), options_record(defaults));
  // The page's record must carry the password too, or reading it back would lose it.
  EXPECT_EQ(read_report_options(options_record(read)).security.user_password, "board");
  EXPECT_EQ(read_report_options(json{{"pg_font_size", 11.7}}).pg_font_size, 11);
}

// Null and a false-like value differ: null keeps the default, while 0 and "" turn a flag off. So
// mark_changes, which is on by default, stays on for null and goes off for "".
TEST(OptionsRecord, TheViewerAndChangeFlagsTakeTheirDefaultsAndWhatIsGiven) {
  struct Case {
    json options;
    bool page_labels, linearize, mark_changes;
  };
  const Case cases[] = {
      {json::object(), true, false, true},
      {json{{"page_labels", nullptr}, {"linearize", nullptr}, {"mark_changes", nullptr}}, true, false, true},
      {json{{"page_labels", false}, {"linearize", true}, {"mark_changes", false}}, false, true, false},
      {json{{"page_labels", 0}, {"linearize", 1}, {"mark_changes", ""}}, false, true, false},
  };
  for (const Case& c : cases) {
    const assembly::ReportOptions read = read_report_options(c.options);
    EXPECT_EQ(read.page_labels, c.page_labels) << c.options.dump();
    EXPECT_EQ(read.linearize, c.linearize) << c.options.dump();
    EXPECT_EQ(read.mark_changes, c.mark_changes) << c.options.dump();
    // The page's record carries them back as they were read.
    const json record = options_record(read);
    EXPECT_EQ(record["page_labels"], c.page_labels);
    EXPECT_EQ(record["linearize"], c.linearize);
    EXPECT_EQ(record["mark_changes"], c.mark_changes);
  }
}

TEST(OptionsRecord, AnOptionOfTheWrongKindIsNamed) {
  struct Case {
    json options;
    std::string error;
  };
  // The message repeats the value as JSON, so text appears in quotes and a number does not. 1LL <<
  // 40 is 1099511627776, a whole number too large for 32 bits, and it is refused instead of being
  // cut down or clamped.
  const Case cases[] = {
      {json::array(), "options must be an object"},
      {json{{"security", "open"}}, "options.security must be an object"},
      {json{{"pg_font_size", "big"}}, "Invalid value for option pg_font_size: \"big\""},
      {json{{"pg_font_size", 1LL << 40}}, "Invalid value for option pg_font_size: 1099511627776"},
      {json{{"pg_format", 5}}, "Invalid value for option pg_format: 5"},
      {json{{"summary_page_title", false}}, "Invalid value for option summary_page_title: false"},
      {json{{"bop_eop_format", json::array()}}, "Invalid value for option bop_eop_format: []"},
  };
  for (const Case& c : cases) {
    try {
      read_report_options(c.options);
      ADD_FAILURE() << c.options.dump();
    } catch (const std::invalid_argument& e) {
      // The whole message is compared, so rewording an error breaks this test.
      EXPECT_EQ(e.what(), c.error) << c.options.dump();
    }
  }
}

}  // namespace
}  // namespace quillmark::service
