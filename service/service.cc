#include "service/service.h"

#include <algorithm>
#include <set>
#include <string_view>

#include <openssl/crypto.h>

#include "library/sets.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/text.h"
#include "service/routes/routes.h"
#include "service/state/leftovers.h"

namespace quillmark::service {

namespace {

// Large enough for any board pack a browser can upload; larger bodies get 413.
constexpr size_t MAX_BODY_BYTES = size_t{1} << 30;
// A body up to this size may carry the secret inside (a form field or a JSON member); a larger
// one is read only when the secret is in its headers, so nobody without it can make the host
// read and hold a large body.
constexpr size_t SMALL_BODY_BYTES = size_t{64} << 10;
// The body of every route but those below: settings, orders, selections.
constexpr size_t ROUTE_BODY_BYTES = size_t{4} << 20;
// The generation's and the saved set's bodies carry every document's options and summaries.
constexpr size_t LARGE_FORM_BODY_BYTES = size_t{64} << 20;

size_t body_limit(const std::string& path) {
  if (path == "/upload") return MAX_BODY_BYTES;
  if (path == "/generate" || path == "/save-set" || path == "/generate-summaries")
    return LARGE_FORM_BODY_BYTES;
  return ROUTE_BODY_BYTES;
}

size_t declared_length(const httplib::Request& req) {
  try {
    return req.has_header("Content-Length") ? std::stoull(req.get_header_value("Content-Length")) : 0;
  } catch (const std::exception&) {
    return SIZE_MAX;
  }
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, HttpError(status, message).body(), status);
}

bool same_secret(const std::string& given, const std::string& secret) {
  return given.size() == secret.size() && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// The secret of a request that cannot set headers (navigator.sendBeacon): a form field,
// or a member of a JSON body. Never the URL's query: URLs reach logs and the history.
std::string secret_from_body(const httplib::Request& req) {
  if (req.has_file(TOKEN_FIELD)) return req.get_file_value(TOKEN_FIELD).content;
  if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    httplib::Params fields;
    httplib::detail::parse_query_text(req.body, fields);
    auto field = fields.find(TOKEN_FIELD);
    return field == fields.end() ? "" : field->second;
  }
  try {
    json body = json::parse(req.body);
    if (body.is_object() && body.contains(TOKEN_FIELD) && body[TOKEN_FIELD].is_string()) {
      return body[TOKEN_FIELD].get<std::string>();
    }
  } catch (const json::exception&) {
  }
  return "";
}

// Fetch metadata values are tokens; browsers send them in lower case, but the header's value
// compares without case.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A request another site's page made (a link, a form, an iframe, a script). Only a
// top-level navigation to the page or the manual is let through, so a link to Quillmark
// still opens it; nothing else of the service is any other site's business.
bool refused_cross_site(const httplib::Request& req) {
  const std::string site = lower_ascii(req.get_header_value("Sec-Fetch-Site"));
  if (site != "cross-site" && site != "same-site") return false;
  const bool navigation = req.method == "GET" &&
                          lower_ascii(req.get_header_value("Sec-Fetch-Mode")) == "navigate" &&
                          lower_ascii(req.get_header_value("Sec-Fetch-Dest")) == "document";
  return !(navigation && (req.path == "/" || req.path == "/docs"));
}

// The requests whose work may take minutes: they convert, load, import, build or ask the
// Messages API. The progress stream is the one request that waits on purpose.
WorkKind work_kind(std::string_view method, std::string_view path) {
  static const std::set<std::string_view, std::less<>> long_posts{"/upload",
                                                                  "/browse",
                                                                  "/add-path",
                                                                  "/load-set",
                                                                  "/save-set",
                                                                  "/import-brs",
                                                                  "/generate",
                                                                  "/generate-summaries",
                                                                  "/reconv-excel",
                                                                  "/update-install",
                                                                  "/preview-index",
                                                                  "/index-page-count",
                                                                  "/review-summary-def",
                                                                  "/draft-summary-def",
                                                                  "/truncation-advice",
                                                                  "/view-doc"};
  if (method == "GET" && path == "/conversion-progress") return WorkKind::stream;
  if (method == "POST" && long_posts.count(path) != 0) return WorkKind::long_running;
  return WorkKind::quick;
}

std::filesystem::path settings_file(const ServiceConfig& config) {
  if (!config.conf_file.empty()) return config.conf_file;
  return config.app_dir.empty() ? Config::default_conf_file() : Config::default_conf_file(config.app_dir);
}

// The folders the atomic writer writes in: the settings', the per-user folder's, the default
// publish folder, the data tree's (saved sets one level down) and the publish folder of each
// saved set, where a generation for that set writes.
std::vector<std::filesystem::path> written_folders(const std::filesystem::path& settings,
                                                   const Config& config) {
  std::vector<std::filesystem::path> folders{settings.parent_path(),
                                             platform::local_app_data() / "Quillmark"};
  const std::string publish = config._default_publish_path();
  if (!publish.empty()) folders.push_back(publish);
  const std::optional<DataPaths> data = config.data_paths();
  if (!data) return folders;
  folders.insert(folders.end(), {data->BASE_DIR, data->REPORTS_DIR, data->ARCHIVE_DIR, data->SETS_DIR,
                                 data->SAVED_FILES_DIR});
  std::error_code ec;
  for (std::filesystem::directory_iterator it(data->SAVED_FILES_DIR, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_directory(ec)) folders.push_back(it->path());
  }
  for (const auto& entry : library::list_sets(data->SETS_FILE)) {
    const std::string folder =
        platform::absolute_folder(platform::trim(platform::text_member(entry, "publish_path")));
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.emplace_back(folder);
    }
  }
  return folders;
}

}  // namespace

std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Service::Service(ServiceConfig config)
    : host_(std::move(config.host)),
      env_(config.env ? *config.env : platform::system_env()),
      bundle_(config.bundle_dir.empty() ? platform::bundle_dir() : config.bundle_dir, config.built_in_pages),
      host_record_(std::move(config.host_record)),
      secret_(config.secret.empty() ? platform::random_hex(32) : std::move(config.secret)),
      config_(settings_file(config), config.app_dir, &env_) {
  config_.start_up();
  remove_leftovers(platform::temp_dir(), written_folders(settings_file(config), config_));
  server_.set_work_classifier(work_kind);
  // One request per connection: an idle keep-alive connection would hold one of the four
  // workers, and a browser keeps several open.
  server_.set_keep_alive_max_count(1);
  // A program the host starts (a relaunch, the opener) must not hold the port open.
  server_.set_listening_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    platform::set_close_on_exec(sock);
  });
  server_.set_payload_max_length(MAX_BODY_BYTES);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    HttpServer::start_body_time(req);
    if (!host_allowed(req) || refused_cross_site(req)) {
      send_error(res, 403, "Forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A body of unknown length would be read until the read time-out, holding one of the
    // four workers that long; every browser sends the length.
    if (req.method == "POST" && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      send_error(res, 411, "Length Required");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" && body_refused(req, res)) return httplib::Server::HandlerResponse::Handled;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, const std::exception_ptr& ep) {
        std::string what = "unknown failure";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        platform::diagnostic("error", req.method + " " + req.path + ": " + what);
        res.status = 500;
        res.set_content("Internal Server Error", "text/plain; charset=utf-8");
      });
  register_routes(*this);
}

Service::~Service() { stop(); }

// Answers a body the host will not read: larger than its route takes (413), or large (or of a
// length not declared) without the secret in the headers (403). Nothing of it is read.
bool Service::body_refused(const httplib::Request& req, httplib::Response& res) const {
  const bool header_secret = same_secret(req.get_header_value(TOKEN_HEADER), secret_);
  const size_t length = req.has_header("Transfer-Encoding") ? SIZE_MAX : declared_length(req);
  if (length > SMALL_BODY_BYTES && !header_secret) {
    send_error(res, 403, "Forbidden");
    return true;
  }
  if (length != SIZE_MAX && length > body_limit(req.path)) {
    send_error(res, 413, "Payload Too Large");
    return true;
  }
  return false;
}

bool Service::host_allowed(const httplib::Request& req) const {
  // Two Host headers could name two hosts; a proxy and the library might each take another.
  if (req.get_header_value_count("Host") != 1) return false;
  const std::string host = req.get_header_value("Host");
  const std::string port = std::to_string(port_);
  return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
}

bool Service::carries_secret(const httplib::Request& req, Secret where) const {
  if (same_secret(req.get_header_value(TOKEN_HEADER), secret_)) return true;
  if (where == Secret::in_query) {
    return req.has_param(TOKEN_FIELD) && same_secret(req.get_param_value(TOKEN_FIELD), secret_);
  }
  return same_secret(secret_from_body(req), secret_);
}

Service::Handler Service::guard(Handler handler, Secret secret) {
  return [this, handler = std::move(handler), secret](const httplib::Request& req, httplib::Response& res) {
    if (secret != Secret::none && !carries_secret(req, secret)) {
      send_error(res, 403, "Forbidden");
      return;
    }
    try {
      handler(req, res);
    } catch (const HttpError& e) {
      send_json(res, e.body(), e.status());
    }
  };
}

void Service::get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, guard(std::move(handler), Secret::none));
}

void Service::event_stream(const std::string& pattern, Handler handler) {
  server_.Get(pattern, guard(std::move(handler), Secret::in_query));
}

void Service::post(const std::string& pattern, Handler handler) {
  server_.Post(pattern, guard(std::move(handler), Secret::in_body));
}

void Service::post_without_secret(const std::string& pattern, Handler handler) {
  server_.Post(pattern, guard(std::move(handler), Secret::none));
}

bool Service::bind(int port) {
  if (!server_.bind_to_port(host_, port)) return false;
  server_.widen_backlog();
  port_ = port;
  return true;
}

int Service::bind_to_any_port() {
  int port = server_.bind_to_any_port(host_);
  if (port > 0) {
    server_.widen_backlog();
    port_ = port;
  }
  return port > 0 ? port : -1;
}

bool Service::listen() { return server_.listen_after_bind(); }

void Service::stop() {
  if (server_.is_running()) server_.stop();
}

bool Service::is_running() const { return server_.is_running(); }

std::string Service::render_template(const std::string& name,
                                     const std::map<std::string, std::string>& vars) const {
  auto text = bundle_.read("templates/" + name);
  if (!text) throw std::runtime_error("template not found: " + name);
  std::string out;
  out.reserve(text->size() + 256);
  size_t pos = 0;
  while (true) {
    size_t open = text->find("{{", pos);
    if (open == std::string::npos) break;
    size_t close = text->find("}}", open + 2);
    if (close == std::string::npos) break;
    out.append(*text, pos, open - pos);
    std::string key = trim(text->substr(open + 2, close - open - 2));
    auto it = vars.find(key);
    if (it != vars.end()) out += html_escape(it->second);
    pos = close + 2;
  }
  out.append(*text, pos, std::string::npos);

  const std::string meta = "\n<meta name=\"quillmark-token\" content=\"" + secret_ + "\">";
  size_t head = out.find("<head");
  size_t head_end = head == std::string::npos ? std::string::npos : out.find('>', head);
  if (head_end != std::string::npos) {
    out.insert(head_end + 1, meta);
  } else {
    out.insert(0, meta + "\n");
  }
  return out;
}

}  // namespace quillmark::service
