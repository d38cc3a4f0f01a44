// What a hostile local page or program can do to the host's four workers and its secret:
// slow heads, many progress streams, requests from other sites, the secret in a URL.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pdf_fixtures.h"
#include "tests/support/progress_stream_reader.h"
#include "tests/support/test_holds.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connection that sends the start of a head and then, like a slow-loris client, nothing
// for far longer than any request takes.
class SlowConnection {
 public:
  explicit SlowConnection(int port, const std::string& start = "GET /docs HTTP/1.1\r\nHo")
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    connected_ = connected_ && send_text(start);
  }
  ~SlowConnection() { ::close(fd_); }
  bool connected() const { return connected_; }

  bool send_text(const std::string& text) const {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // What the host answered until it closed the connection (or the time ran out).
  std::string answer(std::chrono::seconds limit) const {
    timeval wait{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;)
      text.append(chunk, static_cast<size_t>(got));
    return text;
  }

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

// Long work may hold two workers; the other two serve everything else, however many
// connections sit idle. Four uploads are held after their bodies are read: two hold a worker
// each, two wait in the queue without one.
TEST(WorkerGuard, FourHeldUploadsAndFortyIdleConnectionsLeaveTheServiceAnswering) {
  TestHolds holds;
  TestService ts;
  holds.hold("upload.received");
  const std::string pdf = make_text_pdf(1);
  std::vector<std::future<TestService::Answer>> uploads;
  for (int i = 0; i < 4; ++i) {
    uploads.push_back(std::async(std::launch::async, [&ts, &pdf, i] {
      return ts.upload({{"doc" + std::to_string(i) + ".pdf", pdf}});
    }));
  }
  ASSERT_TRUE(holds.wait_reached("upload.received", 2));
  std::vector<std::unique_ptr<SlowConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<SlowConnection>(ts.port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  for (int round = 0; round < 3; ++round) {
    const auto asked_at = Clock::now();
    auto answer = ts.post_json("/cancel-generation", {{"token", "t"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(Clock::now() - asked_at, 5s) << round;
  }
  EXPECT_EQ(holds.times_reached("upload.received"), 2) << "only two long requests may run at once";
  holds.release("upload.received");
  for (auto& upload : uploads) EXPECT_EQ(upload.get().status, 200);
}

// The head gate hands a head on only when its blank line has arrived, however it is cut.
TEST(WorkerGuard, AHeadSentInPiecesIsServedAndAnUnfinishedOneIsClosed) {
  TestService ts;
  SlowConnection pieces(ts.port());
  ASSERT_TRUE(pieces.connected());
  for (const std::string& piece : {"st: 127.0.0.1:" + std::to_string(ts.port()) + "\r", std::string("\n"),
                                   std::string("Connection: close\r\n\r"), std::string("\n")}) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(pieces.send_text(piece));
  }
  EXPECT_EQ(pieces.answer(10s).rfind("HTTP/1.1 200", 0), 0u);
  SlowConnection unfinished(ts.port(), "GET /docs HTTP/1.1\r\n");
  ASSERT_TRUE(unfinished.connected());
  const auto opened = Clock::now();
  EXPECT_EQ(unfinished.answer(10s), "");
  EXPECT_LT(Clock::now() - opened, 5s);
  EXPECT_GE(Clock::now() - opened, service::HEAD_TIME_LIMIT - 100ms);
}

// The frame's checks of a request's head: two Host headers, fetch metadata in capitals,
// and bodies the host refuses before reading them.
TEST(WorkerGuard, TheHeadDecidesBeforeTheBodyIsRead) {
  TestService ts;
  const std::string port = std::to_string(ts.port());
  const std::string secret = ts.service().secret();
  struct Case {
    std::string head;
    const char* status;
  } cases[] = {
      {"GET /docs HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n", "403"},
      {"GET /docs HTTP/1.1\r\nHost: evil.example\r\nHost: 127.0.0.1:" + port + "\r\n", "403"},
      {"GET /brand/logo.svg HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: Cross-Site\r\n",
       "403"},
      {"GET /brand/logo.svg HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nSec-Fetch-Site: SAME-SITE\r\n",
       "403"},
      // A gigabyte without the secret in its head: refused, though none of it is sent.
      {"POST /cancel-generation HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Type: application/json\r\nContent-Length: 1048576000\r\n",
       "403"},
      {"POST /upload HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 1048576000\r\n",
       "403"},
      // With the secret, a body past its route's limit is refused unread as well.
      {"POST /cancel-generation HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX-Quillmark-Token: " + secret +
           "\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n",
       "413"},
  };
  for (const Case& c : cases) {
    SlowConnection connection(ts.port(), c.head + "Connection: close\r\n\r\n");
    ASSERT_TRUE(connection.connected());
    const std::string answer = connection.answer(10s);
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.head;
  }
}

// A body of a million opening brackets is refused before the parser recurses into it.
TEST(WorkerGuard, ADeeplyNestedBodyIsRefused) {
  TestService ts;
  for (const std::string& body : {std::string(1000000, '['), "{\"token\": " + std::string(300, '[')}) {
    auto answer = ts.client()->Post("/cancel-generation", body, "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(json::parse(answer->body)["error"], "Request body is nested too deeply.");
  }
  EXPECT_EQ(ts.post_json("/cancel-generation", {{"token", "t"}}).status, 200);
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
