// Build identity and host preferences: what the About box, the footer and the update
// banner show, and the setting that keeps the host running after its last tab closes;
// then acting on it: the quillmark:// handler, installing a build and relaunching.
#include <optional>

#include "builds/build_info.h"
#include "builds/build_trust.h"
#include "builds/updates.h"
#include "platform/files.h"
#include "platform/text.h"
#include "service/routes/routes.h"
#include "service/service.h"
#include "service/state/config.h"

namespace quillmark::service {

namespace {

json current_build_info(const Service& service) {
  return builds::_build_info(keep_host_alive_in(service.config()._load_conf()),
                             builds::_protocol_registered(service.env().url_handlers()));
}

void answer_host_prefs(const Service& service, httplib::Response& res) {
  json info = current_build_info(service);
  json answer = {{"ok", true}};
  for (const char* key : {"keep_host_alive", "protocol_registered", "install_dir", "install_version",
                          "update_source", "can_update_install", "exe_hint", "version", "path"}) {
    answer[key] = info[key];
  }
  send_json(res, answer);
}

constexpr int DEFAULT_PORT = 19847;

namespace fs = std::filesystem;

// A `port` member that names a TCP port: a whole number from 1 to 65535, as a number or as
// digits. Anything else (absent, "abc", 0, 70000) is no port.
std::optional<int> port_member(const json& body) {
  if (!body.contains("port")) return std::nullopt;
  const json& value = body["port"];
  long long port = 0;
  if (value.is_number_integer()) {
    port = value.get<long long>();
  } else if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    port = std::stoll(text);
  } else {
    return std::nullopt;
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return static_cast<int>(port);
}

// Refuses a program or folder that is no Quillmark build (see builds/build_trust.h).
void refuse_unless_build(const std::optional<std::string>& refusal) {
  if (refusal) throw HttpError(400, *refusal, {{"ok", false}});
}

// The failure of a step, as the route answers it.
[[noreturn]] void fail(int status, const std::exception& e) {
  throw HttpError(status, e.what(), {{"ok", false}});
}

void register_protocol(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const fs::path exe = trim(json_text(body, "exe"));
  if (!exe.empty()) refuse_unless_build(builds::_refused_build_exe(exe));
  fs::path registered;
  try {
    registered = builds::_register_quillmark_protocol(service.env().url_handlers(), exe);
  } catch (const std::exception& e) {
    fail(500, e);
  }
  send_json(res, {{"ok", true}, {"exe", registered.string()}, {"protocol_registered", true}});
}

void update_install(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  fs::path source = trim(json_text(body, "source"));
  if (source.empty()) {
    if (auto best = builds::_best_update_source()) source = best->path;
  }
  std::error_code ec;
  if (source.empty() || !fs::is_directory(source, ec)) {
    throw HttpError(400, "No update source build found.", {{"ok", false}});
  }
  const fs::path install = builds::_quillmark_install_dir();
  if (install.empty()) throw HttpError(500, "LOCALAPPDATA not available.", {{"ok", false}});
  refuse_unless_build(builds::_refused_update_source(source, install));

  const builds::Identity& self = builds::running_identity();
  if (self.frozen && builds::same_folder(install, self.app_dir)) {
    // This host holds the install folder's files: a script finishes the job after it ends.
    const int port = port_member(body).value_or(req.local_port > 0 ? req.local_port : DEFAULT_PORT);
    fs::path script;
    try {
      script = builds::_write_deferred_install_script(service.env().processes(), source, install, port);
    } catch (const std::exception& e) {
      fail(500, e);
    }
    send_json(res, {{"ok", true},
                    {"deferred", true},
                    {"source", source.string()},
                    {"install", install.string()},
                    {"version", builds::_read_version_stamp(source).value_or(builds::VERSION)},
                    {"script", script.string()},
                    {"message", "Update will finish after this host exits. Click Restart to continue."}});
    return;
  }

  std::string version;
  try {
    version = builds::_copy_quillmark_build(source, install);
  } catch (const std::exception& e) {
    fail(500, e);
  }
  const fs::path exe = install / builds::EXE_NAME;
  platform::UrlHandlers& handlers = service.env().url_handlers();
  try {
    builds::_register_quillmark_protocol(handlers, exe);
  } catch (const std::exception& e) {
    platform::diagnostic("warn", std::string("protocol register: ") + e.what());
  }
  send_json(res, {{"ok", true},
                  {"deferred", false},
                  {"source", source.string()},
                  {"install", install.string()},
                  {"version", version},
                  {"exe", exe.string()},
                  {"protocol_registered", builds::_protocol_registered(handlers)},
                  {"message", "Installed v" + version + " to " + install.string()}});
}

// The executable a relaunch starts: the one asked for, else the installed one (unless the
// page asked otherwise), else the preferred one; empty when none of them exists.
fs::path relaunch_target(const json& body) {
  fs::path exe = trim(json_text(body, "exe"));
  const bool prefer_install =
      body.contains("prefer_install") ? platform::truthy(body["prefer_install"]) : true;
  std::error_code ec;
  if (exe.empty() && prefer_install) {
    const fs::path install = builds::_quillmark_install_dir();
    if (!install.empty() && fs::is_regular_file(install / builds::EXE_NAME, ec))
      exe = install / builds::EXE_NAME;
  }
  if (exe.empty()) exe = builds::_preferred_exe_path();
  if (exe.empty() || !fs::is_regular_file(exe, ec)) return {};
  return exe;
}

// The hand-over of a relaunch: this host's record leaves the lock file before the new host
// starts, so that the new one finds no host to end, waits for the instance lock and the
// port, and this host's answer is written whole before it ends by itself. A start that
// fails puts the record back.
class HostRecordHandOver {
 public:
  explicit HostRecordHandOver(fs::path record) : record_(std::move(record)) {
    if (record_.empty()) return;
    saved_ = platform::read_file(record_);
    std::error_code ec;
    if (saved_) fs::remove(record_, ec);
  }
  void keep_out() { saved_.reset(); }
  ~HostRecordHandOver() {
    if (!saved_) return;
    try {
      platform::write_file_atomic(record_, *saved_);
    } catch (const std::exception&) {
      // Without its record this host still serves; the instance lock keeps it single.
    }
  }
  HostRecordHandOver(const HostRecordHandOver&) = delete;
  HostRecordHandOver& operator=(const HostRecordHandOver&) = delete;

 private:
  fs::path record_;
  std::optional<std::string> saved_;
};

void relaunch_host(Service& service, const httplib::Request& req, httplib::Response& res) {
  const json body = read_json_body(req);
  const fs::path exe = relaunch_target(body);
  if (exe.empty()) {
    throw HttpError(404, "No Quillmark.exe found. Build or install Quillmark first.",
                    {{"ok", false}, {"exe_hint", builds::_preferred_exe_path().string()}});
  }
  refuse_unless_build(builds::_refused_build_exe(exe));
  try {
    builds::_register_quillmark_protocol(service.env().url_handlers(), exe);
  } catch (const std::exception&) {
    // The relaunch does not need the handler; the next registration will try again.
  }
  const int port = port_member(body).value_or(DEFAULT_PORT);
  HostRecordHandOver hand_over(service.host_record());
  try {
    builds::_spawn_quillmark(service.env().processes(), exe, {builds::reconnect_argument(port)}, true);
  } catch (const std::exception& e) {
    fail(500, e);
  }
  hand_over.keep_out();
  send_json(res, {{"ok", true}, {"exe", exe.string()}, {"exiting", true}});
}

}  // namespace

void register_build_routes(Service& service) {
  service.get("/build-info", [&service](const httplib::Request&, httplib::Response& res) {
    send_json(res, current_build_info(service));
  });

  service.get("/host-prefs", [&service](const httplib::Request&, httplib::Response& res) {
    answer_host_prefs(service, res);
  });

  service.post("/host-prefs", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = read_json_body(req);
    if (body.contains("keep_host_alive")) {
      service.config()._save_conf({{"keep_host_alive", platform::truthy(body["keep_host_alive"])}});
    }
    answer_host_prefs(service, res);
  });

  service.post("/register-protocol", [&service](const httplib::Request& req, httplib::Response& res) {
    register_protocol(service, req, res);
  });
  service.post("/update-install", [&service](const httplib::Request& req, httplib::Response& res) {
    update_install(service, req, res);
  });
  service.post("/relaunch-host", [&service](const httplib::Request& req, httplib::Response& res) {
    relaunch_host(service, req, res);
  });
}

}  // namespace quillmark::service
