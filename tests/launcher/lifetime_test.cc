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

// The watchdog of a host started under `holds`, stepped by the test: it stops before each
// check ("lifetime.check") and after each check that keeps the host ("lifetime.kept").
class SteppedWatchdog {
 public:
  // Holds it before its next check; call before the host starts or while it runs freely.
  explicit SteppedWatchdog(TestHolds& holds) : holds_(holds) { holds_.hold("lifetime.check"); }

  // Waits until the watchdog of `host` stands before a check; false when the host ended.
  bool stopped(ChildProcess& host) { return reached("lifetime.check", ++checks_, host); }

  // Lets one check run, at a moment after this call, and waits until that check kept the
  // host running and the watchdog stands before the next one; false when the host ended.
  bool one_check_keeps(ChildProcess& host) {
    holds_.hold("lifetime.kept");
    holds_.release("lifetime.check");
    if (!reached("lifetime.kept", ++kept_, host)) return false;
    holds_.hold("lifetime.check");
    holds_.release("lifetime.kept");
    return stopped(host);
  }

  // Lets the watchdog run on its own.
  void run_freely() { holds_.release("lifetime.check"); }

 private:
  bool reached(const std::string& point, int times, ChildProcess& host) {
    eventually([&] { return holds_.times_reached(point) >= times || !host.running(); });
    return holds_.times_reached(point) >= times;
  }

  TestHolds& holds_;
  int checks_ = 0;
  int kept_ = 0;
};

// Waits until the lifetime's clock (which a test process shares) has passed `moment`.
void wait_past(double moment) {
  while (HostLifetime::now_seconds() <= moment) sleep_for_seconds(0.01);
}

// Checks when a host process ends by itself, on two levels. The in-process tests put moments
// straight into a HostLifetime, or parse its times from the environment, and look at the resulting
// verdicts and fields. The process tests start a real host through HostWorld, talk to it over HTTP
// or by signal, and then judge its exit code, its output and the lock file it leaves. Where
// shorter times are wanted, QUILLMARK_TEST_LIFETIME goes into the world's environment before
// start_serving, because the host is started there.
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
  // The two limits differ at their edge. A goodbye deadline counts as soon as it is reached (t0 +
  // 8 at a deadline of t0 + 8), while the orphan rule needs more than 14400 s: exactly t0 + 14400
  // still keeps running and t0 + 14400.5 does not.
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
    // One object serves all rows, so both fields are set in each round; otherwise a deadline left
    // by the row before would decide the verdict.
    life._last_heartbeat = c.last_heartbeat;
    life._shutdown_deadline = c.deadline;
    EXPECT_EQ(life.check(c.now), c.expected);
  }
}

TEST(Lifetime, HeartbeatCancelsGoodbyeAndLaterGoodbyeMovesTheDeadline) {
  HostLifetime life(launcher::LifetimeTimes{});
  const double before = HostLifetime::now_seconds();
  life.goodbye();
  const double after = HostLifetime::now_seconds();
  const double first = life._shutdown_deadline;
  EXPECT_GE(first, before + 8);
  EXPECT_LE(first, after + 8);
  life.heartbeat();
  EXPECT_EQ(life._shutdown_deadline, HostLifetime::NO_DEADLINE);
  wait_past(after);
  life.goodbye();
  EXPECT_GT(life._shutdown_deadline.load(), first);
}

TEST(Lifetime, TestAidReplacesOnlyTheTimesItNames) {
  // One string mixes accepted and refused entries: the unknown name bogus changes nothing, and the
  // negative orphan and the non-numeric poll leave their defaults of 14400 and 2 in place.
  ScopedEnv aid("QUILLMARK_TEST_LIFETIME", "first_wait=0.5,grace=1.5,bogus=3,orphan=-2,poll=x");
  auto times = launcher::LifetimeTimes::from_environment();
  EXPECT_EQ(times.first_wait, 0.5);
  EXPECT_EQ(times.goodbye_grace, 1.5);
  EXPECT_EQ(times.poll_interval, 2);
  EXPECT_EQ(times.orphan_timeout, 14400);
}

// A goodbye that a heartbeat cancels does not end the host, even past its grace; a second
// goodbye ends it once the grace has passed. The watchdog is stepped, so a slow machine
// cannot let the grace run out between the test's requests.
TEST(LifetimeProcess, GoodbyeEndsTheHostAfterTheGraceUnlessAHeartbeatCancelsIt) {
  constexpr double GRACE = 1.0;
  TestHolds holds;
  SteppedWatchdog watchdog(holds);
  HostWorld world;
  world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=0,poll=0.05,grace=" + std::to_string(GRACE);
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  const std::string secret = page_secret(port);
  ASSERT_FALSE(secret.empty());
  ASSERT_TRUE(watchdog.stopped(*host)) << world.output();

  auto [status, body] = post_with_secret(port, "/goodbye", secret);
  const double first_goodbye_answered = HostLifetime::now_seconds();
  ASSERT_EQ(status, 200);
  EXPECT_EQ(body, json::parse(R"({"ok": true, "kept_alive": false})"));
  EXPECT_TRUE(world.wait_output("[heartbeat] goodbye — shutting down after the grace unless a page beats\n"));
  ASSERT_EQ(heartbeat(port), 200);
  EXPECT_TRUE(world.wait_output("[heartbeat] a page still beats — staying\n"));

  // A check after the cancelled goodbye's grace would have ended the host; it keeps it.
  wait_past(first_goodbye_answered + GRACE);
  ASSERT_TRUE(watchdog.one_check_keeps(*host)) << world.output();
  EXPECT_TRUE(host->running()) << world.output();

  const double second_goodbye = HostLifetime::now_seconds();
  ASSERT_EQ(post_with_secret(port, "/goodbye", secret).first, 200);
  watchdog.run_freely();
  EXPECT_EQ(host->wait_exit(HOST_PATIENCE), 0);
  EXPECT_GE(HostLifetime::now_seconds() - second_goodbye, GRACE);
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
  EXPECT_EQ(host->wait_exit(HOST_PATIENCE), 0);
}

TEST(LifetimeProcess, StopSignalsDeleteTheLockFileAndEndWithZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    HostWorld world;
    auto [host, port] = start_serving(world);
    ASSERT_TRUE(host) << world.output();
    ASSERT_TRUE(fs::exists(world.lock_file()));
    ::kill(host->pid(), sig);
    EXPECT_EQ(host->wait_exit(HOST_PATIENCE), 0);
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
  // The office may run inside a sandbox the host started, so it is found among the host's
  // descendants.
  pid_t office_group = 0;
  const std::vector<ProcStat> processes = running_processes();
  std::map<pid_t, pid_t> parent_of;
  for (const ProcStat& p : processes) parent_of[p.pid] = p.parent;
  const auto descends_from_host = [&](pid_t pid) {
    for (int up = 0; up < 16 && pid > 1; ++up) {
      pid = parent_of.count(pid) ? parent_of[pid] : 0;
      if (pid == host->pid()) return true;
    }
    return false;
  };
  for (const ProcStat& p : processes) {
    if (p.name == "soffice.bin" && descends_from_host(p.pid)) office_group = p.group;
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
  TestHolds holds;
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
  // A check after the grace would have ended the host, had the goodbye been heard.
  wait_past(HostLifetime::now_seconds() + 0.2);
  SteppedWatchdog watchdog(holds);
  ASSERT_TRUE(watchdog.stopped(*host)) << world.output();
  EXPECT_TRUE(watchdog.one_check_keeps(*host)) << world.output();
  EXPECT_TRUE(host->running());
  EXPECT_NE(world.output().find("[heartbeat] goodbye ignored — keep_host_alive\n"), std::string::npos);
}

TEST(LifetimeProcess, GoodbyeNeedsTheSecretAndHeartbeatDoesNot) {
  TestHolds holds;
  HostWorld world;
  world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=0,poll=0.05,grace=0.2";
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  EXPECT_EQ(post_with_secret(port, "/goodbye", "not-the-secret").first, 403);
  EXPECT_EQ(post_with_secret(port, "/shutdown", "").first, 403);
  // Past the grace a goodbye would start and the delay of a shutdown, and with no beat
  // in between to cancel a goodbye, a check of the watchdog keeps the host.
  wait_past(HostLifetime::now_seconds() + std::max(0.2, launcher::SHUTDOWN_DELAY));
  SteppedWatchdog watchdog(holds);
  ASSERT_TRUE(watchdog.stopped(*host)) << world.output();
  EXPECT_TRUE(watchdog.one_check_keeps(*host)) << world.output();
  EXPECT_TRUE(host->running());
  json body;
  EXPECT_EQ(heartbeat(port, &body), 200);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["build"]["version"], "1.98.28");
}

TEST(LifetimeProcess, OrphanedHostEndsAndHeartbeatsKeepItAlive) {
  constexpr double ORPHAN = 2.0;
  TestHolds holds;
  SteppedWatchdog watchdog(holds);
  HostWorld world;
  world.env()["QUILLMARK_TEST_LIFETIME"] = "first_wait=0,poll=0.05,orphan=" + std::to_string(ORPHAN);
  auto [host, port] = start_serving(world);
  ASSERT_TRUE(host) << world.output();
  const double serving = HostLifetime::now_seconds();
  ASSERT_TRUE(watchdog.stopped(*host)) << world.output();

  // Past the orphan time since the host started, a beat just before the check keeps it.
  wait_past(serving + ORPHAN);
  ASSERT_EQ(heartbeat(port), 200);
  ASSERT_TRUE(watchdog.one_check_keeps(*host)) << world.output();

  // Without beats it ends once the orphan time has passed since the last one.
  const double last = HostLifetime::now_seconds();
  ASSERT_EQ(heartbeat(port), 200);
  watchdog.run_freely();
  EXPECT_EQ(host->wait_exit(HOST_PATIENCE), 0);
  EXPECT_GE(HostLifetime::now_seconds() - last, ORPHAN);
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
  EXPECT_EQ(host->wait_exit(HOST_PATIENCE), 0);
  EXPECT_GE(seconds_since(asked), launcher::SHUTDOWN_DELAY);
  ASSERT_EQ(world.lock_record()->pid, host->pid());

  auto next = world.start({"quillmark://reconnect?port=" + std::to_string(port)});
  EXPECT_EQ(world.wait_recorded_port(next->pid()), port);
  EXPECT_TRUE(wait_serving(port));
}

}  // namespace
}  // namespace quillmark::testing
