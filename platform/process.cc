/*
 * Runs, inspects and ends other processes through POSIX calls and /proc. run_process spawns a
 * child with both outputs on pipes, polls them until both close or the deadline passes, then reaps
 * the child and fills in a ProcessResult. spawn_detached puts the streams on /dev/null instead and
 * leaves the reaping to a thread. Both prepare the child with SpawnSetup and to_c_argv, but
 * run_process reports a failed start in its result while spawn_detached throws.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/host_process.h"
#include "platform/spawn.h"

extern char** environ;

namespace quillmark::platform {

namespace {

// The pointers borrow from argv, which must stay alive and unchanged until the spawn call returns;
// the closing null marks the end of the list.
std::vector<char*> to_c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    // The -1 keeps the destructor from closing this number again after an early close, when it may
    // already belong to another descriptor.
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  ProcessResult result;
  if (argv.empty()) {
    result.error = "no program given";
    return result;
  }
  Pipe out, err;
  if (!out.open() || !err.open()) {
    result.error = std::strerror(errno);
    return result;
  }

  // Its own process group, so a time-out can end everything it started; nothing but its
  // streams, so a dialog left open cannot keep a client's connection (or the port) alive.
  SpawnSetup setup(SpawnSetup::Detach::own_group);
  setup.open(0, "/dev/null", O_RDONLY);
  setup.dup(out.fd[1], 1);
  setup.dup(err.fd[1], 2);
  auto c_argv = to_c_argv(argv);
  pid_t pid = -1;
  const int rc = setup.spawn(pid, c_argv[0], c_argv.data(), environ, true);
  // The parent's write ends must go before the reading starts: while one is open, its pipe never
  // reports end of file and the loop below would run to the deadline.
  out.close_end(1);
  err.close_end(1);
  if (rc != 0) {
    result.error = std::string(argv[0]) + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;

  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char buf[8192];
  while (open_streams > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // Waits at most a second per round: with 2500 ms left it polls for up to 1000, then the
    // deadline is checked again.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll ignores negative descriptors, so a finished stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  // The negative id addresses the whole process group, which the child leads because it was
  // spawned with own_group.
  if (result.timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);  // anything of its group still alive
  } else if (WIFEXITED(status)) {
    // A child ended by a signal does not get here and keeps the default exit_code of -1.
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

void set_close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    throw std::runtime_error("cannot mark descriptor " + std::to_string(fd) +
                             " close-on-exec: " + std::strerror(errno));
  }
}

void spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  if (argv.empty()) throw std::runtime_error("no program given");
  SpawnSetup setup(SpawnSetup::Detach::new_session);
  setup.open(0, "/dev/null", O_RDONLY);
  setup.open(1, "/dev/null", O_WRONLY);
  setup.open(2, "/dev/null", O_WRONLY);
  if (!cwd.empty()) setup.change_folder(cwd);
  auto c_argv = to_c_argv(argv);
  pid_t pid = -1;
  const int rc = setup.spawn(pid, c_argv[0], c_argv.data(), environ, true);
  if (rc != 0) throw std::runtime_error(std::string(argv[0]) + ": " + std::strerror(rc));
  // Reap it when it ends so it does not linger as a zombie; nobody waits for its result.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool process_exists(int pid) {
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only tests the target; EPERM means the process is there but may
  // not be signalled.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::filesystem::path process_executable(int pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

bool process_holds_file(int pid, const std::filesystem::path& file) {
  std::error_code ec;
  // The /proc links name resolved paths, so symbolic links in `file` are resolved first or the
  // comparison would miss.
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(file, ec);
  if (ec) return false;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return false;
  for (const auto& fd : fds) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(fd.path(), link_error) == wanted && !link_error) return true;
  }
  return false;
}

void kill_process(int pid) {
  // kill would take 0 or a negative id as a group of processes, not as one.
  if (pid <= 0) throw std::runtime_error("no process " + std::to_string(pid));
  if (::kill(pid, SIGKILL) != 0) {
    throw std::runtime_error("process " + std::to_string(pid) + ": " + std::strerror(errno));
  }
}

int current_pid() { return static_cast<int>(::getpid()); }

namespace {

class SystemProcessStarter : public ProcessStarter {
 public:
  void start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) override {
    spawn_detached(argv, cwd);
  }
  void end_this_process_after(std::chrono::milliseconds delay) override {
    // The delay is captured by value because this call returns before the sleep ends.
    std::thread([delay] {
      name_this_thread("delayed-exit");
      std::this_thread::sleep_for(delay);
      exit_now(0);
    }).detach();
  }
};

}  // namespace

std::unique_ptr<ProcessStarter> make_system_process_starter() {
  return std::make_unique<SystemProcessStarter>();
}

}  // namespace quillmark::platform
