// The launcher's rules on small inputs: the command line, the lock file, the instance
// lock, the port search and the tray icon.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <condition_variable>
#include <mutex>

#include "launcher/arguments.h"
#include "launcher/launcher.h"
#include "launcher/lock_file.h"
#include "launcher/tray_icon.h"
#include "platform/host_process.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/tray.h"
#include "tests/support/host_world.h"

namespace quillmark::testing {
namespace {

using launcher::parse_arguments;

// Exercises the rules by which the launcher decides whether to start, where to serve and whom to
// trust as a running host. Command lines and lock file texts go through pure parsers in tables of
// cases. The rest works on real resources: child processes, a file lock, loopback ports and a
// decoded PNG. Time limits in the port and lock tests are part of what is checked, since a start
// must not hang on a host that does not answer.
TEST(Arguments, ReconnectForceAndPortRules) {
  struct Case {
    std::vector<std::string> args;
    bool reconnect;
    bool force;
    std::optional<int> port;
  };
  // Digits are collected across other characters and then cut to five: "port=1a9b8c5d0e7" yields
  // 198507 and so 19850, and "port=19&x=85" yields 1985. The reconnect address and its parameters
  // match in upper case too, and --nobrowser counts as a reconnect without a force.
  const Case cases[] = {
      {{}, false, false, std::nullopt},
      {{"quillmark://reconnect?port=19850&force=1"}, true, true, 19850},
      {{"QUILLMARK://RECONNECT?PORT=19850&FORCE=TRUE"}, true, true, 19850},
      {{"--nobrowser"}, true, false, std::nullopt},
      {{"quillmark://reconnect?force=0"}, true, false, std::nullopt},
      // Every digit after "port=" counts, cut to five: later parameters join in.
      {{"quillmark://reconnect?port=19&x=85"}, true, false, 1985},
      {{"port=1a9b8c5d0e7"}, false, false, 19850},
      // No digit after "port=": the next argument with "port=" is examined.
      {{"port=&x=y", "port=19860"}, false, false, 19860},
      // Only the first argument with a digit counts.
      {{"port=19861", "port=19862"}, false, false, 19861},
      // Outside 1 to 65535: no port at all, and no later argument either.
      {{"port=99999", "port=19863"}, false, false, std::nullopt},
      {{"port=0"}, false, false, std::nullopt},
      {{"port=65535"}, false, false, 65535},
  };
  for (const Case& c : cases) {
    // Joins the arguments in brackets so that a failure names its row; the row without arguments
    // gets an empty label.
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    SCOPED_TRACE(label);
    auto request = parse_arguments(c.args);
    EXPECT_EQ(request.reconnect, c.reconnect);
    EXPECT_EQ(request.force, c.force);
    EXPECT_EQ(request.port, c.port);
  }
}

TEST(LockFile, ParseRules) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> expected;  // pid, port
  };
  // The two fields fail differently. A missing, zero, oversized or quoted port falls back to 19847
  // and the record stands, but a pid that is not a positive whole number in range voids the whole
  // record, since without it there is no process to look for.
  const Case cases[] = {
      {R"({"pid": 4120, "port": 19850})", std::make_pair(4120, 19850)},
      {R"({"pid": 4120})", std::make_pair(4120, 19847)},
      {R"({"port": 19850, "pid": 4120})", std::make_pair(4120, 19850)},
      {R"({"pid": 4120, "port": 99999999999})", std::make_pair(4120, 19847)},
      {R"({"pid": 4120, "port": 0})", std::make_pair(4120, 19847)},
      {R"({"pid": 4120, "port": "19850"})", std::make_pair(4120, 19847)},
      {R"({"pid": 0, "port": 19850})", std::nullopt},
      {R"({"pid": -5})", std::nullopt},
      {R"({"pid": 99999999999999})", std::nullopt},
      {R"({"pid": 12.5})", std::nullopt},
      {R"({"pid": "4120"})", std::nullopt},
      {R"([4120, 19850])", std::nullopt},
      {"", std::nullopt},
      {"pid=4120", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto rec = launcher::parse_lock_file(c.text);
    // Fatal on purpose: past this line the record and the expected pair are either both present or
    // both absent, so the dereferences below are valid.
    ASSERT_EQ(rec.has_value(), c.expected.has_value());
    if (rec) {
      EXPECT_EQ(rec->pid, c.expected->first);
      EXPECT_EQ(rec->port, c.expected->second);
    }
  }
}

TEST(LockFile, OnlyAQuillmarkExecutableCountsAsHost) {
  EXPECT_FALSE(launcher::is_quillmark_host(1));
  // The test program itself is alive but is no host, so being a running process is not enough.
  EXPECT_FALSE(launcher::is_quillmark_host(platform::current_pid()));
  EXPECT_FALSE(launcher::is_quillmark_host(0));

  TempDir dir;
  // A live process with a foreign executable, as when a pid from an old lock file has been given
  // to another program.
  ChildProcess sleeper({"/bin/sleep", "30"}, {}, dir.path() / "out");
  EXPECT_FALSE(launcher::is_quillmark_host(sleeper.pid()));

  // A record naming it is stale: deleted, no recorded host.
  const fs::path lock = dir.path() / "quillmark.pid";
  launcher::write_lock_file(lock, sleeper.pid(), 19850);
  // Pins the exact bytes written, including key order and spacing, and not just that the text
  // parses again.
  EXPECT_EQ(platform::read_file(lock), R"({"pid": )" + std::to_string(sleeper.pid()) + R"(, "port": 19850})");
  // Reading has a side effect: a record whose pid is no host is removed from disk, as the next
  // line checks.
  EXPECT_FALSE(launcher::read_recorded_host(lock));
  EXPECT_FALSE(fs::exists(lock));
  // Only the record goes; the unrelated process it named must be left running.
  EXPECT_TRUE(sleeper.running());

  // The host executable itself, wherever it lies, counts.
  HostWorld world;
  const int port = free_port();
  // Passing the port makes the expected record known in advance.
  auto host = world.start({"quillmark://reconnect?port=" + std::to_string(port)});
  ASSERT_TRUE(wait_serving(port));
  EXPECT_TRUE(launcher::is_quillmark_host(host->pid()));
  auto rec = launcher::read_recorded_host(world.lock_file());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->pid, host->pid());
  EXPECT_EQ(rec->port, port);
}

TEST(InstanceLock, SecondHolderSeesTheFirstAndTakesOverWhenItEnds) {
  TempDir dir;
  const fs::path path = dir.path() / "sub" / "instance.lock";
  auto first = std::make_unique<platform::InstanceLock>(path);
  EXPECT_TRUE(first->held());
  EXPECT_FALSE(first->held_elsewhere());

  platform::InstanceLock second(path);
  EXPECT_TRUE(second.held_elsewhere());
  EXPECT_FALSE(second.held());
  second.take_when_free();
  // A moment for a wrong take to show; its thread waits for the lock from the start.
  sleep_for_seconds(0.05);
  EXPECT_FALSE(second.held());
  first.reset();
  EXPECT_TRUE(eventually([&] { return second.held(); }));

  // A folder that cannot hold the file: no lock, and no other instance either.
  platform::write_file_atomic(dir.path() / "file", "x");
  platform::InstanceLock nowhere(dir.path() / "file" / "instance.lock");
  EXPECT_FALSE(nowhere.held());
  EXPECT_FALSE(nowhere.held_elsewhere());
}

TEST(PortSearch, SkipsTakenPortsAndFallsBackToThePreferredOne) {
  const int port = free_port(2);
  ASSERT_GT(port, 0);
  EXPECT_EQ(launcher::choose_port(port), port);
  PortHolder taken(port);
  ASSERT_EQ(taken.port(), port);
  EXPECT_FALSE(platform::loopback_port_is_free(port));
  EXPECT_EQ(launcher::choose_port(port), port + 1);
  EXPECT_FALSE(platform::loopback_port_is_free(0));
  EXPECT_FALSE(platform::loopback_port_is_free(70000));
  // Nothing answers there: the liveness probe says so.
  EXPECT_FALSE(launcher::host_answers(port + 1));
}

TEST(PortSearch, ProbeGivesUpOnAHungHostWithinItsTimeOut) {
  // A listener that accepts but does not answer until the test lets it, like a host whose
  // workers are all stuck.
  std::mutex mutex;
  std::condition_variable changed;
  bool let_answer = false;
  httplib::Server hung;
  hung.Post("/heartbeat", [&](const httplib::Request&, httplib::Response&) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, PATIENCE, [&] { return let_answer; });
  });
  const int port = hung.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { hung.listen_after_bind(); });
  ASSERT_TRUE(eventually([&] { return hung.is_running(); }));
  // The answer never comes while the probe waits: it ends by its own time-out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(launcher::host_answers(port));
  const double waited = seconds_since(start);
  EXPECT_GE(waited, launcher::PROBE_TIMEOUT);
  EXPECT_LT(waited, static_cast<double>(PATIENCE.count()) / 2);
  {
    std::lock_guard<std::mutex> lock(mutex);
    let_answer = true;
  }
  changed.notify_all();
  hung.stop();
  serve.join();
}

TEST(TrayIcon, GreenRoundedSquareWithWhiteTextOnTransparency) {
  const std::string png = launcher::make_tray_icon_png();
  ASSERT_FALSE(png.empty());
  int w = 0, h = 0, channels = 0;
  // The last argument forces four bytes per pixel whatever the file holds, and the indexing in the
  // lambda below relies on that.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                static_cast<int>(png.size()), &w, &h, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 64);
  auto at = [&](int x, int y) {
    // Rows follow one another, four bytes per pixel: (32, 8) starts at 4 * (8 * 64 + 32) = 2176.
    const unsigned char* p = pixels + 4 * (y * w + x);
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(at(5, 5)[3], 0);  // outside the rounded corner
  EXPECT_EQ(at(32, 8), (std::vector<int>{46, 125, 0, 255}));
  EXPECT_EQ(at(8, 32), (std::vector<int>{46, 125, 0, 255}));
  EXPECT_EQ(at(62, 32)[3], 0);
  int white = 0;
  // Looks for pure opaque white in a 20 by 14 window in the middle, 280 pixels. More than 20 of
  // them show that text was drawn without fixing its exact shape.
  for (int y = 20; y < 34; ++y) {
    for (int x = 24; x < 44; ++x) white += at(x, y) == std::vector<int>{255, 255, 255, 255};
  }
  EXPECT_GT(white, 20);
  stbi_image_free(pixels);
}

TEST(Tray, LibraryLoadsWithEveryFunctionAndNoDisplayMeansNoTray) {
  EXPECT_TRUE(platform::tray_library_available());
  ScopedEnv no_x("DISPLAY", "");
  ScopedEnv no_wayland("WAYLAND_DISPLAY", "");
  platform::TrayIcon icon;
  // With neither display variable set to anything, the call has to return false instead of
  // entering an event loop, or the test would hang.
  EXPECT_FALSE(platform::run_tray(icon));
}

}  // namespace
}  // namespace quillmark::testing
