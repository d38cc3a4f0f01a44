#include "launcher/launcher.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "builds/build_info.h"
#include "builds/updates.h"
#include "launcher/arguments.h"
#include "launcher/lifetime.h"
#include "launcher/lock_file.h"
#include "launcher/tray_icon.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/host_process.h"
#include "platform/instance_lock.h"
#include "platform/office.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/test_hold.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "service/service.h"

namespace quillmark::launcher {

namespace fs = std::filesystem;

namespace {

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

void open_browser(const std::string& url) {
  try {
    platform::system_env().desktop().open_path(url);
  } catch (const std::exception&) {
    // A browser that cannot be opened is no failure: the address is on the console.
  }
}

// Ends the recorded host and waits until it is gone (or the checks run out).
void terminate_host(int pid) {
  try {
    platform::kill_process(pid);
  } catch (const std::exception&) {
    // Gone already, or not ours to end: the wait below tells which.
  }
  for (int i = 0; i < TERMINATE_CHECKS && platform::process_exists(pid); ++i) {
    sleep_seconds(TERMINATE_CHECK_INTERVAL);
  }
}

void wait_for_free_port(int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(PORT_WAIT_LIMIT);
  while (!platform::loopback_port_is_free(port) && std::chrono::steady_clock::now() < deadline) {
    sleep_seconds(PORT_WAIT_INTERVAL);
  }
}

// error.log in the per-user folder (beside the application in a development run).
fs::path error_log_path() {
  if (!builds::running_identity().frozen) return builds::APP_DIR() / "error.log";
  return quillmark_folder() / "error.log";
}

int report_load_failure(const std::string& message) {
  fs::path log = error_log_path();
  try {
    std::error_code ec;
    fs::create_directories(log.parent_path(), ec);
    platform::write_file_atomic(log, "Failed to load application:\n" + message + "\n");
  } catch (const std::exception&) {
    // Nowhere to write the details: the message box still tells the user.
  }
  platform::system_env().desktop().show_error(
      STARTUP_ERROR_CAPTION,
      "Quillmark failed to start.\n\nError: " + message + "\n\nDetails saved to:\n" + log.string());
  return 1;
}

// The stop event: set by the tray's Quit; the signal handlers end the process themselves.
class StopEvent {
 public:
  void set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct Host {
  service::Service* service = nullptr;
  HostLifetime* lifetime = nullptr;
};

// The service and everything its start-up does: the version stamp, the settings and data
// folders, the lifetime routes and the watchdog. Throws what fails. The objects live for
// the rest of the process (the watchdog and the server thread use them until it ends).
Host load_service(const fs::path& lock_path, int port) {
  builds::_ensure_version_stamp();
  // A host that was killed left its LibreOffice running; this one is now the host.
  if (const int ended = platform::end_orphaned_offices(); ended > 0) {
    platform::diagnostic("office",
                         "ended " + std::to_string(ended) + " LibreOffice left by a host that is gone");
  }
  Host host;
  service::ServiceConfig config;
  config.app_dir = builds::APP_DIR();
  config.env = &platform::system_env();
  config.host_record = lock_path;
  host.service = new service::Service(config);
  host.lifetime = new HostLifetime();
  register_lifetime_routes(*host.service, *host.lifetime);
  // An upgrade puts a new executable where this one was: it takes over this host's address,
  // so that the open pages reconnect to it.
  const fs::path exe = platform::executable_path();
  host.lifetime->watch_program(ProgramWatch(exe), [exe, port] {
    platform::system_env().processes().start_detached({exe.string(), builds::reconnect_argument(port)},
                                                      exe.parent_path());
  });
  host.lifetime->start_watchdog();
  return host;
}

// Where a host serves, as the console lines give it.
std::string serving_address(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

std::string host_named(const std::optional<RecordedHost>& recorded) {
  return recorded ? "the Quillmark host (pid " + std::to_string(recorded->pid) + ")" : "the Quillmark host";
}

void say(const std::string& line) { platform::diagnostic(START_TAG, line); }

}  // namespace

std::string host_url(int port) { return "http://localhost:" + std::to_string(port); }

bool host_answers(int port) {
  httplib::Client client("127.0.0.1", port);
  const auto whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(PROBE_TIMEOUT));
  client.set_connection_timeout(0, static_cast<time_t>(whole.count()));
  client.set_read_timeout(0, static_cast<time_t>(whole.count()));
  client.set_write_timeout(0, static_cast<time_t>(whole.count()));
  auto res = client.Post("/heartbeat", "", "application/json");
  return res && res->status >= 200 && res->status <= 299;
}

int choose_port(int preferred) {
  for (int i = 0; i < PORT_SEARCH_COUNT; ++i) {
    if (preferred + i <= 65535 && platform::loopback_port_is_free(preferred + i)) return preferred + i;
  }
  return preferred;
}

int run_launcher(const std::vector<std::string>& args) {
  const fs::path lock_path = lock_file_path();

  // One host per user: the instance lock is held until the process ends.
  static platform::InstanceLock* const instance = new platform::InstanceLock(instance_lock_path());
  const bool another_instance = instance->held_elsewhere();
  const std::optional<RecordedHost> recorded = read_recorded_host(lock_path);
  const LaunchRequest request = parse_arguments(args);
  const int preferred = request.port ? *request.port : recorded ? recorded->port : DEFAULT_PORT;

  if ((another_instance || recorded) && !request.reconnect) {
    const int running_port = recorded ? recorded->port : DEFAULT_PORT;
    say("already running: handed over to " + host_named(recorded) + " at " + serving_address(running_port) +
        " and opened it in the browser");
    open_browser(host_url(running_port));
    return 0;
  }

  const bool takeover = request.reconnect && (another_instance || recorded);
  if (takeover) {
    const int probe_port = recorded ? recorded->port : preferred;
    if (!request.force && host_answers(probe_port)) {
      say("already running: " + host_named(recorded) + " answers at " + serving_address(probe_port) +
          " and goes on serving");
      return 0;
    }
    // read_recorded_host has confirmed that the process holds this folder's instance lock.
    // The record is read once more at the last moment: a host that hands over (a relaunch)
    // has taken its record out and ends by itself once its answer is written.
    if (recorded && recorded->pid != platform::current_pid()) {
      const std::optional<RecordedHost> still = read_recorded_host(lock_path);
      if (still && still->pid == recorded->pid) terminate_host(recorded->pid);
    }
  }
  // The lock decides every start: one that cannot take it within the takeover's wait
  // leaves the host that holds it serving, and ends.
  if (another_instance) {
    platform::test_hold_point("launcher.takeover");
    if (!instance->take_within(TAKEOVER_WAIT)) {
      say("already running: " + host_named(read_recorded_host(lock_path)) +
          " did not end and goes on serving; this start ends");
      return 0;
    }
  }
  if (takeover) wait_for_free_port(preferred);

  const int port = choose_port(preferred);
  if (port != preferred) {
    say("port " + std::to_string(preferred) + " is in use by another program; using " + std::to_string(port));
  } else if (!platform::loopback_port_is_free(port)) {
    say("ports " + std::to_string(preferred) + " to " + std::to_string(preferred + PORT_SEARCH_COUNT - 1) +
        " are all in use; trying " + std::to_string(port) + " anyway");
  }
  const std::string url = host_url(port);
  write_lock_file(lock_path, platform::current_pid(), port);
  const bool open_browser_later = !request.reconnect;
  platform::end_process_on_stop_signals(lock_path);

  Host host;
  try {
    host = load_service(lock_path, port);
  } catch (const std::exception& e) {
    return report_load_failure(e.what());
  }
  service::ReportTemps& temps = host.service->report_temps();
  platform::set_exit_cleanup([&temps] { temps.remove_view_copies(); });

  if (!host.service->bind(port)) {
    platform::diagnostic("error", "cannot listen on 127.0.0.1:" + std::to_string(port));
  } else {
    // Bound, so connections wait in the queue from here on: the address is good to use.
    say("Quillmark serves " + serving_address(port) + " (pid " + std::to_string(platform::current_pid()) +
        ")");
    std::thread([service = host.service] { service->listen(); }).detach();
  }

  if (open_browser_later) {
    sleep_seconds(BROWSER_DELAY);
    open_browser(url);
  }
  // Past this point the start-up has done all it does, the browser included.
  platform::test_hold_point("launcher.started");

  StopEvent stop;
  platform::TrayIcon icon;
  icon.name = "Quillmark";
  icon.tooltip = "Quillmark  (running)";
  icon.png = make_tray_icon_png();
  icon.icon_folder = quillmark_folder() / "tray";
  icon.menu = {
      {"Open Quillmark", [url] { open_browser(url); }, true},
      {"", nullptr, false},
      {"Quit",
       [&stop, lock_path] {
         std::error_code ec;
         fs::remove(lock_path, ec);
         platform::quit_tray();
         stop.set();
       },
       false},
  };
  if (icon.png.empty() || !platform::run_tray(icon)) stop.wait();
  temps.remove_view_copies();
  return 0;
}

}  // namespace quillmark::launcher
