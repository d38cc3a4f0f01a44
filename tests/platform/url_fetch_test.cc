#include "platform/url_fetch.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"

namespace quillmark::platform {
namespace {

using namespace std::chrono_literals;

class UrlFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/small", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("0123456789", "text/plain");
    });
    server_.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/moved",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/small"); });
    // Answers only once the test has ended: a fetch of it can end by its time-out alone.
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex_);
      test_ended_.wait_for(lock, quillmark::testing::PATIENCE, [this] { return ended_; });
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    test_ended_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::mutex mutex_;
  std::condition_variable test_ended_;
  bool ended_ = false;  // guarded by mutex_
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::unique_ptr<UrlFetcher> fetcher_ = make_curl_url_fetcher();
};

TEST_F(UrlFetch, ABodyWithinTheLimitComesBack) {
  EXPECT_EQ(fetcher_->fetch(url("/small"), 10, 30s), "0123456789");
  EXPECT_EQ(fetcher_->fetch("HTTP://127.0.0.1:" + std::to_string(port_) + "/small", 10, 30s), "0123456789");
}

TEST_F(UrlFetch, RefusalsSayWhy) {
  struct Case {
    std::string url;
    size_t max_bytes;
    std::chrono::milliseconds timeout;
    std::string reason;
  };
  const Case cases[] = {
      {url("/small"), 9, 30s, "larger than 9 bytes"},
      {url("/gone"), 100, 30s, "HTTP status 404"},
      {url("/moved"), 100, 30s, "HTTP status 302"},
      {url("/slow"), 100, 300ms, "imed out"},
      {"ftp://127.0.0.1/logo.png", 100, 30s, "only http and https"},
      {"file:///etc/hostname", 100, 30s, "only http and https"},
  };
  for (const Case& c : cases) {
    try {
      fetcher_->fetch(c.url, c.max_bytes, c.timeout);
      ADD_FAILURE() << c.url << " was fetched";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.url << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace quillmark::platform
