#include "analysis/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "tests/support/fake_messages_api.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/temp_files.h"

namespace quillmark::testing {
namespace {

using analysis::json;
using std::chrono::milliseconds;

const char* const KEY = "sk-ant-test-0123456789abcdef";  // 28 characters

// A client against the fake, which ANTHROPIC_BASE_URL points at for the test's lifetime.
class AnalysisClient : public ::testing::Test {
 protected:
  FakeMessagesApi api;
  ScopedEnv base_url{"ANTHROPIC_BASE_URL", api.base_url()};
  std::unique_ptr<platform::HttpClient> http = platform::make_curl_http_client();

  analysis::AnalysisResult analyse(const std::string& pdf, const analysis::SummaryOptions& options = {}) {
    return analysis::_generate_summary(*http, pdf, "Summarise revenue and cash.", "Q3 Finance", KEY, options);
  }
  std::string only_prompt() {
    auto got = api.received();
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return "";
    return json::parse(got.back().body)["messages"][0]["content"].get<std::string>();
  }
};

// A loopback port that was free a moment ago and has nothing listening now.
int closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Records the request instead of sending it, for what the fake cannot see (time-outs).
class RecordingHttp : public platform::HttpClient {
 public:
  platform::HttpResponse send(const platform::HttpRequest& request) override {
    last = request;
    return {200, ScriptedReply::text("Fine.").body, "application/json"};
  }
  platform::HttpRequest last;
};

TEST_F(AnalysisClient, ParagraphRequestHasTheExactHeadersBodyOrderAndPrompt) {
  std::string pdf = make_text_pdf(2, "Revenue");
  std::string document_text = analysis::_extract_pdf_text(pdf, 12000);
  ASSERT_NE(document_text.find("Revenue page 2"), std::string::npos);
  api.push(ScriptedReply::text("  Revenue rose 4% on cash of $2.1m.  ", "end_turn", 900, 42));

  auto result = analysis::_generate_summary(*http, pdf, "Summarise revenue and cash.", "Q3 Finance",
                                            std::string("  ") + KEY + "\n", {});

  ASSERT_EQ(api.problems(), std::vector<std::string>{});
  auto got = api.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/v1/messages");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].header("x-api-key"), KEY);
  EXPECT_EQ(got[0].header("anthropic-version"), "2023-06-01");
  std::string prompt =
      "Document title: Q3 Finance\n\nDocument content (excerpt):\n" + document_text +
      "\n\nAnalysis task: Summarise revenue and cash.\n\n"
      "Instructions: Produce exactly ONE concise analytical paragraph \xE2\x80\x94 no headings, no bullet "
      "points, "
      "no line breaks. Base your analysis solely on the document content above. Do not restate the task. Use "
      "a "
      "concise, factual, numbers-forward executive tone. Assume the reader is comfortable with financial and "
      "technical metrics. If the document lacks relevant information, state that clearly in one sentence.";
  EXPECT_EQ(got[0].body,
            "{\"model\": \"claude-sonnet-4-5\", \"max_tokens\": 350, \"messages\": [{\"role\": "
            "\"user\", \"content\": " +
                json(prompt).dump(-1, ' ', true) + "}]}");
  EXPECT_NE(got[0].body.find("\\u2014"), std::string::npos);

  EXPECT_EQ(result.text, "Revenue rose 4% on cash of $2.1m.");
  EXPECT_EQ(result.stats.input_tokens, 900);
  EXPECT_EQ(result.stats.output_tokens, 42);
  EXPECT_EQ(result.stats.input_chars, static_cast<long long>(document_text.size()));
  EXPECT_EQ(result.stats.output_chars, 33);
  EXPECT_EQ(result.stats.max_tokens, 350);
  EXPECT_EQ(result.stats.max_chars, 12000);
  EXPECT_FALSE(result.stats.truncated_tokens);
  EXPECT_FALSE(result.stats.truncated_chars);
  EXPECT_EQ(result.stop_reason, "end_turn");
  EXPECT_EQ(
      analysis::to_json(result.stats).dump(),
      "{\"input_tokens\":900,\"output_tokens\":42,\"input_chars\":" + std::to_string(document_text.size()) +
          ",\"output_chars\":33,\"max_tokens\":350,\"max_chars\":12000,\"truncated_tokens\":false,"
          "\"truncated_chars\":false}");
}

TEST_F(AnalysisClient, SummarizeChangesOnlyTheTaskLabel) {
  std::string pdf = make_text_pdf(1);
  analyse(pdf);
  std::string analyze_prompt = only_prompt();
  api.push(ScriptedReply::text("x"));
  analysis::SummaryOptions summarize;
  summarize.operation = "summarize";
  analyse(pdf, summarize);
  std::string summarize_prompt = json::parse(api.received().back().body)["messages"][0]["content"];
  std::string expected = analyze_prompt;
  expected.replace(expected.find("\n\nAnalysis task: "), 17, "\n\nSummary task: ");
  EXPECT_EQ(summarize_prompt, expected);
}

TEST(AnalysisPrompt, UnknownToneAndLengthFallBack) {
  struct Case {
    std::string length, tone;
    std::string expected_length, expected_tone;
  };
  for (const Case& c : std::vector<Case>{{"poem", "cheerful", "paragraph", "executive"},
                                         {"", "", "paragraph", "executive"},
                                         {"page", "boardroom", "page", "boardroom"},
                                         {"full", "narrative", "full", "narrative"},
                                         {"FULL", "Narrative", "paragraph", "executive"}}) {
    SCOPED_TRACE(c.length + "/" + c.tone);
    EXPECT_EQ(
        analysis::build_summary_prompt("T", "body", "analyze", "Do it.", c.length, c.tone),
        analysis::build_summary_prompt("T", "body", "analyze", "Do it.", c.expected_length, c.expected_tone));
    auto limits = analysis::length_limits(c.length);
    auto expected = analysis::length_limits(c.expected_length);
    EXPECT_EQ(limits.max_tokens, expected.max_tokens);
    EXPECT_EQ(limits.max_chars, expected.max_chars);
    EXPECT_EQ(limits.timeout, expected.timeout);
  }
}

TEST(AnalysisPrompt, FullAndPageInstructionsAreExact) {
  EXPECT_EQ(
      analysis::length_instruction("full", "boardroom"),
      "Instructions: Produce a comprehensive multi-section analysis. Structure your response exactly as "
      "follows:\n- Begin with one introductory paragraph (no heading) summarizing the overall picture.\n- "
      "Follow with 4-6 sections, each starting with a bold heading on its own line formatted as **Section "
      "Heading** (double asterisks), followed by an analytical paragraph.\n- End with an **Overall "
      "Assessment** section.\nBase your analysis solely on the document content above. Do not restate the "
      "task. Write in plain language suitable for non-technical board members. Avoid financial jargon "
      "entirely \xE2\x80\x94 translate every metric and ratio into plain business terms a non-specialist can "
      "immediately understand.");
  EXPECT_EQ(
      analysis::length_instruction("page", "narrative"),
      "Instructions: Produce a one-page analysis consisting of 4 to 6 short paragraphs. No headings, no "
      "bullet points. Each paragraph should address a distinct aspect of the document. Base your analysis "
      "solely on the document content above. Do not restate the task. Write in a narrative, story-driven "
      "style. Connect the data to business outcomes and explain why the results matter for the "
      "organization's direction and decisions.");
}

TEST(AnalysisRequest, LimitsAndTimeOutFollowTheLengthAndOverrides) {
  ScopedEnv base_url("ANTHROPIC_BASE_URL", "");
  struct Case {
    std::string length;
    std::optional<long long> tokens_override, chars_override;
    long long max_tokens, max_chars;
    int timeout_s;
  };
  std::string pdf = make_text_pdf(1);
  for (const Case& c : std::vector<Case>{{"paragraph", {}, {}, 350, 12000, 60},
                                         {"page", {}, {}, 700, 18000, 150},
                                         {"full", {}, {}, 1500, 24000, 180},
                                         {"other", {}, {}, 350, 12000, 60},
                                         {"page", 0, 0, 700, 18000, 150},
                                         {"paragraph", 2000, 18000, 2000, 18000, 60}}) {
    SCOPED_TRACE(c.length);
    RecordingHttp http;
    analysis::SummaryOptions options;
    options.length = c.length;
    options.max_tokens_override = c.tokens_override;
    options.max_chars_override = c.chars_override;
    auto result = analysis::_generate_summary(http, pdf, "i", "t", KEY, options);
    EXPECT_EQ(http.last.url, "https://api.anthropic.com/v1/messages");
    EXPECT_EQ(json::parse(http.last.body)["max_tokens"], c.max_tokens);
    EXPECT_EQ(result.stats.max_tokens, c.max_tokens);
    EXPECT_EQ(result.stats.max_chars, c.max_chars);
    EXPECT_EQ(http.last.connect_timeout, std::chrono::seconds(c.timeout_s));
    EXPECT_EQ(http.last.idle_timeout, std::chrono::seconds(c.timeout_s));
  }
}

TEST_F(AnalysisClient, TextLongerThanTheLimitIsSentCutAndFlagged) {
  std::string pdf = make_text_pdf(40, "Quarterly");  // about 17 characters a page
  analysis::SummaryOptions options;
  options.max_chars_override = 100;
  auto cut = analyse(pdf, options);
  EXPECT_EQ(cut.stats.input_chars, 100);
  EXPECT_TRUE(cut.stats.truncated_chars);
  std::string prompt = only_prompt();
  size_t start = prompt.find("(excerpt):\n") + 11;
  EXPECT_EQ(prompt.substr(start, prompt.find("\n\nAnalysis task") - start),
            analysis::_extract_pdf_text(pdf, 100));

  options.max_chars_override = 100000;
  auto whole = analyse(pdf, options);
  EXPECT_FALSE(whole.stats.truncated_chars);
  EXPECT_LT(whole.stats.input_chars, 100000);
}

TEST_F(AnalysisClient, MaxTokensStopKeepsTheTextAndSetsTheFlag) {
  api.push(ScriptedReply::text("Revenue rose and", "max_tokens"));
  auto result = analyse(make_text_pdf(1));
  EXPECT_TRUE(result.stats.truncated_tokens);
  EXPECT_EQ(result.text, "Revenue rose and");
  EXPECT_EQ(result.stop_reason, "max_tokens");
}

TEST_F(AnalysisClient, NoReadableTextSendsNothing) {
  for (const std::string& pdf :
       {make_pdf({PageSpec{}, PageSpec{}}), std::string("not a pdf at all"), std::string()}) {
    auto result = analyse(pdf);
    EXPECT_EQ(result.text, "(No readable text found in this document.)");
    EXPECT_EQ(result.stats, analysis::AnalysisStats{});
    EXPECT_EQ(result.stop_reason, "");
  }
  EXPECT_TRUE(api.received().empty());
}

TEST_F(AnalysisClient, BadRepliesGiveClearFailures) {
  std::string long_body(300, 'e');
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string message;  // the whole message, or its start when it ends with "*"
  };
  std::vector<Case> cases = {
      {"401", ScriptedReply::error(401, long_body), "Anthropic API error 401: " + std::string(200, 'e')},
      {"429", ScriptedReply::error(429, R"({"type":"error","error":{"type":"rate_limit_error"}})"),
       R"(Anthropic API error 429: {"type":"error","error":{"type":"rate_limit_error"}})"},
      {"500", ScriptedReply::error(500, "boom"), "Anthropic API error 500: boom"},
      {"529", ScriptedReply::error(529, "Overloaded"), "Anthropic API error 529: Overloaded"},
      {"undecodable", ScriptedReply::error(400, "bad \xff\xfe byte"),
       "Anthropic API error 400: bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      {"not json", ScriptedReply::raw("<html>proxy error</html>"), "The Anthropic API reply is not JSON*"},
      {"not an object", ScriptedReply::raw("[1,2]"), "The Anthropic API reply is not a JSON object"},
      {"no content", ScriptedReply::raw(R"({"stop_reason":"end_turn"})"),
       "The Anthropic API reply has no content"},
      {"empty content", ScriptedReply::raw(R"({"content":[]})"), "The Anthropic API reply has no content"},
      {"tool first",
       ScriptedReply::raw(R"({"content":[{"type":"tool_use","id":"x"},{"type":"text","text":"a"}]})"),
       "The Anthropic API reply does not begin with a text block"},
      {"text not text", ScriptedReply::raw(R"({"content":[{"type":"text","text":7}]})"),
       "The Anthropic API reply does not begin with a text block"},
      {"past the reply limit", ScriptedReply::raw(std::string(2 * 1024 * 1024 + 1, ' ')),
       "The answer from " + api.base_url() + "/v1/messages is larger than 2097152 bytes"},
      // A million opening brackets: within the size limit, refused before the parser recurses.
      {"nested", ScriptedReply::raw(std::string(1000000, '[')),
       "The Anthropic API reply is nested too deeply to be read"},
      {"nested in content", ScriptedReply::raw(R"({"content":)" + std::string(300, '[')),
       "The Anthropic API reply is nested too deeply to be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api.push(c.reply);
    try {
      analyse(make_text_pdf(1));
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      std::string message = e.what();
      if (c.message.back() == '*') {
        EXPECT_EQ(message.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1));
      } else {
        EXPECT_EQ(message, c.message);
      }
      EXPECT_EQ(message.find(KEY), std::string::npos);
    }
  }
}

TEST_F(AnalysisClient, KeyWithALineBreakInsideIsRefusedBeforeAnythingIsSent) {
  for (const std::string& key :
       {std::string("sk-ant-first-half\nX-Injected: 1"), std::string("sk-ant-abc\r\ndefghijklmnop")}) {
    try {
      analysis::_generate_summary(*http, make_text_pdf(1), "i", "t", key);
      ADD_FAILURE() << "no failure";
    } catch (const analysis::AnalysisError& e) {
      EXPECT_EQ(std::string(e.what()).find("sk-ant"), std::string::npos);
    }
  }
  EXPECT_TRUE(api.received().empty());
}

TEST_F(AnalysisClient, OddButReadableRepliesUseDefaults) {
  api.push(
      ScriptedReply::raw(R"({"content":[{"type":"text","text":"Short."}],"usage":{"input_tokens":1e300}})"));
  auto result = analyse(make_text_pdf(1));
  EXPECT_EQ(result.text, "Short.");
  EXPECT_EQ(result.stats.input_tokens, 0);
  EXPECT_EQ(result.stats.output_tokens, 0);
  EXPECT_EQ(result.stop_reason, "");
}

TEST_F(AnalysisClient, SlowAndNeverEndingRepliesTimeOut) {
  analysis::MessagesCall call;
  call.api_key = KEY;
  call.prompt = "hello";
  call.timeout = milliseconds(1000);
  for (bool never_ending : {false, true}) {
    SCOPED_TRACE(never_ending ? "never ending" : "slow");
    ScriptedReply reply = ScriptedReply::text("late");
    reply.delay = never_ending ? milliseconds(0) : milliseconds(5000);
    reply.never_ending = never_ending;
    api.push(reply);
    auto start = std::chrono::steady_clock::now();
    try {
      analysis::send_messages_request(*http, call);
      ADD_FAILURE() << "no time-out";
    } catch (const platform::HttpTransportError& e) {
      EXPECT_NE(std::string(e.what()).find(api.base_url() + "/v1/messages"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  }
}

TEST_F(AnalysisClient, CancelStopsTheCallWithinASecond) {
  ScriptedReply slow = ScriptedReply::text("late");
  slow.delay = milliseconds(8000);
  api.push(slow);
  auto start = std::chrono::steady_clock::now();
  analysis::SummaryOptions options;
  options.cancelled = [start] { return std::chrono::steady_clock::now() - start > milliseconds(300); };
  EXPECT_THROW(analyse(make_text_pdf(1), options), platform::HttpCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
}

TEST(AnalysisEndpoint, BaseAddressComesFromTheEnvironmentAndPlainHttpOnlyToThisMachine) {
  struct Case {
    std::string base;
    std::string endpoint;  // "" when refused
  };
  for (const Case& c : std::vector<Case>{
           {"", "https://api.anthropic.com/v1/messages"},
           {"https://proxy.example.com/anthropic/", "https://proxy.example.com/anthropic/v1/messages"},
           {"http://127.0.0.1:9999", "http://127.0.0.1:9999/v1/messages"},
           {"http://localhost:8080/", "http://localhost:8080/v1/messages"},
           {"http://[::1]:8080", "http://[::1]:8080/v1/messages"},
           {"http://api.anthropic.com", ""},
           {"http://127.0.0.1.evil.com", ""},
           {"http://user@127.0.0.1", ""},
           {"ftp://127.0.0.1", ""},
           {"api.anthropic.com", ""}}) {
    SCOPED_TRACE(c.base);
    ScopedEnv env("ANTHROPIC_BASE_URL", c.base);
    if (c.endpoint.empty()) {
      EXPECT_THROW(analysis::messages_endpoint(), analysis::AnalysisError);
    } else {
      EXPECT_EQ(analysis::messages_endpoint(), c.endpoint);
    }
  }
}

TEST(AnalysisEndpoint, UnreachableApiNamesTheAddressNeverTheKey) {
  int port = closed_loopback_port();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  ScopedEnv env("ANTHROPIC_BASE_URL", base);
  auto http = platform::make_curl_http_client();
  try {
    analysis::_generate_summary(*http, make_text_pdf(1), "i", "t", KEY);
    ADD_FAILURE() << "no failure";
  } catch (const platform::HttpTransportError& e) {
    std::string message = e.what();
    EXPECT_EQ(message.rfind("Cannot connect to " + base + "/v1/messages", 0), 0u) << message;
    EXPECT_EQ(message.find(KEY), std::string::npos);
  }
}

TEST(AnalysisExtract, PagesInOrderNothingBetweenAndStopsAtTheLimit) {
  std::string pdf = make_text_pdf(3, "Board");
  std::vector<std::string> pages = pdf_page_texts(pdf);
  std::string all = pages[0] + pages[1] + pages[2];
  EXPECT_EQ(analysis::_extract_pdf_text(pdf, 100000), all);
  EXPECT_EQ(analysis::_extract_pdf_text(pdf, 5), "Board");
  EXPECT_EQ(analysis::_extract_pdf_text(pdf, pages[0].size()), pages[0]);
  EXPECT_EQ(analysis::_extract_pdf_text(pdf.substr(0, pdf.size() / 3), 100), "");
}

TEST(AnalysisExtract, LimitCountsCharactersNotBytes) {
  std::string pdf = make_pdf({PageSpec{612, 792, std::nullopt, "Caf\xE9 na\xEFve"}});  // WinAnsi bytes
  std::string text = analysis::_extract_pdf_text(pdf, 6);
  EXPECT_EQ(text, "Caf\xC3\xA9 n");
}

}  // namespace
}  // namespace quillmark::testing
