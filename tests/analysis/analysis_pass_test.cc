#include "analysis/analysis_pass.h"

#include <gtest/gtest.h>

#include "analysis/analysis_cache.h"
#include "tests/support/fake_messages_api.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/temp_files.h"

namespace quillmark::testing {
namespace {

using analysis::json;
using analysis::PassRecord;

const std::string KEY = "sk-ant-test-0123456789abcdef";

// The pass against the fake API, with hooks that record what it reports.
class AnalysisPass : public ::testing::Test {
 protected:
  FakeMessagesApi api;
  ScopedEnv base_url{"ANTHROPIC_BASE_URL", api.base_url()};
  TempDir dir;
  std::vector<std::string> lines, finished;
  bool cancel_during_call = false;
  analysis::PassHooks hooks;

  AnalysisPass() {
    hooks.progress = [](long long, long long, const std::string&) {};
    hooks.finish = [this](long long step, long long total, const std::string& error) {
      finished.push_back(std::to_string(step) + "/" + std::to_string(total) + " " + error);
    };
    hooks.cancelled = [] { return false; };
    hooks.run = [this](std::function<analysis::AnalysisResult()> call, long long, long long,
                       const std::string&) -> std::optional<analysis::AnalysisResult> {
      if (cancel_during_call) return std::nullopt;  // the runner saw the flag; the result is dropped
      return call();
    };
    hooks.line = [this](const std::string& line) { lines.push_back(line); };
    hooks.now = [] { return std::string("2026-03-31T14:05:09"); };
    hooks.cache_file = dir.path() / "analysis_cache.json";
    hooks.http = platform::make_curl_http_client();
  }

  static PassRecord record(const std::string& id, const std::string& title, int pages = 1) {
    PassRecord r;
    r.id = id;
    r.title = title;
    r.name = title + ".pdf";
    r.path = "C:\\Docs\\" + title + ".pdf";
    r.original_mtime = 1712345678.25;
    r.bytes = std::make_shared<const std::string>(make_text_pdf(pages, title));
    r.summary_definition = "  Summarise the quarter.  ";
    return r;
  }

  analysis::PassOutcome run(std::vector<PassRecord*> candidates, const std::string& key = KEY) {
    return analysis::run_analysis_pass(candidates, false, key, hooks);
  }
  std::optional<std::string> key_of(const PassRecord& r) {
    return analysis::_analysis_cache_key({r.path, r.original_name, r.name, r.original_mtime},
                                         "Summarise the quarter.", "paragraph", "executive", "analyze");
  }
};

TEST_F(AnalysisPass, NewAnalysisUsesTheFloorsIsHeldAndCached) {
  PassRecord q3 = record("d1", "Q3");
  api.push(ScriptedReply::text("Revenue rose.", "end_turn", 900, 42));
  auto outcome = run({&q3});
  ASSERT_EQ(outcome.status, 200);
  EXPECT_TRUE(outcome.has_summary_defs);
  ASSERT_EQ(outcome.summaries.size(), 1u);
  EXPECT_EQ(outcome.summaries[0].heading, "Q3");
  EXPECT_EQ(outcome.summaries[0].text, "Revenue rose.");
  EXPECT_EQ(outcome.summaries[0].length, "paragraph");
  EXPECT_EQ(json::parse(api.received().at(0).body)["max_tokens"], 2000);
  EXPECT_EQ(q3.summary_cached, "Revenue rose.");
  EXPECT_EQ(q3.summary_cached_at, "2026-03-31T14:05:09");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[summary] generating for 'Q3' (max_tokens=2000, max_chars=18,000)\xE2\x80\xA6",
                       "[summary] done (42 tokens, 13 chars)"}));
  auto entry = analysis::lookup_analysis_cache(hooks.cache_file, *key_of(q3));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, "Revenue rose.");
  EXPECT_EQ(entry->stats.max_chars, 18000);
}

TEST_F(AnalysisPass, HeldTextAndCacheHitsSendNothing) {
  PassRecord held = record("d1", "Held");
  held.summary_cached = "  Written by hand.  ";
  held.summary_heading = " Own heading ";
  PassRecord cached = record("d2", "Cached");
  analysis::_store_analysis_cache(hooks.cache_file, {cached.path, "", cached.name, cached.original_mtime},
                                  *key_of(cached), "From the cache.", {}, "2026-01-02T03:04:05", "Cached");
  auto outcome = run({&held, &cached});
  ASSERT_EQ(outcome.status, 200);
  EXPECT_TRUE(api.received().empty());
  ASSERT_EQ(outcome.summaries.size(), 2u);
  EXPECT_EQ(outcome.summaries[0].heading, "Own heading");
  EXPECT_EQ(outcome.summaries[0].text, "Written by hand.");
  EXPECT_EQ(outcome.summaries[1].text, "From the cache.");
  EXPECT_EQ(cached.summary_cached, "From the cache.");
  EXPECT_EQ(cached.summary_cached_at, "2026-01-02T03:04:05");
  EXPECT_EQ(lines, std::vector<std::string>{"[summary] reused unchanged-document analysis for 'Cached'"});
}

TEST_F(AnalysisPass, CutShortAnalysesEndTheRequestAndAreNotCached) {
  struct Case {
    std::string name;
    int pages;
    std::string stop_reason;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {"tokens", 1, "max_tokens", "output hit the 2000-token limit"},
           {"characters", 1500, "end_turn", "document read limit of 18,000 chars reached"},
           {"both", 1500, "max_tokens",
            "output hit the 2000-token limit and document read limit of 18,000 chars reached"}}) {
    SCOPED_TRACE(c.name);
    PassRecord doc = record("d9", "Long", c.pages);
    doc.summary_cached_at = "old";
    api.push(ScriptedReply::text("Partial", c.stop_reason));
    lines.clear();
    finished.clear();
    auto outcome = run({&doc});
    EXPECT_EQ(outcome.status, 400);
    EXPECT_TRUE(outcome.summaries.empty());
    EXPECT_EQ(outcome.error,
              (json{{"error", "Analysis for \"Long\" was cut short (" + c.reason +
                                  "). Open the Analysis Instruction for this document, increase the "
                                  "limits or narrow the instruction, then try again."},
                    {"failed_doc", "Long"},
                    {"failed_id", "d9"}}));
    EXPECT_EQ(lines.back(), "[error] analysis truncated for 'Long': " + c.reason);
    EXPECT_EQ(finished, std::vector<std::string>{"0/1 Analysis truncated: Long"});
    EXPECT_EQ(doc.summary_cached, "");
    EXPECT_EQ(doc.summary_cached_at, "");
    EXPECT_EQ(analysis::lookup_analysis_cache(hooks.cache_file, *key_of(doc)), std::nullopt);
  }
}

TEST_F(AnalysisPass, FailureTextIsCutAt200) {
  PassRecord doc = record("d1", "Q3");
  api.push(ScriptedReply::error(500, std::string(400, 'x')));
  auto outcome = run({&doc});
  EXPECT_EQ(outcome.status, 400);
  std::string message = "Anthropic API error 500: " + std::string(200, 'x');
  EXPECT_EQ(outcome.error["error"],
            "Analysis failed for \"Q3\": " + message.substr(0, 200) +
                ". Correct the Analysis Instruction for this document and try again.");
  EXPECT_EQ(outcome.error["failed_id"], "d1");
  EXPECT_EQ(finished, std::vector<std::string>{"0/1 Analysis failed: " + message.substr(0, 80)});
  EXPECT_EQ(lines.back(), "[error] analysis failed for 'Q3': " + message);
}

TEST_F(AnalysisPass, CancelBeforeOrDuringTheCallAnswers499AndCachesNothing) {
  PassRecord first = record("d1", "First");
  PassRecord second = record("d2", "Second");
  cancel_during_call = true;
  auto during = run({&first, &second});
  EXPECT_EQ(during.status, 499);
  EXPECT_EQ(during.error, (json{{"error", "Generation cancelled."}, {"cancelled", true}}));
  EXPECT_EQ(finished, std::vector<std::string>{"0/2 Cancelled"});
  EXPECT_EQ(first.summary_cached, "");
  EXPECT_EQ(analysis::_load_analysis_cache(hooks.cache_file), json::object());

  cancel_during_call = false;
  hooks.cancelled = [] { return true; };
  finished.clear();
  EXPECT_EQ(run({&first}).status, 499);
  EXPECT_TRUE(api.received().empty());
}

TEST_F(AnalysisPass, NoSummaryOrNoValidKeyBuildsWithoutAnalysis) {
  PassRecord doc = record("d1", "Q3");
  for (bool no_summary : {true, false}) {
    auto outcome =
        analysis::run_analysis_pass({&doc}, no_summary, no_summary ? KEY : std::string(20, 'k'), hooks);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_TRUE(outcome.has_summary_defs);
    EXPECT_TRUE(outcome.summaries.empty());
  }
  EXPECT_TRUE(api.received().empty());
}

TEST(AnalysisCandidates, FileSummariesEntriesSetOrClearTheRecordsSettings) {
  auto start = [] {
    PassRecord r;
    r.summary_definition = "old instruction";
    r.summary_heading = "Old heading";
    r.summary_length = "full";
    r.summary_tone = "narrative";
    r.summary_operation = "summarize";
    r.summary_cached = "Old text.";
    return r;
  };
  struct Case {
    std::string name;
    json entry;
    bool summary_only;
    std::vector<std::string> expected;  // definition, heading, length, tone, operation, cached
  };
  for (const Case& c : std::vector<Case>{
           {"full entry",
            {{"definition", " New. "},
             {"heading", " H "},
             {"length", "page"},
             {"tone", "boardroom"},
             {"operation", "analyze"},
             {"cached", "Held."}},
            false,
            {"New.", "H", "page", "boardroom", "analyze", "Held."}},
           {"defaults",
            {{"definition", "New."}},
            false,
            {"New.", "", "paragraph", "executive", "analyze", ""}},
           {"summary only keeps tone and operation",
            {{"definition", "New."}, {"tone", "boardroom"}},
            true,
            {"New.", "", "paragraph", "narrative", "summarize", ""}},
           {"null", nullptr, false, {"", "Old heading", "full", "narrative", "summarize", ""}},
           {"empty object", json::object(), true, {"", "Old heading", "full", "narrative", "summarize", ""}},
           {"odd types",
            {{"definition", 5}, {"length", json::array()}},
            false,
            {"", "", "paragraph", "executive", "analyze", ""}}}) {
    PassRecord r = start();
    analysis::apply_summary_entry(r, c.entry, c.summary_only);
    EXPECT_EQ((std::vector<std::string>{r.summary_definition, r.summary_heading, r.summary_length,
                                        r.summary_tone, r.summary_operation, r.summary_cached}),
              c.expected)
        << c.name;
  }
}

TEST(AnalysisCandidates, SummaryOnlyDocumentsComeOnlyFromItemOrder) {
  PassRecord a, b, only, unused;
  a.id = "a";
  b.id = "b";
  only.id = "s";
  unused.id = "u";
  std::vector<PassRecord*> included = {&a, &b};
  std::map<std::string, PassRecord*> summary_only = {{"s", &only}, {"u", &unused}};
  json order = json::array({{{"id", "b"}},
                            {{"type", "agenda"}, {"id", "a"}},
                            {{"type", "doc"}, {"id", "s"}},
                            {{"id", "a"}},
                            {{"id", "nobody"}}});
  EXPECT_EQ(analysis::analysis_candidates(order, included, summary_only),
            (std::vector<PassRecord*>{&b, &only, &a}));
  EXPECT_EQ(analysis::analysis_candidates(json::array(), included, summary_only), included);
  EXPECT_EQ(analysis::with_thousands(36000), "36,000");
  EXPECT_EQ(analysis::with_thousands(1234567), "1,234,567");
  EXPECT_EQ(analysis::with_thousands(999), "999");
}

}  // namespace
}  // namespace quillmark::testing
