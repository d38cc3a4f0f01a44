// When the host ends by itself: the watchdog's rule at given moments, and the real
// process ending after goodbyes, orphaned, or on /shutdown.
#include <gtest/gtest.h>

#include "launcher/lifetime.h"
#include "tests/support/host_world.h"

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

// A package removed or upgraded under a running host: the host must not go on answering
// from a program that is no longer on disk. The first wait is long, to show that the
// program is watched from the start.
TEST(LifetimeProcess, AHostWhoseProgramIsRemovedEndsAndOneWhoseProgramIsReplacedHandsOver) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    HostWorld world;
    world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=600,poll=0.05";
    const fs::path folder = world.root() / "opt" / "quillmark";
    make_build_folder(folder, "");
    const int port = free_port();
    auto host = world.start({"quillmark://reconnect?port=" + std::to_string(port)}, folder / "quillmark");
    ASSERT_TRUE(wait_serving(port)) << world.output();

    if (replaced) {
      // As dpkg and the update install do: the new file is renamed over the old name.
      fs::copy_file(folder / "quillmark", folder / "quillmark.new");
      fs::rename(folder / "quillmark.new", folder / "quillmark");
    } else {
      fs::remove_all(folder);
    }
    EXPECT_EQ(host->wait_exit(10), 0) << world.output();
    const std::string out = world.output();
    EXPECT_NE(out.find(replaced ? launcher::PROGRAM_REPLACED_LINE : launcher::PROGRAM_REMOVED_LINE),
              std::string::npos)
        << out;
    if (!replaced) {
      EXPECT_EQ(heartbeat(port), 0);
      continue;
    }
    // The new build took over the same address.
    std::optional<launcher::RecordedHost> next;
    for (auto start = std::chrono::steady_clock::now(); seconds_since(start) < 20; sleep_for_seconds(0.02)) {
      next = world.lock_record();
      if (next && next->pid != host->pid() && heartbeat(port) == 200) break;
    }
    ASSERT_TRUE(next && next->pid != host->pid()) << world.output();
    EXPECT_EQ(next->port, port);
    EXPECT_EQ(heartbeat(port), 200);
    ::kill(next->pid, SIGTERM);
  }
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
