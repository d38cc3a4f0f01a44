/*
 * Publishes records on a progress board and checks, byte for byte, what a stream for the same key
 * sends to its reader. The board is the shared state: a test or a running call sets a record under
 * a key, the stream sends each change it finds there, and a done record brings the final event and
 * the end. The cancel flags live on the same board, keyed by token, and make a cancellable call
 * return early. Tests that need an order wait until the reader or the slot counter shows one step
 * before taking the next, under a deadline so that a failure cannot hang them.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/http/json_text.h"
#include "service/state/progress.h"
#include "tests/support/progress_stream_reader.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Closes a stream that ended by a done record or by its time limit. A stream pushed out by a newer
// one ends without it, and the tests tell the two endings apart by that.
const std::string FINAL_EVENT = "data: {\"done\": true}\n\n";

// The blank line is what ends a server-sent event, so it belongs to the bytes compared.
std::string event(const std::string& record_json) { return "data: " + record_json + "\n\n"; }

TEST(ProgressJson, EscapesEveryCharacterBeyondAsciiInLowerCaseWithSurrogatePairs) {
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"Assembling report\u2026", R"({"name": "Assembling report\u2026"})"},
      {"Caf\u00e9 \u00c9t\u00e9", R"({"name": "Caf\u00e9 \u00c9t\u00e9"})"},
      {"\U0001F600 smile", R"({"name": "\ud83d\ude00 smile"})"},
      {"\U00010348", R"({"name": "\ud800\udf48"})"},
      {"tab\tquote\"back\\slash/", R"({"name": "tab\tquote\"back\\slash/"})"},
      {std::string("ctl\x01\x1f"), R"({"name": "ctl\u0001\u001f"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::to_json_line(json{{"name", c.text}}), c.line) << c.text;
  }
  // Compared as text, so the order of the members counts too. The error comes last, and the stream
  // tests below show it left out of a record that has none.
  service::ProgressRecord record{2, 5, "x", false, "analysis", "Cancelled"};
  EXPECT_EQ(
      service::to_json_line(record.to_json()),
      R"({"step": 2, "total": 5, "name": "x", "done": false, "phase": "analysis", "error": "Cancelled"})");
}

// Five records are published but four record events are expected, since the second publication
// equals the first.
TEST(ProgressStream, SendsChangesOnlyAsTheyHappenThenTheFinalEvent) {
  TestService ts;
  auto& board = ts.service().progress();
  const std::string key = "tok-changes";
  // Published before the reader opens, so the stream has a record to send at its first look.
  board._set_progress(key, {.step = 0, .total = 2, .name = "Adding files\u2026"});
  ProgressStreamReader reader(ts, key);
  ASSERT_TRUE(reader.wait_for("Adding files", 30s));

  // The same record again is no news; a new name alone is. Each change is seen before the
  // next is made: the stream sends the record it finds when it looks.
  board._set_progress(key, {.step = 0, .total = 2, .name = "Adding files\u2026"});
  board._set_progress(key, {.step = 0, .total = 2, .name = "a.docx"});
  ASSERT_TRUE(reader.wait_for("a.docx", 30s));
  board._set_progress(key, {.step = 1, .total = 2, .name = "a.docx"});
  ASSERT_TRUE(reader.wait_for(R"("step": 1)", 30s));
  // No name is given, so the last record goes out with an empty one instead of keeping "a.docx".
  board._set_progress(key, {.step = 2, .total = 2, .done = true});
  ASSERT_TRUE(reader.wait_end(30s));

  // The whole body is compared, so a repeated record would show as an extra event.
  EXPECT_EQ(
      reader.body(),
      event(R"({"step": 0, "total": 2, "name": "Adding files\u2026", "done": false, "phase": "convert"})") +
          event(R"({"step": 0, "total": 2, "name": "a.docx", "done": false, "phase": "convert"})") +
          event(R"({"step": 1, "total": 2, "name": "a.docx", "done": false, "phase": "convert"})") +
          event(R"({"step": 2, "total": 2, "name": "", "done": true, "phase": "convert"})") + FINAL_EVENT);
  auto headers = reader.headers();
  // A missing header yields a readable word instead of a dereferenced end iterator, and lets the
  // test ask for absence by the same call.
  auto header = [&](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("(absent)") : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(header("Cache-Control"), "no-cache");
  // Tells an nginx proxy in front of the service not to collect the stream before passing it on.
  EXPECT_EQ(header("X-Accel-Buffering"), "no");
  // A compressed stream would be held back by the compressor until it ends.
  EXPECT_EQ(header("Content-Encoding"), "(absent)");
  EXPECT_EQ(header("Transfer-Encoding"), "chunked");
}

// Both records are on the board before their streams open, so the stream must act on the state it
// finds and not wait for a change.
TEST(ProgressStream, AFinishedOrFailedRecordIsSentAtOnceWithTheFinalEvent) {
  TestService ts;
  auto& board = ts.service().progress();
  board._set_progress("done-key", {.step = 3, .total = 3, .done = true});
  board._set_progress("failed-key", {.done = true, .error = "Cancelled"});
  struct Case {
    const char* key;
    const char* record;
  } cases[] = {
      {"done-key", R"({"step": 3, "total": 3, "name": "", "done": true, "phase": "convert"})"},
      {"failed-key",
       R"({"step": 0, "total": 0, "name": "", "done": true, "phase": "convert", "error": "Cancelled"})"},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    ProgressStreamReader reader(ts, c.key);
    ASSERT_TRUE(reader.wait_end(30s)) << c.key;
    // At once, not at the end of the stream's limit.
    EXPECT_LT(reader.ended_at() - start, service::STREAM_LIMIT / 2) << c.key;
    EXPECT_EQ(reader.body(), event(c.record) + FINAL_EVENT) << c.key;
  }
}

// Neither key has a record, so nothing but the limit can end these streams. The clock starts
// before the reader opens, which makes the measured time at least the limit even on a slow
// machine.
TEST(ProgressStream, AnUnknownOrEmptyKeyGetsOnlyTheFinalEventWhenTheLimitRunsOut) {
  TestService ts;
  ts.service().progress().set_stream_limit(400ms);
  for (const char* key : {"never-published", ""}) {
    auto start = Clock::now();
    ProgressStreamReader reader(ts, key);
    ASSERT_TRUE(reader.wait_end(30s)) << key;
    EXPECT_GE(reader.ended_at() - start, 400ms) << key;
    EXPECT_EQ(reader.body(), FINAL_EVENT) << key;
  }
}

// Four streams are opened for two places: busy-2 pushes out busy-0, then busy-3 pushes out busy-1.
TEST(ProgressStream, AtMostTwoRunAThirdEndsTheOldestAndTheServiceKeepsAnswering) {
  TestService ts;
  auto& board = ts.service().progress();
  std::vector<std::unique_ptr<ProgressStreamReader>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<ProgressStreamReader>(ts, "busy-" + std::to_string(i)));
    // In this order: each stream is running before the next one is asked for.
    const auto until = Clock::now() + 30s;
    // The counter tells how many streams were ever opened, not how many run: it reaches 4 here
    // although only two are left.
    while (board.stream_slots().opened() < static_cast<size_t>(i + 1) && Clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    // The loop may also have left by its deadline, so the count is checked again.
    ASSERT_EQ(board.stream_slots().opened(), static_cast<size_t>(i + 1));
  }
  // The two oldest were ended, without the final event, so their pages open them again.
  for (int i : {0, 1}) {
    ASSERT_TRUE(readers[i]->wait_end(30s)) << i;
    EXPECT_EQ(readers[i]->body(), "") << i;
  }
  // Answered while two streams still run (a stream holding the last worker would keep it
  // waiting for the stream's ten minutes).
  auto asked_at = Clock::now();
  EXPECT_EQ(ts.post_json("/cancel-generation", {{"token", "other"}}).status, 200);
  EXPECT_LT(Clock::now() - asked_at, 20s);

  // The newest still wait for records that did not exist when they opened.
  EXPECT_FALSE(readers[2]->wait_end(300ms));
  board._set_progress("busy-3", {.step = 1, .total = 2, .name = "late"});
  EXPECT_TRUE(readers[3]->wait_for("late", 30s));
  board._set_progress("busy-3", {.step = 2, .total = 2, .done = true});
  EXPECT_TRUE(readers[3]->wait_for(FINAL_EVENT, 30s));
}

TEST(ProgressStream, NeedsTheSecretInItsQuery) {
  TestService ts;
  // Key "a" has no record, so the accepted request returns its body only when the limit ends the
  // stream. A short limit keeps the test short.
  ts.service().progress().set_stream_limit(200ms);
  auto client = ts.client(false);
  EXPECT_EQ(client->Get("/conversion-progress?token=a")->status, 403);
  EXPECT_EQ(client->Get("/conversion-progress?token=a&_token=wrong")->status, 403);
  auto res = client->Get(("/conversion-progress?token=a&_token=" + ts.service().secret()).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, FINAL_EVENT);
}

// The call ends only after the stream has shown "(4s)", so the counts must reach the reader while
// the call still runs. If they never come, the call gives up after 60 seconds and the checks below
// fail.
TEST(RunCancelable, ShowsElapsedSecondsOnTheStreamThenReturnsTheResult) {
  TestService ts;
  auto& board = ts.service().progress();
  const std::string token = "tok-elapsed";
  // Shared with the call, which holds its own reference for as long as it runs.
  auto reader = std::make_shared<ProgressStreamReader>(ts, token);
  const auto start = Clock::now();
  // The call runs until the stream has shown its fourth second.
  auto [result, cancelled] = service::_run_cancelable(board, token,
                                                      [reader] {
                                                        reader->wait_for("(4s)", 60s);
                                                        return std::string("report bytes");
                                                      },
                                                      {0, 0, "Assembling report\u2026", "convert"});
  // The test publishes the done record itself, once the result is back; the stream stays open
  // until then.
  board._set_progress(token, {.done = true});
  ASSERT_TRUE(reader->wait_end(30s));

  EXPECT_FALSE(cancelled);
  EXPECT_EQ(result, "report bytes");
  auto record = [](const std::string& name) {
    return event(R"({"step": 0, "total": 0, "name": ")" + name + R"(", "done": false, "phase": "convert"})");
  };
  const std::string body = reader->body();
  // Counting starts at the third second. Only the beginning is compared, because a "(5s)" record
  // may still slip in before the done record.
  EXPECT_TRUE(body.starts_with(record("Assembling report\\u2026") + record("Assembling report\\u2026 (3s)") +
                               record("Assembling report\\u2026 (4s)")))
      << body;
  EXPECT_TRUE(body.ends_with(
      event(R"({"step": 0, "total": 0, "name": "", "done": true, "phase": "convert"})") + FINAL_EVENT))
      << body;
  // Each count is the time the call has run, never ahead of it.
  EXPECT_GE(reader->arrival_of("(3s)") - start, 3s);
  // The start was taken before the call began, so these lower bounds hold however late a record
  // arrives.
  EXPECT_GE(reader->arrival_of("(4s)") - start, 4s);
}

// A cancelled call is left behind, not stopped, so whatever it uses must outlive the caller's
// interest in it. That is why the flags, the promise and the inputs are shared pointers captured
// by value.
TEST(RunCancelable, ACancelReturnsWhileTheCallRunsOnWithItsOwnInputs) {
  service::ProgressBoard board;
  const std::string token = "tok-cancel";
  board.set_cancel(token, false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto go_on = std::make_shared<std::promise<void>>();
  // A plain future can only be moved, while a shared one can be copied into the call.
  std::shared_future<void> may_go_on = go_on->get_future().share();
  auto inputs = std::make_shared<std::vector<std::string>>(1000, std::string(100, 'x'));

  // Cancelled once the call runs; the call itself goes on only when the test lets it.
  std::thread canceller([&] {
    // The deadline lets the cancel go out even if the call never starts, so the run below still
    // has a way to return.
    const auto until = Clock::now() + 30s;
    while (!*started && Clock::now() < until) std::this_thread::sleep_for(5ms);
    board.set_cancel(token, true);
  });
  auto [result, cancelled] = service::_run_cancelable(board, token, [inputs, started, finished, may_go_on] {
    *started = true;
    may_go_on.wait();
    size_t total = 0;
    for (const auto& s : *inputs) total += s.size();  // still valid after the cancel
    *finished = true;
    return total;
  });
  canceller.join();
  // Drops the test's own share of the inputs, leaving the held call to keep them alive for its
  // sum.
  inputs.reset();

  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(result.has_value());
  // The promise is not fulfilled yet, so the call cannot have passed its wait. This check must
  // stay ahead of set_value.
  EXPECT_FALSE(*finished) << "the cancel came back while the call was still held";
  go_on->set_value();
  auto deadline = Clock::now() + 30s;
  while (!*finished && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(*finished) << "the cancelled call must run to its end";
}

TEST(RunCancelable, AFailureOfTheCallIsRaisedToTheCaller) {
  service::ProgressBoard board;
  try {
    service::_run_cancelable(
        board, "tok-fail", []() -> int { throw std::runtime_error("page 3 of minutes.pdf cannot be read"); });
    // Without this a run that swallowed the failure would pass unnoticed.
    FAIL() << "no failure raised";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "page 3 of minutes.pdf cannot be read");
  }
  // No opening record was passed, so the default name "Working…" shows. The failure leaves the
  // record not done: ending the progress is up to the caller.
  auto record = board.get("tok-fail");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "Working\u2026");
  EXPECT_FALSE(record->done);
}

// Three bodies are tried: a token whose flag is clear, one the board has never seen, and none at
// all. The answer is the same, so it does not tell whether anything was there to cancel.
TEST(CancelGeneration, SetsTheFlagOfTheGivenTokenAndAlwaysAnswersOk) {
  TestService ts;
  auto& board = ts.service().progress();
  board.set_cancel("running", false);
  for (json body : {json{{"token", "running"}}, json{{"token", "unknown-token"}}, json::object()}) {
    auto answer = ts.post_json("/cancel-generation", body);
    EXPECT_EQ(answer.status, 200) << body;
    EXPECT_EQ(answer.body, json({{"ok", true}})) << body;
  }
  EXPECT_TRUE(board.cancelled("running"));
  // An unknown token gets its flag set all the same, while a body without a token sets none under
  // the empty key.
  EXPECT_TRUE(board.cancelled("unknown-token"));
  EXPECT_FALSE(board.cancelled(""));
}

}  // namespace
}  // namespace quillmark::testing
