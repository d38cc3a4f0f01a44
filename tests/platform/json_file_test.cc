#include "platform/json_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <vector>

#include "platform/files.h"
#include "platform/text_case.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_files.h"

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
  // On a thread of its own, so that a read that blocks fails the test instead of hanging it.
  struct Reads {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::vector<std::string> read;  // the paths that read as something
  };
  auto reads = std::make_shared<Reads>();
  const std::vector<fs::path> paths = {fifo, dir.path() / "folder.json", "/dev/zero", "/dev/null"};
  std::thread reader([reads, paths] {
    std::vector<std::string> read;
    for (const fs::path& path : paths) {
      if (platform::read_file(path) || platform::read_json_file(path)) read.push_back(path.string());
    }
    std::lock_guard<std::mutex> lock(reads->mutex);
    reads->read = read;
    reads->done = true;
    reads->ended.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(reads->mutex);
    const bool done = reads->ended.wait_for(lock, PATIENCE, [&] { return reads->done; });
    EXPECT_TRUE(done) << "a read waits for something that never comes";
    EXPECT_TRUE(reads->read.empty()) << reads->read.front();
    if (!done) {
      lock.unlock();
      reader.detach();
    }
  }
  if (reader.joinable()) reader.join();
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

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

// Sets the process's umask for the object's lifetime.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(WrittenFileMode, ANewFileGetsTheUsersModeAReplacedOneKeepsItsOwnASecretStaysTheOwners) {
  using P = fs::perms;
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<P> existing;  // the mode of the file replaced; none for a first write
    platform::FileAccess access;
    P expected;
  } cases[] = {
      {"first write, umask 022", 022, std::nullopt, platform::FileAccess::for_user, P(0644)},
      {"first write, umask 027", 027, std::nullopt, platform::FileAccess::for_user, P(0640)},
      {"replaced file keeps its mode", 022, P(0640), platform::FileAccess::for_user, P(0640)},
      {"a mode that shuts the owner out becomes the normal one", 022, P(0000), platform::FileAccess::for_user,
       P(0644)},
      {"a secret is the owner's alone", 022, std::nullopt, platform::FileAccess::owner_only, P(0600)},
      {"also over a file others could read", 022, P(0644), platform::FileAccess::owner_only, P(0600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "report.pdf";
    ScopedUmask umask(c.umask);
    if (c.existing) {
      put_file(file, "old");
      fs::permissions(file, *c.existing);
    }
    platform::write_file_atomic(file, "new", c.access);
    EXPECT_EQ(mode_of(file), c.expected);
    EXPECT_EQ(platform::read_file(file).value_or(""), "new");
  }
  TempDir dir;
  ScopedUmask umask(022);
  platform::write_json_file(dir.path() / "sets.json", json::array());
  EXPECT_EQ(mode_of(dir.path() / "sets.json"), P(0644));
}

TEST(WrittenFileMode, ANameThatFillsTheFileSystemsLimitStillGetsATemporaryNameBesideIt) {
  TempDir dir;
  std::string name;
  while (name.size() + 3 <= 250) name += "\xe6\x9c\x88";  // 月, three bytes each
  name += ".pdf";
  ASSERT_LE(name.size(), 255u);
  platform::write_file_atomic(dir.path() / name, "report");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{name});
}

// A file too large to hold in memory is written piece by piece beside its target, and the
// target changes only at commit(): before it, readers see the old file, and a writer
// dropped without it leaves nothing behind.
TEST(AtomicFile, StreamedPiecesReplaceTheTargetOnlyAtCommitAndADroppedOneLeavesNothing) {
  TempDir dir;
  const fs::path target = dir.path() / "report.pdf";
  put_file(target, "old report");
  fs::permissions(target, fs::perms(0640));
  {
    platform::AtomicFile file(target);
    file.write("never ", 6);
    EXPECT_EQ(*platform::read_file(target), "old report");
    EXPECT_EQ(folder_names(dir.path()).size(), 2u);
  }
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"report.pdf"});

  std::string expected;
  platform::AtomicFile file(target);
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = "piece " + std::to_string(i) + std::string(static_cast<size_t>(i % 300), 'x');
    file.write(piece.data(), piece.size());
    expected += piece;
  }
  platform::AtomicFile moved = std::move(file);
  EXPECT_EQ(*platform::read_file(target), "old report");
  moved.commit();
  EXPECT_EQ(*platform::read_file(target), expected);
  EXPECT_EQ(mode_of(target), fs::perms(0640));
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"report.pdf"});
}

// Copies are made by the file system (a reflink or a copy in the kernel) and are the same
// bytes, also for files larger than any one piece; a full disk during a copy leaves the
// target as it was.
TEST(AtomicFile, CopiesAFileWholeOrNotAtAll) {
  TempDir dir;
  std::string large;
  for (long long i = 0; large.size() < 3'000'000; ++i) large += std::to_string(i * 7919) + "\n";
  const fs::path source = dir.path() / "source.pdf";
  put_file(source, large);
  struct Case {
    const char* name;
    std::optional<size_t> disk_full_after;
  } cases[] = {
      {"whole copy", std::nullopt}, {"disk full halfway", large.size() / 2}, {"disk full at once", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dir.path() / "copy.pdf";
    put_file(copy, "before");
    if (c.disk_full_after) platform::testing::fail_next_write(copy, *c.disk_full_after);
    try {
      platform::AtomicFile file(copy);
      file.copy_from(source);
      file.commit();
      EXPECT_FALSE(c.disk_full_after);
      EXPECT_EQ(platform::read_file(copy), large);
    } catch (const std::system_error& e) {
      EXPECT_TRUE(c.disk_full_after) << e.what();
      EXPECT_EQ(e.code().value(), ENOSPC);
      EXPECT_EQ(platform::read_file(copy), "before");
    }
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"copy.pdf", "source.pdf"}));
  }
  platform::AtomicFile file(dir.path() / "other.pdf");
  EXPECT_THROW(file.copy_from(dir.path() / "missing.pdf"), std::system_error);
}

TEST(JsonFile, ABrokenFileIsKeptBesideItselfBeforeTheFirstWriteAndWhatCanBeReadIsCarriedOver) {
  TempDir dir;
  const fs::path settings = dir.path() / "settings.json";
  const std::string broken =
      "{\n  \"base_dir\": \"/home/ann/Board\",\n  \"last_folder\": \"/home/ann\",\n}\n";
  put_file(settings, broken);
  fs::permissions(settings, fs::perms(0640));

  ::testing::internal::CaptureStdout();
  platform::update_json_file(settings, [](json& conf) {
    conf["default_report_period"] = "prior_quarter";
    return true;
  });
  const std::string log = ::testing::internal::GetCapturedStdout();

  const std::string copy = "settings.json.broken-" + local_date_today();
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"settings.json", copy}));
  EXPECT_EQ(platform::read_file(dir.path() / copy).value_or(""), broken);
  EXPECT_EQ(log, "[config] " + settings.string() + " could not be read; it was kept as " +
                     (dir.path() / copy).string() + "\n");
  const json written = platform::read_json_file(settings).value_or(json());
  EXPECT_EQ(written, json({{"base_dir", "/home/ann/Board"},
                           {"last_folder", "/home/ann"},
                           {"default_report_period", "prior_quarter"}}));
  EXPECT_EQ(mode_of(settings), fs::perms(0640));

  // A file that has been repaired is written over as any other; a second broken one the
  // same day gets a name of its own, and nothing that cannot be read becomes null.
  platform::update_json_file(settings, [](json& conf) { return conf.erase("last_folder") == 1; });
  EXPECT_EQ(folder_names(dir.path()).size(), 2u);
  put_file(settings, "not json at all");
  ::testing::internal::CaptureStdout();
  platform::update_json_file(settings, [](json& conf) {
    EXPECT_TRUE(conf.is_null());
    conf = json{{"base_dir", "/b"}};
    return true;
  });
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(platform::read_file(dir.path() / (copy + "-2")).value_or(""), "not json at all");
  put_file(settings, "[1,");
  ::testing::internal::CaptureStdout();
  platform::write_json_file(settings, json::object());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(platform::read_file(dir.path() / (copy + "-3")).value_or(""), "[1,");
}

TEST(TextCase, LowersByUnicodeRulesWhateverTheLocale) {
  struct Case {
    const char* text;
    const char* lower;
  } cases[] = {
      {"FINANCE", "finance"},
      {"Board_Q1 2026.PDF", "board_q1 2026.pdf"},
      {"\xc3\x84RZTE", "\xc3\xa4rzte"},                                             // ÄRZTE
      {"\xd0\x9f\xd0\xa0\xd0\x90\xd0\x92\xd0\x9b\xd0\x95\xd0\x9d\xd0\x98\xd0\x95",  // ПРАВЛЕНИЕ
       "\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::lower_text(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace quillmark::testing
