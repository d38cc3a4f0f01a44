/*
 * Ends the host process when its tabs are gone or its executable changes on disk. Requests store
 * two atomic times, the last heartbeat and the shutdown deadline; a detached watchdog thread
 * compares them with the clock at each poll and exits the process once a limit is passed. The same
 * thread checks the executable first. watch_program has to come before start_watchdog, because the
 * thread reads what it sets without a lock. The shutdown route bypasses the watchdog and exits
 * from a thread of its own.
 */
#include "launcher/lifetime.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "builds/build_info.h"
#include "builds/updates.h"
#include "platform/host_process.h"
#include "platform/paths.h"
#include "platform/test_hold.h"
#include "platform/text.h"
#include "service/state/config.h"

namespace quillmark::launcher {

namespace {

void sleep_seconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool keep_host_alive(const service::Service& service) {
  return service::keep_host_alive_in(service.config()._load_conf());
}

}  // namespace

LifetimeTimes LifetimeTimes::from_environment() {
  LifetimeTimes times;
  auto text = platform::env("QUILLMARK_TEST_LIFETIME");
  if (!text) return times;
  std::stringstream in(*text);
  std::string entry;
  while (std::getline(in, entry, ',')) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    double value = 0;
    try {
      size_t used = 0;
      value = std::stod(entry.substr(eq + 1), &used);
      // stod stops at the first character it cannot use, so the count must cover the whole text:
      // "grace=5s" uses 1 of 2 characters and is skipped. Writing the test as !(value >= 0)
      // rejects NaN as well as negatives.
      if (used != entry.size() - eq - 1 || !(value >= 0)) continue;
    } catch (const std::exception&) {
      continue;
    }
    // An unknown name matches none of these, and when a name is repeated the last valid entry
    // wins.
    if (name == "first_wait") times.first_wait = value;
    if (name == "poll") times.poll_interval = value;
    if (name == "grace") times.goodbye_grace = value;
    if (name == "orphan") times.orphan_timeout = value;
  }
  return times;
}

// exe_ is declared before started_from_, so it is already filled when the identity is read from
// it; the parameter has been moved from by then.
ProgramWatch::ProgramWatch(std::filesystem::path exe)
    : exe_(std::move(exe)), started_from_(platform::file_identity(exe_)) {}

ProgramWatch::State ProgramWatch::check() const {
  // Nothing to compare with (the executable could not be read at start): nothing to say.
  if (!started_from_) return State::same;
  const std::optional<platform::FileIdentity> now = platform::file_identity(exe_);
  if (!now) return State::removed;
  return *now == *started_from_ ? State::same : State::replaced;
}

void HostLifetime::watch_program(ProgramWatch watch, std::function<void()> replaced) {
  program_ = std::move(watch);
  program_replaced_ = std::move(replaced);
}

// Counting starts at construction, so a host that no page ever contacts still becomes orphaned.
HostLifetime::HostLifetime(LifetimeTimes times)
    : _last_heartbeat(now_seconds()), _shutdown_deadline(NO_DEADLINE), times_(times) {}

double HostLifetime::now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void HostLifetime::heartbeat() {
  _last_heartbeat = now_seconds();
  // The exchange reads and clears the deadline in one step, so of several simultaneous heartbeats
  // only one reports the withdrawal.
  if (_shutdown_deadline.exchange(NO_DEADLINE) != NO_DEADLINE) {
    platform::diagnostic(HEARTBEAT_TAG, GOODBYE_WITHDRAWN_LINE);
  }
}

void HostLifetime::goodbye() {
  _shutdown_deadline = now_seconds() + times_.goodbye_grace;
  platform::diagnostic(HEARTBEAT_TAG, GOODBYE_HEARD_LINE);
}

// Without a goodbye the deadline is infinity, which the clock never reaches. With the default
// times, a goodbye at 100 gives browser_closed from 108 on, and a last heartbeat at 100 gives
// orphaned only after 14500.
HostLifetime::Verdict HostLifetime::check(double now) const {
  if (now >= _shutdown_deadline.load()) return Verdict::browser_closed;
  if (now - _last_heartbeat.load() > times_.orphan_timeout) return Verdict::orphaned;
  return Verdict::keep_running;
}

void HostLifetime::check_program() const {
  if (!program_) return;
  switch (program_->check()) {
    case ProgramWatch::State::same: return;
    case ProgramWatch::State::removed:
      platform::diagnostic(HEARTBEAT_TAG, PROGRAM_REMOVED_LINE);
      // No break follows: this relies on exit_now not returning, or control would run on into the
      // replaced case.
      platform::exit_now(0);
    case ProgramWatch::State::replaced:
      platform::diagnostic(HEARTBEAT_TAG, PROGRAM_REPLACED_LINE);
      // A failed start is only reported, and the old host still ends; an exception leaving the
      // watchdog thread would terminate the process.
      try {
        if (program_replaced_) program_replaced_();
      } catch (const std::exception& e) {
        platform::diagnostic(HEARTBEAT_TAG, std::string("the new build could not be started: ") + e.what());
      }
      platform::exit_now(0);
  }
}

void HostLifetime::start_watchdog() {
  std::thread([this] {
    platform::name_this_thread("heartbeat");
    // The program on disk is checked from the start; the tabs only after the first wait,
    // which gives the browser time to open the page.
    const double tabs_from = now_seconds() + times_.first_wait;
    while (true) {
      sleep_seconds(times_.poll_interval);
      check_program();
      // With the default times, a goodbye 5 seconds after start is due at 13 but acted on only at
      // about 30.
      if (now_seconds() < tabs_from) continue;
      platform::test_hold_point("lifetime.check");
      switch (check(now_seconds())) {
        case Verdict::browser_closed:
          platform::diagnostic(HEARTBEAT_TAG, BROWSER_CLOSED_LINE);
          platform::exit_now(0);
        case Verdict::orphaned: platform::diagnostic(HEARTBEAT_TAG, ORPHANED_LINE); platform::exit_now(0);
        case Verdict::keep_running: platform::test_hold_point("lifetime.kept"); break;
      }
    }
  }).detach();  // detached: the process never waits for it
}

void register_lifetime_routes(service::Service& service, HostLifetime& lifetime) {
  service.post_without_secret(
      "/heartbeat", [&service, &lifetime](const httplib::Request&, httplib::Response& res) {
        lifetime.heartbeat();
        const bool registered = builds::_protocol_registered(service.env().url_handlers());
        service::send_json(
            res, {{"ok", true}, {"build", builds::_build_info(keep_host_alive(service), registered)}});
      });

  service.post("/goodbye", [&service, &lifetime](const httplib::Request&, httplib::Response& res) {
    // A kept-alive host records no deadline, but the orphan time-out still applies, since check()
    // does not look at this setting.
    if (keep_host_alive(service)) {
      platform::diagnostic(HEARTBEAT_TAG, GOODBYE_IGNORED_LINE);
      service::send_json(res, {{"ok", true}, {"kept_alive", true}});
      return;
    }
    lifetime.goodbye();
    service::send_json(res, {{"ok", true}, {"kept_alive", false}});
  });

  service.post("/shutdown", [](const httplib::Request&, httplib::Response& res) {
    // The answer goes out first; the process ends from a short-lived thread.
    std::thread([] {
      // The delay starts before the answer below is sent, so it has to cover the sending too.
      sleep_seconds(SHUTDOWN_DELAY);
      platform::exit_now(0);
    }).detach();
    service::send_json(res, {{"ok", true}});
  });
}

}  // namespace quillmark::launcher
