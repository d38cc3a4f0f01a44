// A real service on an ephemeral loopback port, with its own LOCALAPPDATA and TEMP, for
// tests that speak HTTP to it. Stopped and joined when it goes out of scope.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "service/http/json_text.h"
#include "service/service.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_env.h"

namespace quillmark::testing {

class TestService {
 public:
  // Called with the service's LOCALAPPDATA and application folder before the service is
  // made, so a test can lay out settings or old data that its start-up must find.
  using Prepare =
      std::function<void(const std::filesystem::path& app_data, const std::filesystem::path& app_dir)>;

  // The service's Env is `env()` unless `config.env` names another.
  explicit TestService(const Prepare& prepare = {}, service::ServiceConfig config = {});
  // A service made from `config` (its app_dir is the test's own when left empty).
  explicit TestService(service::ServiceConfig config) : TestService(Prepare{}, std::move(config)) {}
  ~TestService();

  service::Service& service() { return *service_; }
  // The test Env the service was given: the system's facilities until the test replaces
  // one (a fake desktop, a pinned date).
  TestEnv& env() { return env_; }
  int port() const { return port_; }
  const std::filesystem::path& app_data() const { return app_data_.path(); }
  // The service's application folder: a temporary folder, so that setup's migration of
  // old data never looks into the build tree.
  const std::filesystem::path& app_dir() const { return app_dir_.path(); }

  // A client with the right Host header; `with_secret` adds the secret header.
  std::unique_ptr<httplib::Client> client(bool with_secret = true) const;

  // POST a JSON body with the secret; the answer's status and parsed body (null when the
  // body is not JSON).
  struct Answer {
    int status = 0;
    json body;
    std::string text;
  };
  Answer post_json(const std::string& path, const json& body) const;
  Answer get(const std::string& path) const;

  // POST /upload with the given files (name, bytes) and optional token.
  Answer upload(const std::vector<std::pair<std::string, std::string>>& files,
                const std::string& token = "") const;

 private:
  TestEnv env_;
  TempDir app_data_;
  TempDir app_dir_;
  ScopedEnv local_app_data_;
  std::unique_ptr<service::Service> service_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace quillmark::testing
