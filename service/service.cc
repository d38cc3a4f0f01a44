#include "service/service.h"

#include <openssl/crypto.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/text.h"
#include "service/routes.h"

namespace quillmark::service {

namespace {

// Large enough for any board pack a browser can upload; larger bodies get 413.
constexpr size_t MAX_BODY_BYTES = size_t{1} << 30;

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, HttpError(status, message).body(), status);
}

bool same_secret(const std::string& given, const std::string& secret) {
  return given.size() == secret.size() &&
         CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// The secret of a request that cannot set headers (navigator.sendBeacon): a form field,
// or a member of a JSON body.
std::string secret_from_body(const httplib::Request& req) {
  std::string field = form_field(req, TOKEN_FIELD);
  if (!field.empty()) return field;
  try {
    json body = json::parse(req.body);
    if (body.is_object() && body.contains(TOKEN_FIELD) && body[TOKEN_FIELD].is_string()) {
      return body[TOKEN_FIELD].get<std::string>();
    }
  } catch (const json::exception&) {
  }
  return "";
}

std::filesystem::path settings_file(const ServiceConfig& config) {
  if (!config.conf_file.empty()) return config.conf_file;
  return config.app_dir.empty() ? Config::default_conf_file() : Config::default_conf_file(config.app_dir);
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
      bundle_dir_(config.bundle_dir.empty() ? platform::bundle_dir() : config.bundle_dir),
      secret_(config.secret.empty() ? platform::random_hex(32) : std::move(config.secret)),
      config_(settings_file(config), config.app_dir) {
  config_.start_up();
  server_.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
  // One request per connection: an idle keep-alive connection would hold one of the four
  // workers, and a browser keeps several open.
  server_.set_keep_alive_max_count(1);
  // A program the host starts (a relaunch, the opener) must not hold the port open.
  server_.set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    platform::set_close_on_exec(sock);
  });
  server_.set_payload_max_length(MAX_BODY_BYTES);
  server_.set_read_timeout(30, 0);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) {
      send_error(res, 403, "Forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A body of unknown length would be read until the read time-out, holding one of the
    // four workers that long; every browser sends the length.
    if (req.method == "POST" && !req.has_header("Content-Length") &&
        !req.has_header("Transfer-Encoding")) {
      send_error(res, 411, "Length Required");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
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

bool Service::host_allowed(const httplib::Request& req) const {
  const std::string host = req.get_header_value("Host");
  const std::string port = std::to_string(port_);
  return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
}

bool Service::carries_secret(const httplib::Request& req) const {
  if (same_secret(req.get_header_value(TOKEN_HEADER), secret_)) return true;
  return same_secret(secret_from_body(req), secret_);
}

Service::Handler Service::guard(Handler handler, bool needs_secret) {
  return [this, handler = std::move(handler), needs_secret](const httplib::Request& req,
                                                            httplib::Response& res) {
    if (needs_secret && !carries_secret(req)) {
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
  server_.Get(pattern, guard(std::move(handler), false));
}

void Service::post(const std::string& pattern, Handler handler) {
  server_.Post(pattern, guard(std::move(handler), true));
}

void Service::post_without_secret(const std::string& pattern, Handler handler) {
  server_.Post(pattern, guard(std::move(handler), false));
}

bool Service::bind(int port) {
  if (!server_.bind_to_port(host_, port)) return false;
  port_ = port;
  return true;
}

int Service::bind_to_any_port() {
  int port = server_.bind_to_any_port(host_);
  if (port > 0) port_ = port;
  return port > 0 ? port : -1;
}

bool Service::listen() { return server_.listen_after_bind(); }

void Service::stop() {
  if (server_.is_running()) server_.stop();
}

bool Service::is_running() const { return server_.is_running(); }

std::string Service::render_template(const std::string& name,
                                     const std::map<std::string, std::string>& vars) const {
  auto text = platform::read_file(bundle_dir_ / "templates" / name);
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
