// A generation followed on its progress stream, and cancelled while it assembles.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/fake_program.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/progress_stream_reader.h"
#include "tests/support/test_holds.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// A session holding one document, whose build the test holds before it starts for as long
// as it needs the assembly to last, however fast the machine.
class LongGeneration : public ::testing::Test {
 protected:
  void add_document(int pages) {
    service::DocumentRecord record;
    record.id = "accounts";
    record.name = "Annual_Accounts.pdf";
    record.original_name = record.name;
    record.doc_type = "PDF";
    record.title = "Annual Accounts";
    record.bytes = service::make_bytes(make_text_pdf(pages, "Accounts"));
    ts_.service().sessions().append(token_, record);
  }

  json body(const fs::path& publish, const std::string& selection = "") const {
    json b = {{"token", token_},
              {"set_name", "Board"},
              {"publish_path", publish.string()},
              {"watermark", "CONFIDENTIAL"}};
    if (!selection.empty()) b["page_selections"] = {{"accounts", selection}};
    return b;
  }

  TestHolds holds_;
  TempDir temp_;
  ScopedEnv temp_env_{"TEMP", temp_.path().string()};
  WithDisplay display_;
  FakeProgram opener_;
  ScopedEnv opener_env_{"QUILLMARK_OPENER", opener_.path().string()};
  TempDir first_publish_;
  TempDir second_publish_;
  TestService ts_;
  const std::string token_ = "5b0c8d4e-0000-4000-8000-0000000000aa";
};

TEST_F(LongGeneration, TheStreamShowsTheAssemblyThenItsEndByteForByte) {
  add_document(30);
  // The stream opens before the request publishes anything, as the browser's does.
  const size_t streams_before = ts_.service().progress().stream_slots().opened();
  ProgressStreamReader reader(ts_, token_);
  const auto until = Clock::now() + 30s;
  while (ts_.service().progress().stream_slots().opened() == streams_before && Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  // The assembly lasts until the stream has counted its fourth second.
  holds_.hold("generate.build");
  std::thread release([&] {
    reader.wait_for("(4s)", 60s);
    holds_.release("generate.build");
  });
  auto answer = ts_.post_json("/generate", body(first_publish_.path()));
  release.join();
  ASSERT_EQ(answer.status, 200) << answer.text;
  ASSERT_TRUE(reader.wait_end(30s));

  const std::string body_text = reader.body();
  auto record = [](const std::string& name) {
    return "data: {\"step\": 0, \"total\": 0, \"name\": \"" + name +
           "\", \"done\": false, \"phase\": \"convert\"}\n\n";
  };
  const std::string done =
      "data: {\"step\": 0, \"total\": 0, \"name\": \"\", \"done\": true, \"phase\": \"convert\"}\n\n";
  const std::string final_event = "data: {\"done\": true}\n\n";
  ASSERT_TRUE(body_text.starts_with(record("Assembling report\\u2026"))) << body_text;
  ASSERT_TRUE(body_text.ends_with(done + final_event)) << body_text;
  // Then, for as long as it runs, one record a second from the third on, counting up
  // without a gap (the seconds themselves are shown by the runner's own test).
  size_t at = record("Assembling report\\u2026").size();
  int seconds = 3;
  while (at < body_text.size() - done.size() - final_event.size()) {
    const std::string expected = record("Assembling report\\u2026 (" + std::to_string(seconds) + "s)");
    ASSERT_EQ(body_text.compare(at, expected.size(), expected), 0) << "at " << seconds << "s:\n" << body_text;
    at += expected.size();
    ++seconds;
  }
  EXPECT_GE(seconds, 5) << "the stream showed the third and fourth seconds:\n" << body_text;
}

TEST_F(LongGeneration, ACancelAnswers499AtOnceDropsTheBuildAndTheNextGenerationWorks) {
  add_document(12);
  std::atomic<int> status{0};
  json answer_body;
  // The build waits at its start until the test lets it go, after the cancel was answered.
  holds_.hold("generate.build");
  std::thread request([&] {
    auto answer = ts_.post_json("/generate", body(first_publish_.path()));
    answer_body = answer.body;
    status = answer.status;
  });
  auto& board = ts_.service().progress();
  ASSERT_TRUE(holds_.wait_reached("generate.build"));
  auto assembling = board.get(token_);
  ASSERT_TRUE(assembling);
  EXPECT_TRUE(assembling->name.starts_with("Assembling report")) << assembling->name;
  ASSERT_EQ(ts_.post_json("/cancel-generation", {{"token", token_}}).status, 200);
  request.join();

  // Answered while the build still waits: a cancel never waits for the build.
  EXPECT_EQ(status, 499);
  EXPECT_EQ(answer_body, json({{"error", "Generation cancelled."}, {"cancelled", true}}));
  auto record = board.get(token_);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (service::ProgressRecord{0, 0, "", true, "convert", "Cancelled"}));
  holds_.release("generate.build");

  // The next generation of the session runs while the cancelled build may still be busy.
  auto next = ts_.post_json("/generate", body(second_publish_.path(), "1-4"));
  ASSERT_EQ(next.status, 200) << next.text;
  ASSERT_EQ(files_in(second_publish_.path()).size(), 1u);
  // The index page and the four selected pages.
  EXPECT_EQ(pdf_page_count(*platform::read_file(fs::path(next.body["published_to"].get<std::string>()))), 5);

  // The cancelled build is never published, kept or opened, even once it has ended.
  auto build_deadline = Clock::now() + 120s;
  while (service::cancelable_calls_running() > 0 && Clock::now() < build_deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(service::cancelable_calls_running(), 0u) << "the cancelled build never ended";
  EXPECT_TRUE(files_in(first_publish_.path()).empty());
  auto temp_report = ts_.service().report_temps().path(token_);
  ASSERT_TRUE(temp_report);
  EXPECT_EQ(pdf_page_count(*platform::read_file(*temp_report)), 5);
  auto opened = opener_.wait_for_arguments(30s);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, std::vector<std::string>{temp_report->string()});
}

// Holds are for a test's own process alone: a host whose hold folder another account could
// write (here open to all), like a host with none, builds straight through a held point.
TEST_F(LongGeneration, AHostWithoutAFolderOfItsOwnIgnoresHolds) {
  add_document(3);
  TempDir shared;
  fs::permissions(shared.path(), fs::perms::all);
  std::ofstream(shared.path() / "generate.build").put('\n');
  for (const std::string& folder : {shared.path().string(), std::string()}) {
    SCOPED_TRACE(folder.empty() ? "no folder" : "a folder open to all");
    ScopedEnv holds_env("QUILLMARK_TEST_HOLD_DIR", folder);
    auto answer = ts_.post_json("/generate", body(first_publish_.path()));
    EXPECT_EQ(answer.status, 200) << answer.text;
    EXPECT_FALSE(fs::exists(shared.path() / "generate.build.reached"));
  }
}

}  // namespace
}  // namespace quillmark::testing
