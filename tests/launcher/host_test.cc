// The real executable, started as a user would start it: single instance, hand-over,
// reconnect, hostile lock files, the port search and a start-up that fails.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "launcher/lock_file.h"
#include "platform/process.h"

#include "tests/support/host_world.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/test_holds.h"

namespace quillmark::testing {
namespace {

std::string reconnect_url(int port, bool force) {
  return "quillmark://reconnect?port=" + std::to_string(port) + (force ? "&force=1" : "");
}

// Once a host has been seen past its start-up (held at "launcher.started"), an opener it
// had started has run; its line is in opened.txt within this time.
constexpr double OPENER_SETTLE = 0.5;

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

  const std::string address = "http://127.0.0.1:" + std::to_string(*port) + "/";
  EXPECT_NE(world.output().find("[quillmark] Quillmark serves " + address + " (pid " +
                                std::to_string(first->pid()) + ")"),
            std::string::npos)
      << world.output();

  auto second = world.start();
  EXPECT_EQ(second->wait_exit(HOST_PATIENCE), 0);
  opened = world.wait_opened(2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "http://localhost:" + std::to_string(*port));
  // The console of the second start says which host took the request.
  EXPECT_NE(world.output().find("handed over to the Quillmark host (pid " + std::to_string(first->pid()) +
                                ") at " + address),
            std::string::npos)
      << world.output();

  // Without the lock file the instance lock still decides; the address is the default one.
  fs::remove(world.lock_file());
  auto third = world.start();
  EXPECT_EQ(third->wait_exit(HOST_PATIENCE), 0);
  opened = world.wait_opened(3);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2], "http://localhost:19847");
  EXPECT_TRUE(first->running());
}

TEST(Host, ReconnectStartsWithoutBrowserKeepsAHealthyHostAndForceReplacesIt) {
  TestHolds holds;
  HostWorld world;
  const int port = free_port();
  ASSERT_GT(port, 0);

  auto first = world.start({reconnect_url(port, true)});
  ASSERT_EQ(world.wait_recorded_port(first->pid()), port);
  ASSERT_TRUE(wait_serving(port));

  // Against a healthy host, a reconnect without force leaves it alone and ends at once:
  // it never goes on to wait for the instance lock (held there, it would not end).
  holds.hold("launcher.takeover");
  auto polite = world.start({reconnect_url(port, false)});
  EXPECT_EQ(polite->wait_exit(HOST_PATIENCE), 0);
  EXPECT_EQ(holds.times_reached("launcher.takeover"), 0);
  holds.release("launcher.takeover");
  EXPECT_TRUE(first->running());
  EXPECT_EQ(world.lock_record()->pid, first->pid());

  // With force the running host is ended and the new one serves on the same port.
  holds.hold("launcher.started");
  auto forced = world.start({reconnect_url(port, true)});
  EXPECT_EQ(first->wait_exit(HOST_PATIENCE), -1);  // killed
  ASSERT_EQ(world.wait_recorded_port(forced->pid()), port);
  ASSERT_TRUE(wait_serving(port));
  EXPECT_TRUE(forced->running());

  // The replacement now holds the single instance: a plain start hands over to it.
  auto plain = world.start();
  EXPECT_EQ(plain->wait_exit(HOST_PATIENCE), 0);
  auto opened = world.wait_opened(1);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "http://localhost:" + std::to_string(port));
  // A reconnect never opens a browser of its own: the replacement is past the whole
  // start-up, and only the hand-over's address was opened.
  ASSERT_TRUE(holds.wait_reached("launcher.started"));
  sleep_for_seconds(OPENER_SETTLE);
  EXPECT_EQ(world.opened().size(), 1u);
}

TEST(Host, ReconnectWithNothingRunningOpensNoBrowser) {
  TestHolds holds;
  holds.hold("launcher.started");
  HostWorld world;
  const int port = free_port();
  auto host = world.start({"QUILLMARK://RECONNECT?PORT=" + std::to_string(port)});
  ASSERT_EQ(world.wait_recorded_port(host->pid()), port);
  ASSERT_TRUE(wait_serving(port));
  ASSERT_TRUE(holds.wait_reached("launcher.started")) << world.output();
  sleep_for_seconds(OPENER_SETTLE);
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
    gone.wait_exit(HOST_PATIENCE);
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
    gone.wait_exit(HOST_PATIENCE);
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
  const std::string out = world.output();
  EXPECT_NE(out.find("[quillmark] port " + std::to_string(port) + " is in use by another program; using " +
                     std::to_string(port + 1)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Quillmark serves http://127.0.0.1:" + std::to_string(port + 1) + "/"),
            std::string::npos)
      << out;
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
  ASSERT_EQ(host->wait_exit(HOST_PATIENCE), 1) << world.output();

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
  // The one without the lock ends, by the probe or past the takeover's wait.
  ASSERT_TRUE(eventually([&] { return !one->running() || !two->running(); })) << world.output();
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
  // Reading a FIFO that no one writes would wait for ever: a record means it was never read.
  auto host = world.start();
  auto port = world.wait_recorded_port(host->pid());
  ASSERT_TRUE(port) << world.output();
  EXPECT_TRUE(wait_serving(*port));
}

}  // namespace
}  // namespace quillmark::testing

namespace quillmark::testing {
namespace {

// A connection that sends the start of a head and then nothing.
int idle_connection(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string start = "GET /docs HTTP/1.1\r\nHo";
  (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
  return fd;
}

int lines_of(const fs::path& file) {
  std::ifstream in(file);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Four uploads of Word documents held at their conversion and forty idle connections: the
// long work takes two workers (the other two uploads wait without one), idle connections
// none, and the heartbeat is answered at once.
TEST(Host, TheHeartbeatAnswersWhileFourConversionsAndFortyIdleConnectionsWait) {
  HostWorld world;
  const fs::path holds = world.root() / "holds";
  fs::create_directories(holds);
  fs::permissions(holds, fs::perms::owner_all);
  world.env()["QUILLMARK_TEST_HOLD_DIR"] = holds.string();
  platform::write_file_atomic(holds / "office.convert", "\n");
  ServingHost host = start_serving(world);
  ASSERT_TRUE(host.process) << world.output();
  const std::string secret = page_secret(host.port);
  const std::string docx = make_docx({"Held words"});

  std::vector<std::future<int>> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(std::async(std::launch::async, [&, i] {
      httplib::Client client("127.0.0.1", host.port);
      client.set_read_timeout(300, 0);
      httplib::MultipartFormDataItems items = {
          {"files", docx, "paper" + std::to_string(i) + ".docx",
           "application/vnd.openxmlformats-officedocument.wordprocessingml.document"}};
      auto res = client.Post("/upload", {{"X-Quillmark-Token", secret}}, items);
      return res ? res->status : 0;
    }));
  }
  const auto reached = [&](int times) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (lines_of(holds / "office.convert.reached") < times) {
      if (std::chrono::steady_clock::now() > until) return false;
      sleep_for_seconds(0.02);
    }
    return true;
  };
  ASSERT_TRUE(reached(2)) << world.output();
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(idle_connection(host.port));
  for (int round = 0; round < 3; ++round) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(heartbeat(host.port), 200);
    EXPECT_LT(seconds_since(asked), 5.0) << round;
  }
  EXPECT_EQ(lines_of(holds / "office.convert.reached"), 2) << "only two long requests run at once";
  fs::remove(holds / "office.convert");
  for (auto& upload : uploads) EXPECT_EQ(upload.get(), 200);
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace quillmark::testing
