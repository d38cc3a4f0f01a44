#include "platform/json_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/text_case.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// A FIFO, a device or a folder where a settings, sets or pid file belongs reads as
// nothing, at once: opening a FIFO for reading would wait for a writer for ever.
TEST(ReadFile, OnlyRegularFilesAreReadAndNothingElseBlocks) {
  TempDir dir;
  const fs::path fifo = dir.path() / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder.json");
  const auto start = std::chrono::steady_clock::now();
  for (const fs::path& path : {fifo, dir.path() / "folder.json", fs::path("/dev/zero"), fs::path("/dev/null")}) {
    EXPECT_FALSE(platform::read_file(path)) << path;
    EXPECT_FALSE(platform::read_json_file(path)) << path;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  platform::write_file_atomic(dir.path() / "plain.json", R"({"a": 1})");
  EXPECT_EQ(platform::read_json_file(dir.path() / "plain.json"), json::parse(R"({"a": 1})"));
}
using platform::json;

void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  platform::write_file_atomic(path, bytes);
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JsonFile, FileFormIndentsByTwoEscapesBeyondAsciiAndKeepsMemberOrder) {
  json value = json::object();
  value["zeta"] = "Zürich \xe2\x82\xac";
  value["alpha"] = json::array({1, true, nullptr});
  value["empty"] = json::array();
  EXPECT_EQ(platform::json_file_text(value),
            "{\n"
            "  \"zeta\": \"Z\\u00fcrich \\u20ac\",\n"
            "  \"alpha\": [\n"
            "    1,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}");
  // Text that is not UTF-8 is written, not refused.
  EXPECT_EQ(platform::json_file_text(json("a\xff")), "\"a\\ufffd\"");
}

TEST(JsonFile, ReadsAsNothingWhatCannotBeReadOrParsed) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file at all
    std::optional<json> expected;
  } cases[] = {
      {"missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"not JSON", "{\"a\": ", std::nullopt},
      {"not UTF-8", "[\"\xff\xfe\"]", std::nullopt},
      {"a list", "[1, 2]", json::array({1, 2})},
      {"an object", "{\"b\": 1, \"a\": 2}", json::parse(R"({"b": 1, "a": 2})")},
  };
  for (const auto& c : cases) {
    fs::path path = dir.path() / (std::string(c.name) + ".json");
    if (c.bytes) put_file(path, *c.bytes);
    EXPECT_EQ(platform::read_json_file(path), c.expected) << c.name;
  }
  EXPECT_EQ(platform::read_json_file(dir.path()), std::nullopt) << "a folder";
}

TEST(JsonFile, ConcurrentUpdatesOfOneFileLoseNothing) {
  TempDir dir;
  // The same file under two names shares one lock.
  fs::create_directory_symlink(dir.path(), dir.path() / "alias");
  const fs::path names[] = {dir.path() / "counts.json", dir.path() / "alias" / "." / "counts.json"};
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        platform::update_json_file(names[t % 2], [](json& value) {
          if (!value.is_object()) value = json::object();
          value["count"] = value.value("count", 0) + 1;
          return true;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto value = platform::read_json_file(names[0]);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["count"], THREADS * ROUNDS);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"alias", "counts.json"}));
}

TEST(JsonFile, UpdateThatDeclinesOrThrowsLeavesTheFileAlone) {
  TempDir dir;
  fs::path path = dir.path() / "sets.json";
  platform::write_json_file(path, json::array({"kept"}));
  const std::string before = *platform::read_file(path);

  EXPECT_FALSE(platform::update_json_file(path, [](json& value) {
    value.push_back("dropped");
    return false;
  }));
  EXPECT_THROW(platform::update_json_file(path,
                                          [](json& value) -> bool {
                                            value.push_back("dropped");
                                            throw std::runtime_error("bad entry");
                                          }),
               std::runtime_error);
  EXPECT_EQ(*platform::read_file(path), before);
}

TEST(JsonFile, InterruptedWriteLeavesThePreviousFileWholeAndNoTemporaryFile) {
  TempDir dir;
  fs::path path = dir.path() / "settings.json";
  json old_value = {{"base_dir", "/data/board"}, {"last_folder", "/data/in"}};
  platform::write_json_file(path, old_value);
  const std::string before = *platform::read_file(path);

  json new_value = old_value;
  new_value["default_report_period"] = "prior_quarter";
  for (size_t after_bytes : {size_t{0}, size_t{7}, platform::json_file_text(new_value).size() - 1}) {
    platform::testing::fail_next_write(path, after_bytes);
    try {
      platform::write_json_file(path, new_value);
      ADD_FAILURE() << "the write did not fail after " << after_bytes << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(*platform::read_file(path), before) << after_bytes;
    EXPECT_EQ(platform::read_json_file(path), old_value) << after_bytes;
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"settings.json"}) << after_bytes;
  }
  // The failure was for one write only.
  platform::write_json_file(path, new_value);
  EXPECT_EQ(platform::read_json_file(path), new_value);
}

TEST(TextCase, LowersByUnicodeRulesWhateverTheLocale) {
  struct Case {
    const char* text;
    const char* lower;
  } cases[] = {
      {"FINANCE", "finance"},
      {"Board_Q1 2026.PDF", "board_q1 2026.pdf"},
      {"\xc3\x84RZTE", "\xc3\xa4rzte"},                            // ÄRZTE
      {"\xd0\x9f\xd0\xa0\xd0\x90\xd0\x92\xd0\x9b\xd0\x95\xd0\x9d\xd0\x98\xd0\x95",  // ПРАВЛЕНИЕ
       "\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::lower_text(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace quillmark::testing
