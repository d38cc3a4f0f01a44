// Starting other programs. Always with an argument vector, never through a shell, and
// always bounded in time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmark::platform {

struct ProcessResult {
  bool started = false;    // false: the program could not be started (see error)
  bool timed_out = false;  // true: it was killed when the time ran out
  int exit_code = -1;      // the exit status, or -1 when it did not exit normally
  std::string out;         // everything it wrote to standard output
  std::string err;         // everything it wrote to standard error
  std::string error;       // why it could not be started
};

// Runs argv[0] (looked up on PATH when it has no slash) with the given arguments, waits
// at most `timeout`, and collects its output. On time-out the program and everything it
// started in its process group are killed and reaped, so nothing is left behind.
// Thread-safe.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Starts a program that outlives this call and is not waited for: a new session, standard
// streams on /dev/null, no inherited descriptors, working folder `cwd` (unchanged when
// empty). Throws std::runtime_error naming the program when it cannot be started.
void spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// What a relaunch or an update does to the machine's processes, as platform::Env gives it:
// a test that must not start a program or end itself records the calls instead.
class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // As spawn_detached.
  virtual void start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) = 0;
  // Ends this process with code 0 once `delay` has passed, from a thread of its own, at
  // once and without clean-up (exit_now); the caller goes on at once.
  virtual void end_this_process_after(std::chrono::milliseconds delay) = 0;
};

// The real one: spawn_detached and exit_now.
std::unique_ptr<ProcessStarter> make_system_process_starter();

// Marks a descriptor close-on-exec, so that no program this process starts inherits it
// (the HTTP server's listening socket). Throws std::runtime_error when it cannot.
void set_close_on_exec(int fd);

// Whether a process with this id exists (it may belong to another user).
bool process_exists(int pid);

// The executable a running process was started from, or empty when it cannot be read.
std::filesystem::path process_executable(int pid);

// Whether the process has `file` open (one of its /proc/PID/fd links names it); false when
// its descriptors cannot be read (another user's process).
bool process_holds_file(int pid, const std::filesystem::path& file);

// Ends a process at once (SIGKILL). Throws std::runtime_error when it cannot be signalled
// (it is gone already, or belongs to another user).
void kill_process(int pid);

// This process's id.
int current_pid();

}  // namespace quillmark::platform
