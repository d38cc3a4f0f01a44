// What a hostile local page or program can do to the host's four workers and its secret:
// slow heads, many progress streams, requests from other sites, the secret in a URL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/progress_stream_reader.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connection that sends the start of a head and then, like a slow-loris client, nothing
// for far longer than any request takes.
class SlowConnection {
 public:
  explicit SlowConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const std::string start = "GET /docs HTTP/1.1\r\nHo";
    connected_ = connected_ &&
                 ::send(fd_, start.data(), start.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(start.size());
  }
  ~SlowConnection() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(WorkerGuard, FourSlowHeadsAndFourStreamsLeaveTheServiceAnswering) {
  TestService ts;
  std::vector<std::unique_ptr<SlowConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<SlowConnection>(ts.port()));
    ASSERT_TRUE(slow.back()->connected());
  }
  std::vector<std::unique_ptr<ProgressStreamReader>> streams;
  for (int i = 0; i < 4; ++i)
    streams.push_back(std::make_unique<ProgressStreamReader>(ts, "nobody-" + std::to_string(i)));
  // Every stream has reached the service before the request is made.
  const auto until = Clock::now() + 30s;
  while (ts.service().progress().stream_slots().opened() < 4 && Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(ts.service().progress().stream_slots().opened(), 4u);

  // Within the head's one-second limit and less than the five seconds a connection could
  // otherwise hold a worker; the streams alone would hold them for ten minutes.
  const auto asked_at = Clock::now();
  auto answer = ts.post_json("/cancel-generation", {{"token", "t"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_LT(Clock::now() - asked_at, 4s);
}

TEST(WorkerGuard, OtherSitesReachOnlyTopLevelNavigationsToThePageAndTheManual) {
  TestService ts;
  auto client = ts.client();
  struct Case {
    const char* site;
    const char* mode;
    const char* dest;
    const char* path;
    bool allowed;
  } cases[] = {
      {"cross-site", "navigate", "iframe", "/", false},
      {"same-site", "navigate", "iframe", "/docs", false},
      {"cross-site", "no-cors", "image", "/brand/logo.svg", false},
      {"cross-site", "navigate", "document", "/brand/logo.svg", false},
      {"cross-site", "navigate", "document", "/", true},
      {"same-site", "navigate", "document", "/docs", true},
      {"same-origin", "cors", "empty", "/brand/logo.svg", true},
      {"none", "navigate", "document", "/docs", true},
  };
  for (const Case& c : cases) {
    auto res = client->Get(
        c.path, {{"Sec-Fetch-Site", c.site}, {"Sec-Fetch-Mode", c.mode}, {"Sec-Fetch-Dest", c.dest}});
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status == 403, !c.allowed)
        << c.site << " " << c.dest << " " << c.path << ": " << res->status;
  }
  // A cross-site POST is refused even with the secret.
  auto post = client->Post("/cancel-generation", {{"Sec-Fetch-Site", "cross-site"}}, R"({"token": "t"})",
                           "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
}

TEST(WorkerGuard, APostWithTheSecretOnlyInItsQueryIsRefused) {
  TestService ts;
  const std::string secret = ts.service().secret();
  auto plain = ts.client(false);
  auto in_query =
      plain->Post(("/cancel-generation?_token=" + secret).c_str(), R"({"token": "t"})", "application/json");
  ASSERT_TRUE(in_query);
  EXPECT_EQ(in_query->status, 403);
  auto form_in_query = plain->Post(("/cancel-generation?_token=" + secret).c_str(), "token=t",
                                   "application/x-www-form-urlencoded");
  ASSERT_TRUE(form_in_query);
  EXPECT_EQ(form_in_query->status, 403);
  // The body's member and the form field still carry it (navigator.sendBeacon).
  auto in_body =
      plain->Post("/cancel-generation", R"({"token": "t", "_token": ")" + secret + "\"}", "application/json");
  ASSERT_TRUE(in_body);
  EXPECT_EQ(in_body->status, 200);
}

}  // namespace
}  // namespace quillmark::testing
