/*
 * Runs a real service on a thread of the test process and speaks HTTP to it over loopback. The
 * constructor prepares the folders, binds a port, starts the thread and returns once the service
 * is running, so a test can send requests at once. Each request uses a new client, and its result
 * becomes an Answer through to_answer.
 */
#include "tests/support/test_service.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "platform/files.h"
#include "platform/paths.h"

namespace quillmark::testing {

namespace fs = std::filesystem;

TestService::TestService(const Prepare& prepare, service::ServiceConfig config)
    : local_app_data_("LOCALAPPDATA", app_data_.path().string()) {
  // Runs after LOCALAPPDATA is set but before the service exists, so start-up finds what it lays
  // out.
  if (prepare) prepare(app_data_.path(), app_dir_.path());
  if (config.app_dir.empty()) config.app_dir = app_dir_.path();
  if (!config.env) config.env = &env_;
  service_ = std::make_unique<service::Service>(std::move(config));
  // Binding before the thread starts makes the port known here.
  port_ = service_->bind_to_any_port();
  if (port_ <= 0) throw std::runtime_error("no free port");
  thread_ = std::thread([this] { service_->listen(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!service_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("service did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TestService::~TestService() {
  // listen() must return before the join can end, and the thread must end before service_ is
  // destroyed.
  service_->stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<httplib::Client> TestService::client(bool with_secret) const {
  auto cli = std::make_unique<httplib::Client>("127.0.0.1", port_);
  cli->set_connection_timeout(5, 0);
  cli->set_read_timeout(60, 0);
  httplib::Headers headers;
  if (with_secret) headers.emplace(service::TOKEN_HEADER, service_->secret());
  cli->set_default_headers(headers);
  return cli;
}

static TestService::Answer to_answer(const httplib::Result& res) {
  TestService::Answer answer;
  // No HTTP answer at all, such as a refused connection or a timeout, leaves the status at 0.
  if (!res) return answer;
  answer.status = res->status;
  answer.text = res->body;
  try {
    answer.body = json::parse(res->body);
  } catch (const json::exception&) {
    answer.body = nullptr;
  }
  return answer;
}

TestService::Answer TestService::post_json(const std::string& path, const json& body) const {
  return to_answer(client()->Post(path.c_str(), service::to_json_line(body), "application/json"));
}

TestService::Answer TestService::get(const std::string& path) const {
  return to_answer(client()->Get(path.c_str()));
}

TestService::Answer TestService::upload(const std::vector<std::pair<std::string, std::string>>& files,
                                        const std::string& token) const {
  httplib::MultipartFormDataItems items;
  // The token part has no file name, so it travels as a plain form field; the files all share the
  // field name "files".
  if (!token.empty()) items.push_back({"token", token, "", ""});
  for (const auto& [name, bytes] : files) items.push_back({"files", bytes, name, "application/octet-stream"});
  return to_answer(client()->Post("/upload", items));
}

}  // namespace quillmark::testing
