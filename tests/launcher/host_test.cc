// The real executable, started as a user would start it: single instance, hand-over,
// reconnect, hostile lock files, the port search and a start-up that fails.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include "launcher/lock_file.h"
#include "platform/process.h"

#include "tests/support/host_world.h"

namespace quillmark::testing {
namespace {

std::string reconnect_url(int port, bool force) {
  return "quillmark://reconnect?port=" + std::to_string(port) + (force ? "&force=1" : "");
}

TEST(Host, SecondStartOpensTheRunningHostAndEnds) {
  HostWorld world;
  auto first = world.start();
  auto port = world.wait_recorded_port(first->pid());
  ASSERT_TRUE(port);
  ASSERT_TRUE(wait_serving(*port));
  // The first start opens the browser on its own address after its short delay.
  auto opened = world.wait_opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "http://localhost:" + std::to_string(*port));

  auto second = world.start();
  EXPECT_EQ(second->wait_exit(10), 0);
  opened = world.wait_opened(2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "http://localhost:" + std::to_string(*port));

  // Without the lock file the instance lock still decides; the address is the default one.
  fs::remove(world.lock_file());
  auto third = world.start();
  EXPECT_EQ(third->wait_exit(10), 0);
  opened = world.wait_opened(3);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2], "http://localhost:19847");
  EXPECT_TRUE(first->running());
}

TEST(Host, ReconnectStartsWithoutBrowserKeepsAHealthyHostAndForceReplacesIt) {
  HostWorld world;
  const int port = free_port();
  ASSERT_GT(port, 0);

  auto first = world.start({reconnect_url(port, true)});
  ASSERT_EQ(world.wait_recorded_port(first->pid()), port);
  ASSERT_TRUE(wait_serving(port));

  // Against a healthy host, a reconnect without force leaves it alone and ends at once.
  auto start = std::chrono::steady_clock::now();
  auto polite = world.start({reconnect_url(port, false)});
  EXPECT_EQ(polite->wait_exit(10), 0);
  EXPECT_LT(seconds_since(start), 3.0);
  EXPECT_TRUE(first->running());
  EXPECT_EQ(world.lock_record()->pid, first->pid());

  // With force the running host is ended and the new one serves on the same port.
  auto forced = world.start({reconnect_url(port, true)});
  EXPECT_EQ(first->wait_exit(15), -1);  // killed
  ASSERT_EQ(world.wait_recorded_port(forced->pid()), port);
  ASSERT_TRUE(wait_serving(port));
  EXPECT_TRUE(forced->running());

  // The replacement now holds the single instance: a plain start hands over to it.
  auto plain = world.start();
  EXPECT_EQ(plain->wait_exit(10), 0);
  auto opened = world.wait_opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "http://localhost:" + std::to_string(port));
  // A reconnect never opens a browser of its own.
  sleep_for_seconds(0.3);
  EXPECT_EQ(world.opened().size(), 1u);
}

TEST(Host, ReconnectWithNothingRunningOpensNoBrowser) {
  HostWorld world;
  const int port = free_port();
  auto host = world.start({"QUILLMARK://RECONNECT?PORT=" + std::to_string(port)});
  ASSERT_EQ(world.wait_recorded_port(host->pid()), port);
  ASSERT_TRUE(wait_serving(port));
  sleep_for_seconds(2.0);  // past the browser delay
  EXPECT_TRUE(world.opened().empty());
}

// Lock files a crash, a reused process id or a hostile program can leave behind.
TEST(Host, HostileLockFilesNeitherKillNorBlock) {
  HostWorld bystanders;
  auto sleeper = bystanders.start({"60"}, "/bin/sleep");
  ASSERT_GT(sleeper->pid(), 0);
  ASSERT_TRUE(sleeper->running());

  // A process id that surely ended: a child that was started and reaped.
  int dead_pid = 0;
  {
    ChildProcess gone({"/bin/true"}, {}, "/dev/null");
    gone.wait_exit(10);
    dead_pid = gone.pid();
  }
  const std::string sleeper_pid = std::to_string(sleeper->pid());
  struct Case {
    const char* label;
    std::string text;
    bool deleted_before_write;  // read as stale (a record that does not name a host)
  };
  const std::vector<Case> cases = {
      {"not JSON", "this is not json {", false},
      {"JSON list", "[1, 2]", false},
      {"pid 1", R"({"pid": 1, "port": 19847})", true},
      {"dead process", R"({"pid": )" + std::to_string(dead_pid) + R"(, "port": 19847})", true},
      {"unrelated live process", R"({"pid": )" + sleeper_pid + R"(, "port": 19847})", true},
      {"huge port", R"({"pid": )" + sleeper_pid + R"(, "port": 99999999999})", true},
      {"pid as text", R"({"pid": ")" + sleeper_pid + R"(", "port": 19847})", false},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (force ? ", reconnect with force" : ", plain start"));
      HostWorld world;
      fs::create_directories(world.quillmark_folder());
      platform::write_file_atomic(world.lock_file(), c.text);
      const int port = free_port();
      auto host = force ? world.start({reconnect_url(port, true)}) : world.start();
      auto recorded = world.wait_recorded_port(host->pid());
      ASSERT_TRUE(recorded) << world.output();
      if (force) {
        EXPECT_EQ(*recorded, port);
      }
      EXPECT_TRUE(wait_serving(*recorded));
      EXPECT_TRUE(host->running());
      EXPECT_TRUE(sleeper->running());
    }
  }
}

TEST(Host, StaleLockFileIsDeletedAndTheStartGoesOn) {
  HostWorld world;
  int dead_pid = 0;
  {
    ChildProcess gone({"/bin/true"}, {}, "/dev/null");
    gone.wait_exit(10);
    dead_pid = gone.pid();
  }
  fs::create_directories(world.quillmark_folder());
  platform::write_file_atomic(world.lock_file(),
                              R"({"pid": )" + std::to_string(dead_pid) + R"(, "port": 1})");
  // The stale record is dropped, with its port: the start serves on the default range.
  auto host = world.start();
  auto port = world.wait_recorded_port(host->pid());
  ASSERT_TRUE(port);
  EXPECT_GE(*port, 19847);
  EXPECT_LT(*port, 19847 + 20);
  EXPECT_TRUE(wait_serving(*port));
}

TEST(Host, TakenPreferredPortMovesToTheNextFreeOne) {
  HostWorld world;
  const int port = free_port(2);
  ASSERT_GT(port, 0);
  PortHolder other_program(port);
  ASSERT_EQ(other_program.port(), port);
  auto host = world.start({reconnect_url(port, false)});
  ASSERT_EQ(world.wait_recorded_port(host->pid()), port + 1);
  EXPECT_TRUE(wait_serving(port + 1));
  // The address it serves, for a browser that did not open (printed once it listens).
  const std::string line = "[quillmark] running at http://localhost:" + std::to_string(port + 1) + "/\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (world.output().find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    sleep_for_seconds(0.02);
  }
  EXPECT_NE(world.output().find(line), std::string::npos) << world.output();
}

TEST(Host, ServiceThatCannotLoadWritesErrorLogAndEndsWithOne) {
  HostWorld world;
  // A base folder whose Reports folder cannot be made: a plain file holds its name.
  const fs::path base = world.root() / "base";
  fs::create_directories(base);
  platform::write_file_atomic(base / "Reports", "not a folder");
  fs::create_directories(world.quillmark_folder());
  platform::write_file_atomic(world.quillmark_folder() / "settings.json",
                              service::to_json_file_text(json{{"base_dir", base.string()}}));
  auto host = world.start({reconnect_url(free_port(), false)});
  ASSERT_EQ(host->wait_exit(20), 1) << world.output();

  const fs::path log = world.quillmark_folder() / "error.log";
  auto text = platform::read_file(log);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("Failed to load application:", 0), 0u) << *text;
  EXPECT_EQ(text->back(), '\n');
  // The message box (standard error where no display is) names the log file.
  const std::string out = world.output();
  EXPECT_NE(out.find("Quillmark — Startup Error"), std::string::npos) << out;
  EXPECT_NE(out.find("Quillmark failed to start.\n\nError: "), std::string::npos) << out;
  EXPECT_NE(out.find("\n\nDetails saved to:\n" + log.string()), std::string::npos) << out;
}

}  // namespace
}  // namespace quillmark::testing

namespace quillmark::testing {
namespace {

// The single-instance lock decides every start, a reconnect included.
TEST(HostLock, TwoReconnectsStartedTogetherLeaveExactlyOneHost) {
  HostWorld world;
  const int port = free_port();
  ASSERT_GT(port, 0);
  auto one = world.start({reconnect_url(port, false)});
  auto two = world.start({reconnect_url(port, false)});
  sleep_for_seconds(8.0);  // past the takeover's wait
  ASSERT_TRUE(wait_serving(port));
  EXPECT_NE(one->running(), two->running()) << world.output();
  const int serving = one->running() ? one->pid() : two->pid();
  ASSERT_TRUE(world.lock_record());
  EXPECT_EQ(world.lock_record()->pid, serving);
}

TEST(HostLock, AHostOfAnotherDataFolderSurvivesAStart) {
  HostWorld other;
  const int other_port = free_port();
  auto bystander = other.start({reconnect_url(other_port, false)});
  ASSERT_TRUE(wait_serving(other_port));

  // This folder's record names the other host, at a port where nothing answers.
  HostWorld world;
  fs::create_directories(world.quillmark_folder());
  const int silent_port = free_port();
  platform::write_file_atomic(world.lock_file(), R"({"pid": )" + std::to_string(bystander->pid()) +
                                                     R"(, "port": )" + std::to_string(silent_port) + "}");
  const int port = free_port();
  auto host = world.start({reconnect_url(port, true)});
  ASSERT_EQ(world.wait_recorded_port(host->pid()), port);
  ASSERT_TRUE(wait_serving(port));
  EXPECT_TRUE(bystander->running());
  EXPECT_EQ(heartbeat(other_port), 200);
}

TEST(HostLock, AFifoPidFileDoesNotHoldTheStart) {
  HostWorld world;
  fs::create_directories(world.quillmark_folder());
  ASSERT_EQ(::mkfifo(world.lock_file().c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto host = world.start();
  auto port = world.wait_recorded_port(host->pid(), 5.0);
  ASSERT_TRUE(port) << world.output();
  EXPECT_LT(seconds_since(start), 1.5);
  EXPECT_TRUE(wait_serving(*port));
}

}  // namespace
}  // namespace quillmark::testing
