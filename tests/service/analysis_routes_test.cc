// The analysis routes and the analysis step of /generate against the real service, with a
// local stand-in for the Messages API: the key, reports with analysis pages, cancels,
// failures, an unreachable API, on-demand analyses and the instruction editor's tools.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analysis/analysis_cache.h"
#include "analysis/api_key.h"
#include "platform/files.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_messages_api.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/progress_stream_reader.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string KEY = "sk-ant-test-0123456789abcdef";  // 28 characters

class AnalysisRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.env().set_desktop(desktop_);
    service_.env().pin_today(
        std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::June, std::chrono::day{10}});
    add("a", "Minutes", make_text_pdf(3, "Minutes text"), "/board/minutes.pdf");
    add("b", "Accounts", make_text_pdf(2, "Accounts text"), "/board/accounts.pdf");
  }
  void TearDown() override {
    // A cancelled call may still be running; it must end before the fake goes away.
    eventually([] { return service::cancelable_calls_running() == 0; });
  }

  void add(const std::string& id, const std::string& title, const std::string& pdf, const std::string& path) {
    service::DocumentRecord record;
    record.id = id;
    record.name = id + ".pdf";
    record.original_name = record.name;
    record.doc_type = "PDF";
    record.title = title;
    record.bytes = service::make_bytes(pdf);
    record.path = path;
    record.original_mtime = 1712345678.25;
    service_.service().sessions().append(token_, record);
  }
  void set_key(const std::string& key = KEY) {
    ASSERT_EQ(service_.post_json("/api-key", {{"key", key}, {"accepted", true}}).status, 200);
  }
  TestService::Answer generate(json body) {
    body["token"] = token_;
    body["publish_path"] = publish_.path().string();
    return service_.post_json("/generate", body);
  }
  std::string published(const TestService::Answer& answer) {
    return *platform::read_file(answer.body["published_to"].get<std::string>());
  }
  static json both_instructed() {
    return {{"a", {{"definition", "Summarise the decisions."}, {"heading", "Board minutes"}}},
            {"b", {{"definition", "Assess liquidity."}}}};
  }
  fs::path cache_file() {
    return service_.service().config().CONF_FILE().parent_path() / "analysis_cache.json";
  }
  service::DocumentRecord record(const std::string& id) {
    return *service_.service().sessions().find(token_, id);
  }
  // A request answered on a thread of its own while the test cancels it; join() then reads
  // the answer.
  struct LateAnswer {
    std::thread thread;
    TestService::Answer answer;
    void join() { thread.join(); }
    ~LateAnswer() {
      if (thread.joinable()) thread.join();
    }
  };
  std::unique_ptr<LateAnswer> post_late(const std::string& path, json body) {
    auto late = std::make_unique<LateAnswer>();
    late->thread = std::thread([this, path, body = std::move(body), out = late.get()] {
      out->answer = service_.post_json(path, body);
    });
    return late;
  }
  // A reply the fake sends only once the test lets it (api_.release_held()).
  void push_held_reply(const std::string& text) {
    ScriptedReply held = ScriptedReply::text(text);
    held.held = true;
    api_.push(held);
  }
  // Waits until the fake has received `count` requests.
  void wait_received(size_t count) {
    eventually([&] { return api_.received().size() >= count; });
  }

  // The prompt of the n-th request the fake received.
  std::string prompt(size_t n) {
    return json::parse(api_.received().at(n).body)["messages"][0]["content"].get<std::string>();
  }

  FakeMessagesApi api_;
  ScopedEnv base_url_{"ANTHROPIC_BASE_URL", api_.base_url()};
  TempDir temp_;
  ScopedEnv temp_env_{"TEMP", temp_.path().string()};
  TempDir publish_;
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  TestService service_;
  std::string token_ = "3f1c2a9e-0000-4000-8000-0000000000aa";
};

TEST_F(AnalysisRoutes, TheKeyIsStoredSealedShownMaskedAndRemovedByAnEmptyKey) {
  auto none = service_.get("/api-key");
  EXPECT_EQ(none.body, json({{"has_key", false}, {"masked", ""}, {"accepted", false}}));

  auto stored = service_.post_json("/api-key", {{"key", "  " + KEY + "\n"}, {"accepted", 1}});
  EXPECT_EQ(stored.body, json({{"ok", true}, {"valid", true}, {"accepted", true}}));
  auto shown = service_.get("/api-key");
  EXPECT_EQ(shown.body, json({{"has_key", true},
                              {"masked",
                               "sk-ant-t\xE2\x80\xA6"
                               "cdef"},
                              {"accepted", true}}));
  EXPECT_EQ(shown.text.find(KEY), std::string::npos);
  const std::string settings = *platform::read_file(service_.service().config().CONF_FILE());
  EXPECT_EQ(settings.find(KEY), std::string::npos) << "the key must never be written clear";
  EXPECT_NE(settings.find(analysis::SEALED_API_KEY_SETTING), std::string::npos);

  // 20 characters is no key; the acceptance is never taken back.
  auto short_key = service_.post_json("/api-key", {{"key", std::string(20, 'k')}, {"accepted", false}});
  EXPECT_EQ(short_key.body, json({{"ok", true}, {"valid", false}, {"accepted", true}}));
  auto removed = service_.post_json("/api-key", {{"key", ""}});
  EXPECT_EQ(removed.body, json({{"ok", true}, {"valid", false}, {"accepted", true}}));
  EXPECT_EQ(service_.get("/api-key").body, json({{"has_key", false}, {"masked", ""}, {"accepted", true}}));
  EXPECT_EQ(service_.post_json("/api-key", {{"key", KEY}}).body["accepted"], true);

  auto no_secret = service_.client(false)->Post("/api-key", R"({"key": "x"})", "application/json");
  EXPECT_EQ(no_secret->status, 403);
}

TEST_F(AnalysisRoutes, AnyWriteOfTheSettingsSealsAClearKeyFromAnOlderFile) {
  const fs::path conf = service_.service().config().CONF_FILE();
  platform::write_file_atomic(conf, json({{"anthropic_api_key", KEY}, {"base_dir", ""}}).dump());
  EXPECT_EQ(service_.get("/api-key").body["masked"],
            "sk-ant-t\xE2\x80\xA6"
            "cdef");
  service_.service().config().set_last_folder("/somewhere");
  const json settings = json::parse(*platform::read_file(conf));
  EXPECT_FALSE(settings.contains("anthropic_api_key"));
  EXPECT_TRUE(settings.contains(analysis::SEALED_API_KEY_SETTING));
  EXPECT_EQ(settings["last_folder"], "/somewhere");
  EXPECT_EQ(analysis::_get_api_key(settings, service_.env().key_store()), KEY);
  // Another user's key file opens nothing.
  TempDir other;
  service_.env().set_key_file(other.path() / "secret.key");
  EXPECT_EQ(service_.get("/api-key").body["has_key"], false);
  service_.env().set_key_file(std::nullopt);
}

TEST_F(AnalysisRoutes, AReportLeadsWithItsAnalysisPagesNumberedOnTheirOwn) {
  set_key();
  api_.push(ScriptedReply::text("The board approved the budget."));
  api_.push(ScriptedReply::text("Liquidity is strong."));
  auto answer = generate({{"file_summaries", both_instructed()}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  EXPECT_TRUE(api_.problems().empty());
  ASSERT_EQ(api_.received().size(), 2u);
  // The report pass asks for at least 2000 tokens for a paragraph.
  EXPECT_EQ(json::parse(api_.received()[0].body)["max_tokens"], 2000);
  EXPECT_NE(prompt(0).find("Document title: Minutes\n"), std::string::npos);

  const auto pages = pdf_page_texts(published(answer));
  ASSERT_GE(pages.size(), 1u + 3u + 2u);  // analysis, the index pages if any, A, B
  const size_t index_pages = pages.size() - 6;
  EXPECT_NE(pages[0].find("Executive Analysis"), std::string::npos);
  EXPECT_NE(pages[0].find("Board minutes"), std::string::npos);
  EXPECT_NE(pages[0].find("The board approved the budget."), std::string::npos);
  EXPECT_NE(pages[0].find("Accounts"), std::string::npos);
  EXPECT_NE(pages[0].find("Page 1 of 1"), std::string::npos);
  // The documents keep the display numbers they have without analysis pages.
  auto label = [&](size_t display) {
    return "Page " + std::to_string(display) + " of " + std::to_string(index_pages + 5);
  };
  EXPECT_NE(pages[1 + index_pages].find("Minutes text"), std::string::npos);
  EXPECT_NE(pages[1 + index_pages].find(label(index_pages + 1)), std::string::npos);
  EXPECT_NE(pages[5 + index_pages].find(label(index_pages + 5)), std::string::npos);

  // The analyses stay on the records and in the cache; a second report asks nothing.
  EXPECT_EQ(record("a").summary_cached, "The board approved the budget.");
  EXPECT_EQ(analysis::_load_analysis_cache(cache_file()).size(), 2u);
  auto again = generate({{"file_summaries", both_instructed()}});
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(api_.received().size(), 2u);
}

TEST_F(AnalysisRoutes, WithoutAKeyOrWithNoSummaryTheReportHasNoAnalysisPages) {
  auto without_key = generate({{"file_summaries", both_instructed()}});
  ASSERT_EQ(without_key.status, 200) << without_key.text;
  const int plain_pages = pdf_page_count(published(without_key));
  EXPECT_EQ(pdf_page_texts(published(without_key))[0].find("Executive Analysis"), std::string::npos);
  set_key();
  auto skipped = generate({{"file_summaries", both_instructed()}, {"no_summary", true}});
  ASSERT_EQ(skipped.status, 200);
  EXPECT_EQ(pdf_page_count(published(skipped)), plain_pages);
  EXPECT_TRUE(api_.received().empty());
  auto only =
      generate({{"analysis_only", true}, {"no_summary", true}, {"file_summaries", both_instructed()}});
  ASSERT_EQ(only.status, 200) << only.text;
  EXPECT_EQ(pdf_page_count(published(only)), 1);
}

// A request that is refused for one of its members costs nothing: no analysis is asked for.
TEST_F(AnalysisRoutes, ARequestWithAMemberThatIsNotTextIsRefusedBeforeAnyAnalysis) {
  set_key();
  const json refused[] = {{{"set_name", 5}}, {{"filename_label", true}}, {{"publish_path", json::array()}}};
  for (json body : refused) {
    const std::string member = body.begin().key();
    body["file_summaries"] = both_instructed();
    body["token"] = token_;
    auto answer = service_.post_json("/generate", body);
    EXPECT_EQ(answer.status, 400) << member;
    EXPECT_EQ(answer.body["error"], "'" + member + "' must be text.");
  }
  EXPECT_TRUE(api_.received().empty());
}

// A title block, options record or set name that the report could not be built with is
// refused before the analyses, which the user pays for, and before any step is published:
// the only record the token's stream sees is the refusal itself.
TEST_F(AnalysisRoutes, AReportThatCannotBeBuiltIsRefusedBeforeAnyAnalysisOrProgress) {
  set_key();
  struct Case {
    json members;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {{{"title_config", "Board"}}, 500, "title_config must be an object"},
      {{{"title_config", {{"font_size", "big"}}}},
       500,
       "title_config font_size: \"big\" is not a whole number"},
      {{{"options", {{"pg_format", 5}}}}, 500, "Invalid value for option pg_format: 5"},
      {{{"options", "all"}}, 500, "options must be an object"},
      {{{"options", {{"security", 1}}}}, 500, "options.security must be an object"},
      {{{"set_name", json::array()}}, 400, "'set_name' must be text."},
      {{{"item_order", "a,b"}}, 400, "item_order must be a list"},
  };
  int session = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members.dump());
    // A session of its own, so that its stream waits for the first record of this request.
    token_ = "3f1c2a9e-0000-4000-8000-00000000020" + std::to_string(session++);
    add("a", "Minutes", make_text_pdf(3, "Minutes text"), "/board/minutes.pdf");
    add("b", "Accounts", make_text_pdf(2, "Accounts text"), "/board/accounts.pdf");
    ProgressStreamReader stream(service_, token_);
    json body = c.members;
    body["file_summaries"] = both_instructed();
    const auto answer = generate(body);
    EXPECT_EQ(answer.status, c.status) << answer.text;
    EXPECT_EQ(answer.body.value("error", ""), c.error);
    ASSERT_TRUE(stream.wait_end(std::chrono::seconds(10)));
    EXPECT_EQ(stream.body().find("analysis"), std::string::npos) << stream.body();
    EXPECT_EQ(stream.body().find("Assembling"), std::string::npos) << stream.body();
  }
  EXPECT_TRUE(api_.received().empty());
  // The same request, mended, is analysed and built.
  const auto built = generate({{"file_summaries", both_instructed()}});
  EXPECT_EQ(built.status, 200) << built.text;
  EXPECT_FALSE(api_.received().empty());
}

// The routes that analyse read their choices with one reader: the same malformed member
// gets the same answer from each, before any analysis is asked for.
TEST_F(AnalysisRoutes, TheAnalysingRoutesRefuseAMalformedListAlike) {
  set_key();
  const json malformed[] = {{{"summary_only_ids", "b"}}, {{"item_order", {{"id", "a"}}}}};
  for (const char* route : {"/generate", "/generate-summaries"}) {
    for (const json& members : malformed) {
      SCOPED_TRACE(std::string(route) + " " + members.dump());
      json body = members;
      body["token"] = token_;
      body["file_summaries"] = both_instructed();
      body["definitions"] = both_instructed();
      const auto answer = service_.post_json(route, body);
      EXPECT_EQ(answer.status, 400) << answer.text;
      EXPECT_EQ(answer.body.value("error", ""), members.begin().key() + " must be a list");
    }
  }
  EXPECT_TRUE(api_.received().empty());
}

// The reply is held until the test has seen the answer: the cancel is answered while the
// call still waits for it, and the call gives up by itself.
TEST_F(AnalysisRoutes, ACancelDuringTheCallAnswersBeforeTheReplyAndCachesNothing) {
  set_key();
  push_held_reply("Too late.");
  json body = {
      {"token", token_}, {"publish_path", publish_.path().string()}, {"file_summaries", both_instructed()}};
  auto request = post_late("/generate", body);
  wait_received(1);
  ASSERT_EQ(api_.received().size(), 1u);
  ASSERT_EQ(service_.post_json("/cancel-generation", {{"token", token_}}).status, 200);
  request->join();
  EXPECT_EQ(request->answer.status, 499);
  EXPECT_EQ(request->answer.body, json({{"error", "Generation cancelled."}, {"cancelled", true}}));
  auto progress = service_.service().progress().get(token_);
  ASSERT_TRUE(progress);
  EXPECT_EQ(*progress, (service::ProgressRecord{0, 2, "", true, "analysis", "Cancelled"}));
  // The background call gives up on its own once it sees the flag, the reply still held.
  EXPECT_TRUE(eventually([] { return service::cancelable_calls_running() == 0; }));
  api_.release_held();
  EXPECT_EQ(analysis::_load_analysis_cache(cache_file()), json::object());
  EXPECT_FALSE(record("a").summary_cached);
  EXPECT_TRUE(fs::is_empty(publish_.path()));
}

TEST_F(AnalysisRoutes, AFailedOrCutShortAnalysisEndsTheRequestNamingTheDocument) {
  set_key();
  api_.push(ScriptedReply::error(529, std::string(300, 'x')));
  auto failed = generate({{"file_summaries", both_instructed()}});
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body["error"],
            "Analysis failed for \"Minutes\": Anthropic API error 529: " +
                std::string(200 - std::string("Anthropic API error 529: ").size(), 'x') +
                ". Correct the Analysis Instruction for this document and try again.");
  EXPECT_EQ(failed.body["failed_id"], "a");
  EXPECT_EQ(failed.body["failed_doc"], "Minutes");
  // The progress record carries the short ending; the advice is the answer's alone.
  auto progress = service_.service().progress().get(token_);
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->error, "Analysis failed: Anthropic API error 529: " +
                                 std::string(80 - std::string("Anthropic API error 529: ").size(), 'x'));

  api_.push(ScriptedReply::text("Half a thought", "max_tokens"));
  auto cut = generate({{"file_summaries", both_instructed()}});
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(cut.body["error"],
            "Analysis for \"Minutes\" was cut short (output hit the 2000-token limit). Open the Analysis "
            "Instruction "
            "for this document, increase the limits or narrow the instruction, then try again.");
  progress = service_.service().progress().get(token_);
  ASSERT_TRUE(progress);
  EXPECT_EQ(*progress, (service::ProgressRecord{0, 2, "", true, "analysis", "Analysis truncated: Minutes"}));
  EXPECT_TRUE(fs::is_empty(publish_.path()));
  EXPECT_EQ(analysis::_load_analysis_cache(cache_file()), json::object());
}

TEST_F(AnalysisRoutes, AnUnreachableApiIsNamedAndTheReportCanBeBuiltWithoutAnalyses) {
  set_key();
  // Nothing listens on port 1 of the loopback address.
  const std::string base = "http://127.0.0.1:1";
  ScopedEnv unreachable("ANTHROPIC_BASE_URL", base);
  auto failed = generate({{"file_summaries", both_instructed()}});
  EXPECT_EQ(failed.status, 400);
  EXPECT_NE(failed.body["error"].get<std::string>().find(base + "/v1/messages"), std::string::npos)
      << failed.body["error"];
  EXPECT_EQ(failed.text.find(KEY), std::string::npos);
  auto without = generate({{"file_summaries", both_instructed()}, {"no_summary", true}});
  ASSERT_EQ(without.status, 200);
  EXPECT_EQ(pdf_page_texts(published(without))[0].find("Executive Analysis"), std::string::npos);
}

TEST_F(AnalysisRoutes, OnDemandAnalysesReportEachDocumentAndUseTheCache) {
  EXPECT_EQ(service_.post_json("/generate-summaries", {{"token", "nobody"}}).body["error"],
            "Unknown session");
  EXPECT_EQ(service_.post_json("/generate-summaries", {{"token", token_}}).body["error"],
            "No valid Anthropic API key configured.");
  set_key();
  api_.push(ScriptedReply::text("Decisions were taken.", "max_tokens", 900, 350));
  auto answer = service_.post_json(
      "/generate-summaries", {{"token", token_}, {"definitions", {{"a", {{"definition", " Summarise. "}}}}}});
  ASSERT_EQ(answer.status, 200) << answer.text;
  ASSERT_EQ(answer.body["results"].size(), 2u);
  const json& a = answer.body["results"][0];
  EXPECT_EQ(a["summary"], "Decisions were taken.");
  EXPECT_EQ(a["stats"]["truncated_tokens"], true);  // accepted here, shown to the user
  EXPECT_EQ(a["stats"]["max_tokens"], 350);
  EXPECT_EQ(answer.body["results"][1],
            json({{"id", "b"}, {"ok", false}, {"error", "No summary definition set."}}));
  EXPECT_EQ(record("a").summary_definition, "Summarise.");
  EXPECT_EQ(record("a").summary_heading, "Minutes");

  // With its held text cleared, the unchanged document comes from the cache.
  service_.service().sessions().update(token_, "a",
                                       [](service::DocumentRecord& r) { r.summary_cached.reset(); });
  auto cached = service_.post_json("/generate-summaries", {{"token", token_}, {"file_ids", {"a"}}});
  EXPECT_EQ(cached.body["results"][0]["summary"], "Decisions were taken.");
  EXPECT_EQ(api_.received().size(), 1u);

  api_.push(ScriptedReply::error(500, "{\"error\": \"overloaded\"}"));
  auto failed = service_.post_json("/generate-summaries", {{"token", token_}, {"file_ids", {"a"}}});
  const json& f = failed.body["results"][0];
  EXPECT_EQ(f["ok"], false);
  EXPECT_EQ(f["summary"], "(Summary error: " + f["error"].get<std::string>() + ")");
  EXPECT_EQ(record("a").summary_cached, f["summary"]);
}

// An on-demand analysis is the request's own call: it leaves the session's progress record
// alone (a generation's progress window must not show it) and a cancel meant for a
// generation does not cut it short.
TEST_F(AnalysisRoutes, OnDemandAnalysesPublishNoProgressAndRunOnThroughACancel) {
  set_key();
  push_held_reply("Liquidity is ample.");
  auto request = post_late("/generate-summaries",
                           {{"token", token_}, {"file_ids", {"b"}}, {"definitions", both_instructed()}});
  wait_received(1);
  ASSERT_EQ(api_.received().size(), 1u);
  EXPECT_FALSE(service_.service().progress().get(token_)) << "no progress while the call runs";
  ASSERT_EQ(service_.post_json("/cancel-generation", {{"token", token_}}).status, 200);
  // The cancel came while the reply was held; the answer carries the reply all the same.
  api_.release_held();
  request->join();

  ASSERT_EQ(request->answer.status, 200) << request->answer.text;
  const json& body = request->answer.body;
  EXPECT_EQ(body["ok"], true);
  ASSERT_EQ(body["results"].size(), 1u);
  EXPECT_EQ(body["results"][0]["id"], "b");
  EXPECT_EQ(body["results"][0]["ok"], true);
  EXPECT_EQ(body["results"][0]["summary"], "Liquidity is ample.");
  EXPECT_FALSE(body.contains("cancelled"));
  EXPECT_FALSE(service_.service().progress().get(token_)) << "no progress record afterwards either";
  EXPECT_EQ(record("b").summary_cached, "Liquidity is ample.");
  EXPECT_EQ(analysis::_load_analysis_cache(cache_file()).size(), 1u);
}

TEST_F(AnalysisRoutes, OneAnalysisOpensAsItsOwnPdf) {
  EXPECT_EQ(service_.post_json("/open-analysis-pdf", {{"text", "   "}}).body["error"],
            "No analysis result to open. Generate the analysis first.");
  auto opened = service_.post_json(
      "/open-analysis-pdf", {{"heading", "Liquidity"}, {"doc_name", "Accounts"}, {"text", "Cash is fine."}});
  ASSERT_EQ(opened.status, 200) << opened.text;
  ASSERT_EQ(desktop_->opened().size(), 1u);
  const fs::path file = desktop_->opened()[0];
  EXPECT_TRUE(file.filename().string().starts_with("quillmark_analysis_"));
  EXPECT_EQ(file.extension(), ".pdf");
  const auto pages = pdf_page_texts(*platform::read_file(file));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Accounts"), std::string::npos);
  EXPECT_NE(pages[0].find("Liquidity"), std::string::npos);
  EXPECT_NE(pages[0].find("Cash is fine."), std::string::npos);
}

// The instruction editor's tools.
class AnalysisTools : public AnalysisRoutes {
 protected:
  void SetUp() override {
    AnalysisRoutes::SetUp();
    set_key();
  }
  TestService::Answer ask(const std::string& route, const json& body, const std::string& reply) {
    api_.push(ScriptedReply::text(reply));
    return service_.post_json(route, body);
  }
};

TEST_F(AnalysisTools, EstimatesAreCappedAndSuggestALimit) {
  struct Case {
    std::string length;
    json current_limit;
    std::string reply;
    json expected;
  };
  const std::vector<Case> cases = {
      {"paragraph",
       0,
       R"({"estimate": 900, "driver": "many items"})",
       {{"ok", true},
        {"estimate", 350},
        {"driver", "many items"},
        {"within_limit", true},
        {"suggested", nullptr}}},
      {"paragraph",
       300,
       R"({"estimate": 500, "driver": "x"})",
       {{"ok", true}, {"estimate", 350}, {"driver", "x"}, {"within_limit", false}, {"suggested", 450}}},
      {"paragraph",
       "1000",
       "```json\n{\"estimate\": \"1200\", \"driver\": \" y \"}\n```",
       {{"ok", true}, {"estimate", 1000}, {"driver", "y"}, {"within_limit", true}, {"suggested", nullptr}}},
      {"full",
       900,
       R"({"estimate": 1000.7})",
       {{"ok", true}, {"estimate", 1000}, {"driver", ""}, {"within_limit", false}, {"suggested", 1150}}},
      {"page",
       -5,
       R"({"estimate": 100})",
       {{"ok", true}, {"estimate", 100}, {"driver", ""}, {"within_limit", false}, {"suggested", nullptr}}},
      {"odd",
       0,
       "About 300 tokens.",
       {{"ok", true},
        {"estimate", 350},
        {"driver", "could not estimate"},
        {"within_limit", true},
        {"suggested", nullptr}}},
      {"page",
       0,
       R"({"estimate": "lots"})",
       {{"ok", true},
        {"estimate", 700},
        {"driver", "could not estimate"},
        {"within_limit", true},
        {"suggested", nullptr}}},
  };
  for (const Case& c : cases) {
    auto answer =
        ask("/estimate-summary-tokens",
            {{"instruction", "Cover revenue."}, {"length", c.length}, {"current_limit", c.current_limit}},
            c.reply);
    EXPECT_EQ(answer.body, c.expected) << c.length << " " << c.current_limit << " " << c.reply;
  }
  EXPECT_EQ(json::parse(api_.received()[0].body)["max_tokens"], 80);
  EXPECT_EQ(
      prompt(0),
      "Estimate the output token count for this document analyze task.\n\nDocument: Unknown (PDF)\n"
      "Operation: analyze\nOutput format: one concise paragraph (~350 tokens max)\nTone: executive\n"
      "Instruction: \"Cover revenue.\"\n\nRules:\n- Count the distinct subjects/items in the instruction\n"
      "- Full: ~180 tokens/subject (narrative/boardroom) or ~130 (executive)\n"
      "- Page: ~90 tokens/subject; Paragraph: ~55 tokens/subject\n"
      "- Summarize tasks run ~20% shorter than analyze tasks of equal scope\n- Never exceed the format "
      "maximum\n\n"
      "Respond with JSON only, no other text:\n"
      "{\"estimate\": <integer>, \"driver\": \"<10 words: main sizing factor>\"}");
  EXPECT_EQ(service_.post_json("/estimate-summary-tokens", {{"instruction", " "}}).body["error"],
            "No instruction provided");
  EXPECT_EQ(service_.post_json("/estimate-summary-tokens", {{"instruction", "x"}, {"current_limit", "lots"}})
                .status,
            400);
}

TEST_F(AnalysisTools, TruncationAdviceNamesTheIssuesAndKeepsThreeSuggestions) {
  const json both = {{"truncated_tokens", true}, {"truncated_chars", true}, {"max_tokens", 2000},
                     {"output_tokens", 2000},    {"max_chars", 24000},      {"input_chars", 24000}};
  auto answer =
      ask("/truncation-advice", {{"title", "Accounts"}, {"instruction", "All of it."}, {"stats", both}},
          R"(["one", "two", "three", "four", "five"])");
  EXPECT_EQ(answer.body, json({{"ok", true}, {"suggestions", {"one", "two", "three"}}}));
  EXPECT_EQ(prompt(0).substr(0, prompt(0).find("\n\n")),
            "A board report analysis instruction produced an incomplete result because the output hit the "
            "2000 token "
            "limit (2000 tokens used) and the document text was capped at 24,000 characters before the full "
            "document "
            "was read.");
  EXPECT_NE(prompt(0).find("\nOutput: 2000/2000 tokens used, 24,000/24,000 document chars sent\n"),
            std::string::npos);

  auto neither = ask("/truncation-advice", {{"stats", {{"max_tokens", 350}}}}, "Narrow it down.");
  EXPECT_EQ(neither.body["suggestions"], json({"Narrow it down."}));
  EXPECT_NE(prompt(1).find("because limits were exceeded."), std::string::npos);
  EXPECT_NE(prompt(1).find("Output: ?/350 tokens used, ?/? document chars sent"), std::string::npos);
}

TEST_F(AnalysisTools, ReviewsParseFencedObjectsAndFallBackToTheText) {
  auto review = ask("/review-summary-def", {{"instruction", "Review cash."}, {"length", "page"}},
                    "```json\n{\"assessment\": \" Good. \", \"improved\": \"Review cash and debt.\"}\n```");
  EXPECT_EQ(review.body,
            json({{"ok", true}, {"assessment", "Good."}, {"improved", "Review cash and debt."}}));
  EXPECT_NE(prompt(0).find("Output length: one page (4\xE2\x80\x93"
                           "6 paragraphs) (budget: ~520 words)"),
            std::string::npos);
  auto prose = ask("/review-summary-def", {{"instruction", "Review cash."}}, std::string(400, 'w'));
  EXPECT_EQ(prose.body, json({{"ok", true}, {"assessment", std::string(300, 'w')}, {"improved", ""}}));
  EXPECT_EQ(service_.post_json("/review-summary-def", {}).body["error"], "No instruction to review.");
}

TEST_F(AnalysisTools, DraftsRewriteOnlyWithAFocusAndLoseTheirQuotes) {
  auto draft = ask("/draft-summary-def", {{"title", "Accounts"}, {"current_instruction", "Old one."}},
                   "\"'Assess liquidity and covenant headroom.'\"");
  EXPECT_EQ(draft.body, json({{"ok", true}, {"definition", "Assess liquidity and covenant headroom."}}));
  EXPECT_TRUE(prompt(0).starts_with("You are helping a user write an analysis instruction"));
  EXPECT_EQ(prompt(0).find("What matters most"), std::string::npos);

  ask("/draft-summary-def", {{"current_instruction", "Old one."}, {"focus", "shorter"}}, "New one.");
  EXPECT_TRUE(
      prompt(1).starts_with("Rewrite this analysis instruction based on the suggested change.\n\n"
                            "Document: Unknown (PDF)\nOutput length: one concise paragraph\n\n"
                            "Current instruction:\n\"Old one.\"\n\nSuggested change: shorter\n"));
  EXPECT_EQ(json::parse(api_.received()[1].body)["max_tokens"], 120);

  ask("/draft-summary-def", {{"focus", "risk"}}, "x");
  EXPECT_NE(prompt(2).find("\nWhat matters most to the board: risk\n\nWrite a single"), std::string::npos);
}

TEST_F(AnalysisTools, KeyProblemsAndApiErrorsAreAnsweredPlainly) {
  api_.push(ScriptedReply::error(429, "slow down"));
  auto limited = service_.post_json("/draft-summary-def", {});
  EXPECT_EQ(limited.status, 500);
  EXPECT_EQ(limited.body["error"], "API error 429: slow down");
  ASSERT_EQ(service_.post_json("/api-key", {{"key", ""}}).status, 200);
  for (const char* route : {"/truncation-advice", "/review-summary-def", "/draft-summary-def"}) {
    EXPECT_EQ(service_.post_json(route, {{"instruction", "x"}}).body["error"],
              "No valid Analysis Service Key configured.")
        << route;
  }
  EXPECT_EQ(service_.post_json("/estimate-summary-tokens", {{"instruction", "x"}}).body["error"],
            "No Analysis Service Key configured");
}

}  // namespace
}  // namespace quillmark::testing
