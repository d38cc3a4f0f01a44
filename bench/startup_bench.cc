// Start-up time of the host: from exec of the quillmark executable to the first answered
// POST /heartbeat, over repeated starts, each in a fresh per-user folder on a free port.
// Usage: build/release/bench/startup_bench [runs] [path-to-quillmark]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Binds to port 0 on loopback, which makes the kernel pick a free port, and reads the choice back.
// The socket is closed before returning so that the host can listen there.
static int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to one run, so the statistics below always
  // have a value to index.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const std::string exe = argc > 2 ? argv[2] : QUILLMARK_EXE;
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/quillmark_bench_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;

  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const fs::path lad = work / ("lad" + std::to_string(run));
    fs::create_directories(lad);
    const int port = free_port();
    // This is the child's whole environment; nothing is inherited. LOCALAPPDATA is new for each
    // run, while TEMP and HOME are shared by all runs.
    std::vector<std::string> env_text = {"LOCALAPPDATA=" + lad.string(), "TEMP=" + work.string(),
                                         "QUILLMARK_OPENER=/bin/true", "HOME=" + work.string(),
                                         "PATH=/usr/bin:/bin"};
    std::vector<std::string> args = {exe, "quillmark://reconnect?port=" + std::to_string(port)};
    // These arrays point into the strings above, which must stay unchanged until the spawn. Both
    // end in a null pointer, as posix_spawn requires.
    std::vector<char*> c_env, c_argv;
    for (auto& s : env_text) c_env.push_back(s.data());
    c_env.push_back(nullptr);
    for (auto& s : args) c_argv.push_back(s.data());
    c_argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // Taken after the folder, port and arguments are ready, so their cost stays out of the result.
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data()) != 0) {
      std::fprintf(stderr, "cannot start %s\n", exe.c_str());
      return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    bool answered = false;
    while (Clock::now() - start < std::chrono::seconds(10)) {
      // Connections are refused until the host listens, so each attempt uses a new client, with
      // 0.2 s to connect.
      httplib::Client client("127.0.0.1", port);
      client.set_connection_timeout(0, 200000);
      auto res = client.Post("/heartbeat", "", "application/json");
      if (res && res->status == 200) {
        answered = true;
        break;
      }
      // Short compared with a start, since this pause limits how finely the first answer can be
      // timed.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ::kill(pid, SIGKILL);
    // Waiting for the killed host reaps it, so it is gone before the next run is timed.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!answered) {
      std::fprintf(stderr, "run %d: no answer within 10 s\n", run);
      return 1;
    }
    ms.push_back(elapsed);
  }
  fs::remove_all(work);

  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  // Picks the nearest measured value without interpolating. With 30 runs, 0.9 * 29 + 0.5 = 26.6
  // gives index 26, the 27th fastest.
  auto at = [&](double q) { return sorted[static_cast<size_t>(q * (sorted.size() - 1) + 0.5)]; };
  std::printf("startup: exec to first answered /heartbeat over %d runs\n", runs);
  std::printf("  median %.1f ms   min %.1f ms   p90 %.1f ms   max %.1f ms\n", at(0.5), sorted.front(),
              at(0.9), sorted.back());
  return 0;
}
