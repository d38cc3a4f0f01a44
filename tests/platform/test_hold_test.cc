// The test holds: live only for a folder of the user's own that no one else can enter, and
// then a held point waits exactly until it is released.
#include "platform/test_hold.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_holds.h"
#include "tests/support/test_service.h"

namespace quillmark::platform {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::ScopedEnv;
using quillmark::testing::TempDir;
using quillmark::testing::TestHolds;

// A point reached on another thread: whether it was still waiting a moment later.
bool waits_at(const std::string& point) {
  std::atomic<bool> passed{false};
  std::thread reach([&] {
    test_hold_point(point);
    passed = true;
  });
  // Long enough for a point that is not held to return many times over.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (!passed && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  const bool waited = !passed;
  if (waited) {
    const char* dir = std::getenv("QUILLMARK_TEST_HOLD_DIR");
    fs::remove(fs::path(dir) / point);
  }
  reach.join();
  return waited;
}

TEST(TestHold, AHeldPointWaitsUntilReleasedAndCountsEachArrival) {
  TestHolds holds;
  holds.hold("generate.build");
  std::atomic<bool> passed{false};
  std::thread reach([&] {
    test_hold_point("generate.build");
    passed = true;
  });
  ASSERT_TRUE(holds.wait_reached("generate.build"));
  EXPECT_FALSE(passed);
  holds.release("generate.build");
  reach.join();
  EXPECT_TRUE(passed);

  test_hold_point("generate.build");  // no longer held: passes, and is not counted
  EXPECT_EQ(holds.times_reached("generate.build"), 1);
}

// Every folder that another account could write, or that is no folder of ours, leaves the
// points off: a host started normally never stops at one.
TEST(TestHold, PointsAreOffUnlessTheFolderIsTheUsersAlone) {
  TempDir root;
  const fs::path open_folder = root.path() / "open";
  fs::create_directory(open_folder);
  fs::permissions(open_folder, fs::perms::all);
  const fs::path group_folder = root.path() / "group";
  fs::create_directory(group_folder);
  fs::permissions(group_folder, fs::perms::owner_all | fs::perms::group_all);
  const fs::path own = root.path() / "own";
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all);
  const fs::path link = root.path() / "link";
  fs::create_directory_symlink(own, link);
  const fs::path file = root.path() / "file";
  std::ofstream(file).put('x');

  struct Case {
    const char* what;
    fs::path folder;  // empty: the variable unset
    bool live;
  };
  const Case cases[] = {
      {"unset", {}, false},
      {"world-writable folder", open_folder, false},
      {"group-writable folder", group_folder, false},
      {"a link to the user's folder", link, false},
      {"a file", file, false},
      {"a missing folder", root.path() / "missing", false},
      {"the user's own folder", own, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& f : {open_folder, group_folder, own}) std::ofstream(f / "generate.build").put('\n');
    std::optional<ScopedEnv> env;
    if (!c.folder.empty())
      env.emplace("QUILLMARK_TEST_HOLD_DIR", c.folder.string());
    else
      ::unsetenv("QUILLMARK_TEST_HOLD_DIR");
    EXPECT_EQ(test_holds_enabled(), c.live);
    if (!c.live) {
      const auto start = std::chrono::steady_clock::now();
      test_hold_point("generate.build");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    } else {
      EXPECT_TRUE(waits_at("generate.build"));
    }
  }
}

TEST(TestHold, NamesThatLeaveTheFolderAreIgnored) {
  TestHolds holds;
  std::ofstream(holds.dir() / "x").put('\n');
  for (const char* name : {"", "../x", "a/b", ".hidden", "x y"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(waits_at(name));
  }
}

}  // namespace
}  // namespace quillmark::platform
