// When the host ends by itself: the watchdog's rule at given moments, and the real
// process ending after goodbyes, orphaned, or on /shutdown.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "launcher/lifetime.h"
#include "platform/env.h"
#include "platform/files.h"
#include "tests/support/host_world.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/test_holds.h"

namespace quillmark::testing {
namespace {

using launcher::HostLifetime;
using Verdict = launcher::HostLifetime::Verdict;

TEST(Lifetime, WatchdogVerdictAtGivenMoments) {
  HostLifetime life(launcher::LifetimeTimes{});  // the real times
  const double t0 = 1000;
  struct Case {
    const char* label;
    double last_heartbeat;
    double deadline;
    double now;
    Verdict expected;
  };
  const double none = HostLifetime::NO_DEADLINE;
  const Case cases[] = {
      {"fresh host", t0, none, t0 + 2, Verdict::keep_running},
      {"goodbye pending, before the deadline", t0, t0 + 8, t0 + 7.9, Verdict::keep_running},
      {"goodbye deadline reached", t0, t0 + 8, t0 + 8, Verdict::browser_closed},
      {"missed heartbeats alone", t0, none, t0 + 14400, Verdict::keep_running},
      {"four hours without a heartbeat", t0, none, t0 + 14400.5, Verdict::orphaned},
      {"goodbye wins over orphaned", t0, t0 + 1, t0 + 20000, Verdict::browser_closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    life._last_heartbeat = c.last_heartbeat;
    life._shutdown_deadline = c.deadline;
    EXPECT_EQ(life.check(c.now), c.expected);
  }
}

TEST(Lifetime, HeartbeatCancelsGoodbyeAndLaterGoodbyeMovesTheDeadline) {
  HostLifetime life(launcher::LifetimeTimes{});
  life.goodbye();
  const double first = life._shutdown_deadline;
  EXPECT_NEAR(first, HostLifetime::now_seconds() + 8, 0.5);
  life.heartbeat();
  EXPECT_EQ(life._shutdown_deadline, HostLifetime::NO_DEADLINE);
  sleep_for_seconds(0.05);
  life.goodbye();
  EXPECT_GT(life._shutdown_deadline.load(), first);
}

TEST(Lifetime, TestAidReplacesOnlyTheTimesItNames) {
  ScopedEnv aid("QUILLMARK_TEST_LIFETIME", "first_wait=0.5,grace=1.5,bogus=3,orphan=-2,poll=x");
  auto times = launcher::LifetimeTimes::from_environment();
  EXPECT_EQ(times.first_wait, 0.5);
  EXPECT_EQ(times.goodbye_grace, 1.5);
  EXPECT_EQ(times.poll_interval, 2);
  EXPECT_EQ(times.orphan_timeout, 14400);
}

// The real times (only the first wait shortened): a goodbye that a heartbeat cancels
// 5 s later does not end the host; a second goodbye ends it 8 to 10 s later.
TEST(LifetimeProcess, GoodbyeEndsTheHostEightToTenSecondsLaterUnlessAHeartbeatCancelsIt) {
  HostWorld world;
  world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=0";
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  const std::string secret = page_secret(port);
  ASSERT_FALSE(secret.empty());

  auto [status, body] = post_with_secret(port, "/goodbye", secret);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body, json::parse(R"({"ok": true, "kept_alive": false})"));
  sleep_for_seconds(5);
  ASSERT_EQ(heartbeat(port), 200);
  sleep_for_seconds(1);
  auto second_goodbye = std::chrono::steady_clock::now();
  ASSERT_EQ(post_with_secret(port, "/goodbye", secret).first, 200);

  // The cancelled goodbye would have ended the host by now.
  sleep_for_seconds(7.5);
  EXPECT_TRUE(host->running()) << world.output();
  EXPECT_EQ(host->wait_exit(4), 0);
  const double ended_after = seconds_since(second_goodbye);
  EXPECT_GE(ended_after, 8.0);
  EXPECT_LE(ended_after, 10.8);
  EXPECT_NE(world.output().find("[heartbeat] browser closed — shutting down\n"), std::string::npos);
  // Ending from within leaves the lock file for the next start to find stale.
  EXPECT_TRUE(fs::exists(world.lock_file()));
}

TEST(LifetimeProcess, GoodbyeAsTheClosingPageSendsIt) {
  // navigator.sendBeacon cannot set headers: the secret comes as the form field _token.
  HostWorld world;
  world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=0,poll=0.05,grace=0.3";
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  httplib::Client client("127.0.0.1", port);
  httplib::MultipartFormDataItems form = {{"_token", page_secret(port), "", ""}};
  auto res = client.Post("/goodbye", form);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(host->wait_exit(5), 0);
}

TEST(LifetimeProcess, StopSignalsDeleteTheLockFileAndEndWithZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    HostWorld world;
    auto [host, port] = start_serving(world);
    ASSERT_TRUE(host) << world.output();
    ASSERT_TRUE(fs::exists(world.lock_file()));
    ::kill(host->pid(), sig);
    EXPECT_EQ(host->wait_exit(5), 0);
    EXPECT_FALSE(fs::exists(world.lock_file()));
  }
}

// Fields of /proc/<pid>/stat: the command name, then state, parent and process group.
struct ProcStat {
  pid_t pid = 0;
  std::string name;
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

std::vector<ProcStat> running_processes() {
  std::vector<ProcStat> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = platform::read_file(it->path() / "stat").value_or("");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcStat p{static_cast<pid_t>(std::stol(pid)), stat.substr(open + 1, close - open - 1)};
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &p.state, &p.parent, &p.group) == 3) {
      out.push_back(p);
    }
  }
  return out;
}

// Whether any process of the group still runs (a zombie waiting for its reaper does not).
bool group_runs(pid_t group) {
  for (const ProcStat& p : running_processes()) {
    if (p.group == group && p.state != 'Z') return true;
  }
  return false;
}

// Left alone, an office whose host is gone goes on with its work, and then waits for a
// client that never comes, until the next host to start ends it.
TEST(LifetimeProcess, AStopSignalDuringAConversionEndsTheOffice) {
  if (!platform::system_env().office().installed()) GTEST_SKIP() << "LibreOffice is not installed";
  TestHolds holds;  // the host inherits the folder
  HostWorld world;
  auto [host, serving_port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  holds.hold("office.export");
  const int port = serving_port;  // a structured binding cannot be captured under clang 14
  const std::string secret = page_secret(port);
  std::thread upload([port, secret] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    client.Post("/upload", {{"X-Quillmark-Token", secret}},
                httplib::MultipartFormDataItems{{"files", make_docx({"Minutes"}), "Minutes.docx", ""}});
  });
  ASSERT_TRUE(holds.wait_reached("office.export")) << world.output();
  pid_t office_group = 0;
  for (const ProcStat& p : running_processes()) {
    if (p.parent == host->pid() && p.name == "soffice.bin") office_group = p.group;
  }
  ASSERT_GT(office_group, 0) << "the office runs, with the document open";
  ASSERT_NE(office_group, ::getpgrp());

  ::kill(host->pid(), SIGTERM);
  EXPECT_EQ(host->wait_exit(10), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (group_runs(office_group) && std::chrono::steady_clock::now() < deadline) sleep_for_seconds(0.02);
  EXPECT_FALSE(group_runs(office_group)) << "the office outlived its host";
  ::kill(-office_group, SIGKILL);  // whatever a failure left behind
  upload.join();
}

TEST(LifetimeProcess, KeepHostAliveIgnoresGoodbye) {
  HostWorld world;
  world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=0,poll=0.05,grace=0.2";
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  const std::string secret = page_secret(port);
  auto prefs = post_with_secret(port, "/host-prefs", secret, {{"keep_host_alive", 1}});
  ASSERT_EQ(prefs.first, 200);
  EXPECT_EQ(prefs.second["keep_host_alive"], true);

  auto [status, body] = post_with_secret(port, "/goodbye", secret);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, json::parse(R"({"ok": true, "kept_alive": true})"));
  sleep_for_seconds(0.8);
  EXPECT_TRUE(host->running());
  EXPECT_NE(world.output().find("[heartbeat] goodbye ignored — keep_host_alive\n"), std::string::npos);
}

TEST(LifetimeProcess, GoodbyeNeedsTheSecretAndHeartbeatDoesNot) {
  HostWorld world;
  world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=0,poll=0.05,grace=0.2";
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  EXPECT_EQ(post_with_secret(port, "/goodbye", "not-the-secret").first, 403);
  EXPECT_EQ(post_with_secret(port, "/shutdown", "").first, 403);
  json body;
  EXPECT_EQ(heartbeat(port, &body), 200);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["build"]["version"], "1.98.28");
  sleep_for_seconds(0.5);
  EXPECT_TRUE(host->running());
}

TEST(LifetimeProcess, OrphanedHostEndsAndHeartbeatsKeepItAlive) {
  HostWorld world;
  world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=0,poll=0.05,orphan=1.0";
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  for (int i = 0; i < 8; ++i) {
    sleep_for_seconds(0.25);
    ASSERT_EQ(heartbeat(port), 200) << "beat " << i;
  }
  auto last = std::chrono::steady_clock::now();
  EXPECT_EQ(host->wait_exit(5), 0);
  EXPECT_GE(seconds_since(last), 0.9);
  EXPECT_NE(world.output().find("[heartbeat] orphaned process — shutting down\n"), std::string::npos);
}

TEST(LifetimeProcess, ShutdownAnswersFirstThenEndsAndTheNextStartFindsTheLockFileStale) {
  HostWorld world;
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  const std::string secret = page_secret(port);
  auto asked = std::chrono::steady_clock::now();
  auto [status, body] = post_with_secret(port, "/shutdown", secret);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, json::parse(R"({"ok": true})"));
  EXPECT_EQ(host->wait_exit(5), 0);
  EXPECT_GE(seconds_since(asked), 0.25);
  ASSERT_EQ(world.lock_record()->pid, host->pid());

  auto next = world.start({"quillmark://reconnect?port=" + std::to_string(port)});
  EXPECT_EQ(world.wait_recorded_port(next->pid()), port);
  EXPECT_TRUE(wait_serving(port));
}

}  // namespace
}  // namespace quillmark::testing
