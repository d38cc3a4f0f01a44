// Saved sets read into typed records: the sets file's entry, which must read back as it was
// written and take its defaults for whatever an older or damaged file holds, and the page's
// /save-set body.
#include "service/requests/saved_sets.h"

#include <gtest/gtest.h>

#include "service/http/http_util.h"

namespace quillmark::service {
namespace {

// A set with both kinds of entry, filled with values that mostly differ from the defaults the
// other tests show, such as "Excel" for "PDF" and "neutral" for "executive". A member lost on the
// way then cannot be hidden by its default.
SavedSet full_set() {
  SavedDocument d;
  d.doc_type = "Excel";
  d.original_name = "Budget.xlsx";
  d.name = "Budget.xlsx";
  d.path = "/home/board/Budget.xlsx";
  d.title = "Budget 2027";
  d.frequency = {{"type", "quarterly"}, {"months", {3, 6}}};
  d.summary_only = true;
  d.logo_on_pages = "no";
  d.pages = "1-3";
  d.section_heading = "Finance";
  // A quarter of a second has an exact binary form, so the time can be compared with plain
  // equality after the round trip.
  d.original_mtime = 1712345678.25;
  d.sheets = {"Q1", "Q2"};
  d.selected_sheets = {"Q2"};
  d.fit_width = conversion::FitWidth::off;
  d.comment = "draft";
  // Filled by position, so adding or moving a member of this struct shifts the values; 900 must
  // land in max_tokens, as the next test checks.
  d.analysis = {"Key risks", "Risks", "page", "neutral", "summarize", 900, 40000, "The text.", "2027-01-02"};
  d.conversion_cache = {{"path", "/sets/b/cache.pdf"}, {"source_mtime", 1712345678.25}};
  SavedSet set;
  set.name = "January";
  set.index_title = "Board Pack";
  set.title_config = {{"font_size", 16}};
  set.options = {{"pg_format", "Page {n}"}};
  set.watermark = "DRAFT";
  set.publish_path = "/srv/packs";
  set.filename_label = "jan";
  set.no_index = true;
  set.analysis_only = true;
  set.saved_at = "2027-01-04T09:00:00";
  set.folder = "January";
  set.files = {d, SavedAgenda{"a1", "Break", "Coffee"}};
  return set;
}

// Writes, reads and writes again, and compares the two JSON values. The typed checks after it show
// that values also land in the right fields, and that each entry comes back as its own kind in its
// old place.
TEST(SavedSetRecord, AnEntryReadsBackAsItWasWritten) {
  const json written = saved_set_json(full_set());
  EXPECT_EQ(saved_set_json(read_saved_set(written)), written);
  const SavedSet back = read_saved_set(written);
  ASSERT_EQ(back.files.size(), 2u);
  const auto& document = std::get<SavedDocument>(back.files[0]);
  EXPECT_EQ(document.original_mtime, 1712345678.25);
  EXPECT_EQ(document.analysis.max_tokens, 900);
  EXPECT_EQ(std::get<SavedAgenda>(back.files[1]).description, "Coffee");
}

// What an older tool, a hand edit or a damaged file may hold: each member of the wrong kind
// takes the default a set saved without it has.
TEST(SavedSetRecord, MembersOfTheWrongKindTakeTheirDefaults) {
  const SavedDocument defaults;
  struct Case {
    json member;
    std::function<bool(const SavedDocument&)> holds;
  };
  // Empty text is not treated alike: it gives the default for doc_type and logo_on_pages and no
  // value for comment, but stays as it is for title. Numbers are not read from text, so "5000"
  // leaves max_chars unset, and a max_tokens of 0 counts as unset too. A list loses only its wrong
  // elements, while text in place of a list gives an empty one.
  const std::vector<Case> cases = {
      {{{"doc_type", 5}}, [](const SavedDocument& d) { return d.doc_type == "PDF"; }},
      {{{"doc_type", ""}}, [](const SavedDocument& d) { return d.doc_type == "PDF"; }},
      {{{"title", 7}}, [](const SavedDocument& d) { return !d.title; }},
      {{{"title", ""}}, [](const SavedDocument& d) { return d.title == ""; }},  // kept: an empty title
      {{{"frequency", "monthly"}}, [&](const SavedDocument& d) { return d.frequency == defaults.frequency; }},
      {{{"logo_on_pages", ""}}, [](const SavedDocument& d) { return d.logo_on_pages == "default"; }},
      {{{"original_mtime", "yesterday"}}, [](const SavedDocument& d) { return !d.original_mtime; }},
      {{{"original_mtime", 1712345678}},
       [](const SavedDocument& d) { return d.original_mtime == 1712345678.0; }},
      {{{"sheets", {"Q1", 3, nullptr}}},
       [](const SavedDocument& d) { return d.sheets == std::vector<std::string>{"Q1"}; }},
      {{{"selected_sheets", "Q1"}}, [](const SavedDocument& d) { return d.selected_sheets.empty(); }},
      {{{"comment", ""}}, [](const SavedDocument& d) { return !d.comment; }},
      {{{"summary_length", ""}, {"summary_tone", 3}, {"summary_operation", nullptr}},
       [](const SavedDocument& d) {
         return d.analysis.length == "paragraph" && d.analysis.tone == "executive" &&
                d.analysis.operation == "analyze";
       }},
      {{{"summary_max_tokens", 0}, {"summary_max_chars", "5000"}},
       [](const SavedDocument& d) { return !d.analysis.max_tokens && !d.analysis.max_chars; }},
      {{{"summary_cached", ""}, {"summary_definition", 4}},
       [](const SavedDocument& d) { return !d.analysis.cached && !d.analysis.definition; }},
  };
  for (const Case& c : cases) {
    // The entry has no type and so reads as a document, with everything but the tested members
    // missing.
    json entry = {{"files", {c.member}}};
    const SavedSet set = read_saved_set(entry);
    // A wrong member must cost only itself, not the whole entry.
    ASSERT_EQ(set.files.size(), 1u) << c.member;
    EXPECT_TRUE(c.holds(std::get<SavedDocument>(set.files[0]))) << c.member;
  }
}

// Wrong kinds at the level of the set: each falls back alone and the reader does not fail.
TEST(SavedSetRecord, TheEntryItselfAndItsListOfFiles) {
  const SavedSet empty = read_saved_set({{"title_config", "x"}, {"options", nullptr}, {"files", "none"}});
  EXPECT_EQ(empty.index_title, "Board Report");
  EXPECT_EQ(empty.title_config, json::object());
  EXPECT_EQ(empty.options, json::object());
  EXPECT_TRUE(empty.files.empty());
  // Entries that are no object are left out; no type is a document; an agenda keeps its order.
  const SavedSet set = read_saved_set(
      {{"files", {3, {{"path", "/a.pdf"}}, {{"type", "agenda"}, {"name", "Break"}}, nullptr}}});
  // Of the four entries the number and the null are dropped, so the agenda moves from third place
  // to second.
  ASSERT_EQ(set.files.size(), 2u);
  // No name was stored, so the last part of the path is shown.
  EXPECT_EQ(std::get<SavedDocument>(set.files[0]).display_name(), "a.pdf");
  EXPECT_EQ(std::get<SavedAgenda>(set.files[1]).name, "Break");
}

// Choices arrive as one map per subject, keyed by document id, and choices(id) gathers what they
// say of one document. The ids a, b and c carry different forms of the same choice.
TEST(SaveSetBody, PerDocumentChoices) {
  const json body = {
      {"name", " January "},
      {"index_title", "   "},
      {"file_logo_on_pages", {{"a", 1}, {"b", 0}, {"c", "YES"}}},
      {"file_summaries",
       {{"a", nullptr}, {"b", json::object()}, {"c", {{"definition", "  Risks "}, {"max_tokens", 900.7}}}}},
      {"file_mtimes", {{"a", 1712345678.5}, {"b", "now"}}},
      {"file_sheet_selections", {{"a", {"Q1"}}, {"b", "Q1"}}},
      {"file_freqs", {{"a", "monthly"}}},
  };
  const SaveSetRequest request = read_save_set_request(body);
  EXPECT_EQ(request.name, "January");
  EXPECT_EQ(request.index_title, "");  // given, and blank once trimmed, as the page sent it
  // A number, a zero and upper-case text all come down to "yes" or "no".
  EXPECT_EQ(request.choices("a").logo_on_pages, "yes");
  EXPECT_EQ(request.choices("b").logo_on_pages, "no");
  EXPECT_EQ(request.choices("c").logo_on_pages, "yes");
  // Null and an empty object both mean that the analysis was taken away. That differs from an id
  // the body leaves out, which keeps what its record has.
  EXPECT_EQ(request.choices("a").analysis_choice, AnalysisChoice::cleared);
  EXPECT_EQ(request.choices("b").analysis_choice, AnalysisChoice::cleared);
  EXPECT_EQ(request.choices("c").analysis_choice, AnalysisChoice::given);
  EXPECT_EQ(request.choices("c").analysis.definition, "Risks");
  // The fraction is cut off, not rounded: 900.7 becomes 900.
  EXPECT_EQ(request.choices("c").analysis.max_tokens, 900);
  // The tone was not sent, so it takes its default although other members of the analysis were
  // given.
  EXPECT_EQ(request.choices("c").analysis.tone, "executive");
  EXPECT_EQ(request.choices("a").mtime, 1712345678.5);
  EXPECT_FALSE(request.choices("b").mtime);
  EXPECT_EQ(request.choices("a").selected_sheets, conversion::SheetList{"Q1"});
  // A bare "Q1" is not taken as a list of one sheet; the selection stays empty.
  EXPECT_TRUE(request.choices("b").selected_sheets.empty());
  // The text "monthly" is not the object a frequency is stored as, so the default is used.
  EXPECT_EQ(request.choices("a").frequency, default_frequency());
  // A document the body says nothing of keeps its record's analysis.
  EXPECT_EQ(request.choices("unknown").analysis_choice, AnalysisChoice::kept);
  EXPECT_EQ(request.choices("unknown").logo_on_pages, "default");
}

// Stricter than reading the sets file: a value of the wrong kind in the file falls back to a
// default, but in these members of a request it is refused with 400.
TEST(SaveSetBody, ATextMemberOfAnotherKindIsRefusedByName) {
  for (const char* member : {"name", "token", "watermark", "publish_path", "filename_label"}) {
    // Starts from a valid name so that the replaced member is the only fault; in the first round
    // the name itself is replaced.
    json body = {{"name", "January"}};
    body[member] = 5;
    try {
      read_save_set_request(body);
      // Records the failure without leaving the test, so the remaining members are still tried.
      ADD_FAILURE() << member;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status(), 400);
      EXPECT_EQ(std::string(e.what()), "'" + std::string(member) + "' must be text.");
    }
  }
}

}  // namespace
}  // namespace quillmark::service
