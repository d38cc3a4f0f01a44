// The report service: one HTTP application on the loopback interface that serves the
// browser front end and answers its JSON routes.
//
// Every request must name this service's own loopback address in its Host header, and
// every state-changing request must carry the per-process secret, so that no other web
// page the user opens can drive it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include <httplib.h>

#include "platform/bundle.h"
#include "platform/env.h"
#include "service/http/http_server.h"
#include "service/http/http_util.h"
#include "service/state/config.h"
#include "service/state/progress.h"
#include "service/state/report_temps.h"
#include "service/state/sessions.h"

namespace quillmark::service {

struct ServiceConfig {
  std::string host = "127.0.0.1";
  // templates/, brand/ and docs.html: this folder's first, then the built-in ones. The
  // folder defaults to the platform's bundle folder (none when there is none).
  std::filesystem::path bundle_dir;
  std::span<const platform::BundleFile> built_in_pages = platform::built_in_bundle();
  // The per-process secret; a fresh random one when empty.
  std::string secret;
  // The application folder (older data layout, settings of a development run); defaults
  // to builds::APP_DIR().
  std::filesystem::path app_dir;
  // settings.json; defaults to Config::default_conf_file(app_dir).
  std::filesystem::path conf_file;
  // The machine's facilities; platform::system_env() when null. Must outlive the service.
  platform::Env* env = nullptr;
  // The file that records this host for the next start (the launcher's quillmark.pid);
  // none in tests. A relaunch takes the record out before it starts the new host, so that
  // the new one waits for this host to end by itself instead of ending it mid-answer.
  std::filesystem::path host_record;
};

// The header and the form or JSON member that carry the secret.
inline constexpr const char* TOKEN_HEADER = "X-Quillmark-Token";
inline constexpr const char* TOKEN_FIELD = "_token";

// Worker threads of the HTTP server.
inline constexpr int WORKER_THREADS = 4;
// Of them, at most this many run long work (conversions, loads, imports, generations) at
// once; more long requests wait in the queue without a worker. Long work and progress streams
// together leave one worker for quick requests such as the heartbeat.
inline constexpr int MAX_LONG_WORKERS = 2;

class Service {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Runs the settings start-up (Config::start_up) before any route can be served; its
  // failure is thrown, and the service must not be used then.
  explicit Service(ServiceConfig config = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Route registration. A handler fails by throwing HttpError (answered with its status and
  // body by guard()); any other exception gets the generic server error.
  void get(const std::string& pattern, Handler handler);
  // A POST that must carry the secret; without it: 403 {"error": "Forbidden"}.
  void post(const std::string& pattern, Handler handler);
  // A POST that any local page may send (the liveness probe).
  void post_without_secret(const std::string& pattern, Handler handler);
  // An event stream (GET): carries the secret as the query member `_token`, since a
  // browser's EventSource cannot send headers.
  void event_stream(const std::string& pattern, Handler handler);

  // Binds to the given port on the loopback address; false when it is taken.
  bool bind(int port);
  // Binds to a free port and returns it (tests), or -1.
  int bind_to_any_port();
  // Serves until stop(); blocks the calling thread.
  bool listen();
  void stop();
  bool is_running() const;
  int port() const { return port_; }

  const std::string& secret() const { return secret_; }
  const platform::Bundle& bundle() const { return bundle_; }
  // The desktop, fonts and date every route reaches the machine through.
  platform::Env& env() const { return env_; }
  const std::filesystem::path& host_record() const { return host_record_; }

  // A template of templates/ with {{ name }} replaced by the HTML-escaped value, and the
  // secret's <meta> tag in its head.
  std::string render_template(const std::string& name, const std::map<std::string, std::string>& vars) const;

  SessionStore& sessions() { return sessions_; }
  ProgressBoard& progress() { return progress_; }
  // Settings and the data paths; thread-safe.
  Config& config() { return config_; }
  const Config& config() const { return config_; }
  // A copy of the data paths, or nothing while no base folder is set.
  std::optional<DataPaths> data_paths() const { return config_.data_paths(); }
  // Each session's temporary report file and its generation under way.
  ReportTemps& report_temps() { return report_temps_; }
  httplib::Server& http() { return server_; }

 private:
  bool host_allowed(const httplib::Request& req) const;
  bool body_refused(const httplib::Request& req, httplib::Response& res) const;
  enum class Secret { none, in_body, in_query };
  bool carries_secret(const httplib::Request& req, Secret where) const;
  Handler guard(Handler handler, Secret secret);

  std::string host_;
  platform::Env& env_;
  platform::Bundle bundle_;
  std::filesystem::path host_record_;
  std::string secret_;
  int port_ = 0;
  HttpServer server_{WORKER_THREADS, MAX_LONG_WORKERS, WORKER_THREADS - 1};

  SessionStore sessions_;
  ProgressBoard progress_;
  Config config_;
  ReportTemps report_temps_;
};

// HTML-escapes text for an element's content or a quoted attribute.
std::string html_escape(const std::string& text);

}  // namespace quillmark::service
