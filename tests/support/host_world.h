// Process-level test aids: the real quillmark executable started with its own
// LOCALAPPDATA, a recording opener and its output in a file, and small HTTP helpers.
// Only for test programs built with QUILLMARK_EXE (tests/CMakeLists.txt).
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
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

#include "launcher/lock_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "service/http/json_text.h"
#include "tests/support/eventually.h"
#include "tests/support/test_service.h"

extern char** environ;

namespace quillmark::testing {

namespace fs = std::filesystem;

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void sleep_for_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// PATIENCE in seconds, for the waits on a host process: its start, its answer, its end.
inline constexpr double HOST_PATIENCE = static_cast<double>(PATIENCE.count());

// A child process with a chosen environment (nullopt removes a variable) whose standard
// output and error go to one file. Killed and reaped when the object goes away.
class ChildProcess {
 public:
  using Env = std::map<std::string, std::optional<std::string>>;

  ChildProcess(const std::vector<std::string>& argv, const Env& env, const fs::path& output) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      size_t eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged) env_text.push_back(name + "=" + value);
    std::vector<char*> c_env, c_argv;
    for (auto& s : env_text) c_env.push_back(s.data());
    c_env.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (auto& s : args) c_argv.push_back(s.data());
    c_argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    pid_ = rc == 0 ? pid : -1;
  }

  ~ChildProcess() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // The exit code when the process ended within `seconds` (-1 when killed by a signal).
  std::optional<int> wait_exit(double seconds) {
    auto start = std::chrono::steady_clock::now();
    while (!exit_code_) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (got < 0 || seconds_since(start) >= seconds) break;
      sleep_for_seconds(0.01);
    }
    return exit_code_;
  }

  bool running() { return !wait_exit(0).has_value(); }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// One user's world for hosts: LOCALAPPDATA, TEMP, XDG folders and a ProgramFiles of its
// own, and an opener that appends every address it is asked to open to opened.txt.
class HostWorld {
 public:
  HostWorld() {
    for (const char* sub : {"lad", "tmp", "xdg-config", "xdg-data", "pf"})
      fs::create_directories(root() / sub);
    const fs::path opener = root() / "opener.sh";
    platform::write_file_atomic(
        opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root() / "opened.txt").string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    env_ = {{"LOCALAPPDATA", (root() / "lad").string()},
            {"TEMP", (root() / "tmp").string()},
            {"XDG_CONFIG_HOME", (root() / "xdg-config").string()},
            {"XDG_DATA_HOME", (root() / "xdg-data").string()},
            {"ProgramFiles", (root() / "pf").string()},
            {"QUILLMARK_OPENER", opener.string()},
            {"QUILLMARK_DEVELOPMENT", std::nullopt},
            {"QUILLMARK_TEST_LIFETIME", std::nullopt},
            // The opener runs only where a display is named; this one cannot be opened, so
            // no tray or dialog ever shows (and the message box program does nothing).
            {"DISPLAY", ":quillmark-test-no-display"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QUILLMARK_ZENITY", "/bin/true"},
            {"QUILLMARK_YAD", "/bin/true"}};
  }

  const fs::path& root() const { return dir_.path(); }
  fs::path quillmark_folder() const { return root() / "lad" / "Quillmark"; }
  fs::path lock_file() const { return quillmark_folder() / "quillmark.pid"; }
  ChildProcess::Env& env() { return env_; }

  // Starts the host (or another executable laid out like it) with these arguments.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {},
                                      const fs::path& exe = QUILLMARK_EXE) {
    std::vector<std::string> argv = {exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, env_, output_file());
  }

  fs::path output_file() const { return root() / "output.txt"; }
  std::string output() const { return platform::read_file(output_file()).value_or(""); }

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(root() / "opened.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits until the opener has recorded `count` addresses.
  std::vector<std::string> wait_opened(size_t count, double seconds = HOST_PATIENCE) {
    auto start = std::chrono::steady_clock::now();
    while (opened().size() < count && seconds_since(start) < seconds) sleep_for_seconds(0.02);
    return opened();
  }

  // Waits until the host's output holds `text` (a diagnostic line it writes).
  bool wait_output(const std::string& text, double seconds = HOST_PATIENCE) const {
    return eventually([&] { return output().find(text) != std::string::npos; },
                      std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
  }

  std::optional<launcher::RecordedHost> lock_record() const {
    auto text = platform::read_file(lock_file());
    return text ? launcher::parse_lock_file(*text) : std::nullopt;
  }

  // Waits until the lock file names `pid`; its port then.
  std::optional<int> wait_recorded_port(int pid, double seconds = HOST_PATIENCE) const {
    auto start = std::chrono::steady_clock::now();
    while (seconds_since(start) < seconds) {
      auto rec = lock_record();
      if (rec && rec->pid == pid) return rec->port;
      sleep_for_seconds(0.01);
    }
    return std::nullopt;
  }

 private:
  TempDir dir_;
  ChildProcess::Env env_;
};

// A build folder laid out as scripts/dist.sh makes one: the real executable and the Office
// module built beside it, the pages and the manual from the source tree, and `stamp` in
// version.txt (none when empty). `marker`
// is appended to the executable (an ELF file runs the same with bytes after its end), so
// that a test can tell two copies apart.
inline void make_build_folder(const fs::path& folder, const std::string& stamp,
                              const std::string& marker = "", const fs::path& exe = QUILLMARK_EXE) {
  const fs::path tree = platform::source_tree_dir();
  fs::create_directories(folder);
  fs::copy_file(exe, folder / "quillmark", fs::copy_options::overwrite_existing);
  if (!marker.empty()) {
    std::ofstream out(folder / "quillmark", std::ios::binary | std::ios::app);
    out << marker;
  }
  const fs::path module = exe.parent_path() / "quillmark_office_uno.so";
  if (fs::exists(module)) {
    fs::copy_file(module, folder / module.filename(), fs::copy_options::overwrite_existing);
  }
  for (const char* sub : {"templates", "brand"}) {
    fs::copy(tree / sub, folder / sub, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  fs::copy_file(tree / "docs.html", folder / "docs.html", fs::copy_options::overwrite_existing);
  if (!stamp.empty()) platform::write_file_atomic(folder / "version.txt", stamp + "\n");
}

// POST /heartbeat: the status, 0 when nothing answers.
inline int heartbeat(int port, json* body = nullptr) {
  httplib::Client client("127.0.0.1", port);
  // Generous: a single beat is also how a test tells the host is alive on a loaded machine.
  client.set_connection_timeout(10, 0);
  client.set_read_timeout(30, 0);
  auto res = client.Post("/heartbeat", "", "application/json");
  if (!res) return 0;
  if (body) *body = json::parse(res->body, nullptr, false);
  return res->status;
}

inline bool wait_serving(int port, double seconds = HOST_PATIENCE) {
  auto start = std::chrono::steady_clock::now();
  while (seconds_since(start) < seconds) {
    if (heartbeat(port) == 200) return true;
    sleep_for_seconds(0.01);
  }
  return false;
}

inline int free_port(int spare = 0);

// A host started through a reconnect request on a free port (no browser is opened),
// once it answers; `process` is null when it never did.
struct ServingHost {
  std::unique_ptr<ChildProcess> process;
  int port = 0;
};
inline ServingHost start_serving(HostWorld& world) {
  ServingHost host;
  host.port = free_port();
  auto process = world.start({"quillmark://reconnect?port=" + std::to_string(host.port)});
  if (wait_serving(host.port)) host.process = std::move(process);
  return host;
}

// The per-process secret, from the <meta> tag of the first page.
inline std::string page_secret(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  auto res = client.Get("/");
  if (!res) return "";
  const std::string marker = "name=\"quillmark-token\" content=\"";
  size_t at = res->body.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return res->body.substr(at, res->body.find('"', at) - at);
}

// A POST with the secret header; the status and the parsed body.
inline std::pair<int, json> post_with_secret(int port, const std::string& path, const std::string& secret,
                                             const json& body = json::object()) {
  httplib::Client client("127.0.0.1", port);
  // An install copies a sanitizer build of some 230 MB; on a loaded machine that can take
  // longer than a few seconds, and a ceiling only decides how long a hung host is waited for.
  client.set_read_timeout(30, 0);
  httplib::Headers headers = {{"X-Quillmark-Token", secret}};
  auto res = client.Post(path.c_str(), headers, service::to_json_line(body), "application/json");
  if (!res) return {0, nullptr};
  return {res->status, json::parse(res->body, nullptr, false)};
}

// Another program listening on a loopback port, for as long as the object lives.
class PortHolder {
 public:
  // Port 0: any free port.
  explicit PortHolder(int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  int port() const { return port_; }  // 0 when it could not be taken

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The lowest port the kernel gives the outgoing connections of any process: a port below it
// is never taken meanwhile by a connection another test opens.
inline int first_ephemeral_port() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : 32768;
}

// A loopback port that was free a moment ago and whose next `spare` ports are free too.
// It is picked at random between the host's own default ports and the ephemeral ones; a port
// the kernel chose would lie among those, where any test's client connection may take it
// (or a spare above it) before the test binds it.
inline int free_port(int spare) {
  const int lowest = 20000, highest = first_ephemeral_port() - 1 - spare;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 200 && highest > lowest; ++attempt) {
    const int port = std::uniform_int_distribution<int>(lowest, highest)(random);
    bool all_free = true;
    for (int i = 0; i <= spare && all_free; ++i) all_free = PortHolder(port + i).port() == port + i;
    if (all_free) return port;
  }
  // A machine whose ephemeral ports start low: any port the kernel gives.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int port = PortHolder().port();
    if (port <= 0 || port + spare > 65535) continue;
    bool all_free = true;
    for (int i = 1; i <= spare; ++i) all_free = all_free && PortHolder(port + i).port() == port + i;
    if (all_free) return port;
  }
  return -1;
}

}  // namespace quillmark::testing
