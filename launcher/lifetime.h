// When the host ends by itself: a few seconds after the last browser tab says goodbye
// (unless the user keeps it alive), after four hours without any heartbeat, or at once
// on /shutdown. Missed heartbeats alone never end it: browsers slow the timers of idle
// tabs down.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "platform/files.h"

#include "service/service.h"

namespace quillmark::launcher {

// The watchdog's idle time after start, and the time between its checks, in seconds.
inline constexpr double FIRST_WAIT = 30;
inline constexpr double POLL_INTERVAL = 2;
// From a goodbye to the end of the process; a heartbeat within it cancels the goodbye.
inline constexpr double _GOODBYE_GRACE = 8;
// The longest time without a heartbeat before the host counts as orphaned.
inline constexpr double _ORPHAN_TIMEOUT = 14400;
// From the answer of /shutdown to the end of the process.
inline constexpr double SHUTDOWN_DELAY = 0.3;

struct LifetimeTimes {
  double first_wait = FIRST_WAIT;
  double poll_interval = POLL_INTERVAL;
  double goodbye_grace = _GOODBYE_GRACE;
  double orphan_timeout = _ORPHAN_TIMEOUT;

  // The times above, except those that the test aid QUILLMARK_TEST_LIFETIME replaces
  // ("first_wait=0.2,poll=0.05,grace=0.5,orphan=2", seconds; unknown or bad entries
  // are ignored). Only the process-level tests set it.
  static LifetimeTimes from_environment();
};

// Whether the executable this host runs is still the file it was started from. A package
// removed or upgraded, or a build folder deleted, leaves a host running a program that no
// longer exists on disk; it must not go on answering from it.
class ProgramWatch {
 public:
  enum class State { same, removed, replaced };

  // Remembers which file `exe` names now.
  explicit ProgramWatch(std::filesystem::path exe);
  State check() const;
  const std::filesystem::path& exe() const { return exe_; }

 private:
  std::filesystem::path exe_;
  std::optional<platform::FileIdentity> started_from_;
};

class HostLifetime {
 public:
  enum class Verdict { keep_running, browser_closed, orphaned };

  explicit HostLifetime(LifetimeTimes times = LifetimeTimes::from_environment());

  // A tab is alive: cancels a pending goodbye.
  void heartbeat();
  // A tab closed: the host ends after the grace time unless a heartbeat comes first.
  // A later goodbye moves the deadline.
  void goodbye();

  // What the watchdog does at time `now` (seconds of now_seconds()).
  Verdict check(double now) const;

  // Starts the watchdog thread "heartbeat". It never keeps the process alive by itself
  // and ends the process (exit code 0, no clean-up) when check() says so. This object
  // must live for the rest of the process.
  void start_watchdog();

  // Also watch the program's executable, from the first check on: when it is removed the
  // host ends; when another file takes its place `replaced` runs (it hands over to the new
  // build) and the host ends. Called before start_watchdog.
  void watch_program(ProgramWatch watch, std::function<void()> replaced);

  // The clock of the lifetime: seconds that do not jump with changes of the wall clock
  // and do not run while the machine sleeps, so a laptop that wakes up after a night
  // does not count its open tabs as gone.
  static double now_seconds();

  const LifetimeTimes& times() const { return times_; }

  // Written by request threads without a lock, read by the watchdog: each is one atomic
  // value and the last writer wins.
  std::atomic<double> _last_heartbeat;
  std::atomic<double> _shutdown_deadline;  // NO_DEADLINE when no goodbye is pending

  static constexpr double NO_DEADLINE = std::numeric_limits<double>::infinity();

 private:
  // Ends the process when the program's executable is gone or replaced.
  void check_program() const;

  LifetimeTimes times_;
  std::optional<ProgramWatch> program_;
  std::function<void()> program_replaced_;
};

// The diagnostic lines (tag "heartbeat") the host writes when it ends or ignores a goodbye.
inline constexpr const char* HEARTBEAT_TAG = "heartbeat";
inline constexpr const char* BROWSER_CLOSED_LINE = "browser closed — shutting down";
inline constexpr const char* ORPHANED_LINE = "orphaned process — shutting down";
inline constexpr const char* GOODBYE_IGNORED_LINE = "goodbye ignored — keep_host_alive";
// A goodbye starts the grace; a beat from a page still open within it ends the grace.
inline constexpr const char* GOODBYE_HEARD_LINE =
    "goodbye — shutting down after the grace unless a page beats";
inline constexpr const char* GOODBYE_WITHDRAWN_LINE = "a page still beats — staying";
inline constexpr const char* PROGRAM_REMOVED_LINE = "the program's executable was removed — shutting down";
inline constexpr const char* PROGRAM_REPLACED_LINE =
    "the program's executable was replaced — handing over to the new build";

// /heartbeat (no secret: the launcher's liveness probe sends none), /goodbye and
// /shutdown. `lifetime` must outlive the service.
void register_lifetime_routes(service::Service& service, HostLifetime& lifetime);

}  // namespace quillmark::launcher
