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

#include "tests/support/eventually.h"
#include "tests/support/test_holds.h"
#include "tests/support/temp_files.h"

namespace quillmark::platform {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::ScopedEnv;
using quillmark::testing::TempDir;
using quillmark::testing::TestHolds;

int arrivals(const fs::path& folder, const std::string& point) {
  std::ifstream in(folder / (point + ".reached"));
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Reaches `point` (of the hold folder `folder`) on another thread: whether it stopped there,
// that is, recorded its arrival and waited until the test released it, rather than passing.
bool stops_at(const fs::path& folder, const std::string& point) {
  const int before = arrivals(folder, point);
  std::atomic<bool> passed{false};
  std::thread reach([&] {
    test_hold_point(point);
    passed = true;
  });
  const bool decided =
      quillmark::testing::eventually([&] { return passed || arrivals(folder, point) > before; });
  const bool stopped = !passed && arrivals(folder, point) > before;
  std::error_code ec;
  if (!passed) fs::remove(folder / point, ec);
  reach.join();
  EXPECT_TRUE(decided) << point << " neither passed nor recorded an arrival";
  return stopped;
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
    EXPECT_EQ(stops_at(c.folder.empty() ? own : c.folder, "generate.build"), c.live);
  }
}

TEST(TestHold, NamesThatLeaveTheFolderAreIgnored) {
  TestHolds holds;
  std::ofstream(holds.dir() / "x").put('\n');
  for (const char* name : {"", "../x", "a/b", ".hidden", "x y"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(stops_at(holds.dir(), name));
  }
}

}  // namespace
}  // namespace quillmark::platform
