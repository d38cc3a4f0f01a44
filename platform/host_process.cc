#include "platform/host_process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmark::platform {

namespace {

std::function<void()>& exit_cleanup() {
  static std::function<void()>* cleanup = new std::function<void()>();
  return *cleanup;
}

// Written once before the handlers are installed; read by them only.
char stop_file[4096];

// Lock-free slots (0: free), so that a signal handler can read them.
std::atomic<int> groups_ending_with_host[MAX_GROUPS_ENDING_WITH_HOST];

void end_groups_ending_with_host() {
  for (auto& slot : groups_ending_with_host) {
    const int group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

void on_stop_signal(int) {
  // Only async-signal-safe calls here.
  end_groups_ending_with_host();
  if (stop_file[0] != '\0') ::unlink(stop_file);
  ::_exit(0);
}

}  // namespace

void set_exit_cleanup(std::function<void()> cleanup) { exit_cleanup() = std::move(cleanup); }

void end_group_with_this_host(int group) {
  if (group <= 0) return;
  for (auto& slot : groups_ending_with_host) {
    int free = 0;
    if (slot.compare_exchange_strong(free, group)) return;
  }
}

void forget_group_ending_with_this_host(int group) {
  for (auto& slot : groups_ending_with_host) {
    int expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void exit_now(int code) {
  if (exit_cleanup()) {
    try {
      exit_cleanup()();
    } catch (...) {
      // The process ends either way.
    }
  }
  end_groups_ending_with_host();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void end_process_on_stop_signals(const std::filesystem::path& file_to_delete) {
  const std::string path = file_to_delete.string();
  if (path.size() < sizeof stop_file) {
    std::memcpy(stop_file, path.c_str(), path.size() + 1);
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void name_this_thread(const char* name) {
  char shortened[16];
  std::snprintf(shortened, sizeof shortened, "%s", name);
  ::pthread_setname_np(::pthread_self(), shortened);
}

namespace {

sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// Whether something accepts connections on the port (answers within a moment).
bool someone_listens(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  sockaddr_in addr = loopback_address(port);
  bool listens = true;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    listens = true;
  } else if (errno == ECONNREFUSED) {
    listens = false;
  } else if (errno == EINPROGRESS) {
    pollfd p = {fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      listens = err != ECONNREFUSED;
    }
  }
  ::close(fd);
  return listens;
}

}  // namespace

bool loopback_port_is_free(int port) {
  if (port < 1 || port > 65535) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr = loopback_address(port);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  int bind_error = errno;
  ::close(fd);
  if (bound) return true;
  // Connections of a host that was just ended linger in TIME_WAIT and can refuse this
  // bind although the server (which also sets SO_REUSEPORT) binds fine. Only a listener
  // makes the port taken; SO_REUSEPORT is not used here because it would let this check
  // pass beside another host's listener.
  return bind_error == EADDRINUSE && !someone_listens(port);
}

}  // namespace quillmark::platform
