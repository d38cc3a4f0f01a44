/*
 * Sends requests to a running TestService to check what it refuses before a route runs: a foreign
 * Host, a missing or wrong secret, and a POST without a length. Further tests cover the manual,
 * main and brand pages. client(false) gives a client that sends no secret, so a test can leave out
 * one requirement at a time, and the refused requests are otherwise well formed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/pdf_fixtures.h"
#include "tests/support/test_service.h"

namespace quillmark::testing {
namespace {

TEST(ServiceFrame, RefusesForeignHostAndMissingSecret) {
  TestService ts;
  auto plain = ts.client(false);

  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"evil.example:80", false},
      {"127.0.0.1", false},  // no port: not our address
      {"localhost.evil.example", false},
  };
  for (const auto& c : cases) {
    // The connection still goes to the test service; only the Host header is replaced.
    auto res = plain->Get("/docs", {{"Host", c.host}});
    ASSERT_TRUE(res) << c.host;
    EXPECT_EQ(res->status, 403) << c.host;
  }
  for (std::string host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    auto res = plain->Get("/docs", {{"Host", host + std::to_string(ts.port())}});
    ASSERT_TRUE(res) << host;
    // Asks only that the request is let through, since the page itself may be absent and answer
    // 404. It also shows that reading /docs needs no secret.
    EXPECT_NE(res->status, 403) << host;
  }

  auto res = plain->Post("/clear", R"({"token": "x"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(json::parse(res->body), json::parse(R"({"error": "Forbidden"})"));
  // Without this header a browser does not let a page from another origin read the answer.
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
}

// A refused request reaches no route: nothing is made, added or removed.
TEST(ServiceFrame, RefusedRequestsChangeNothing) {
  TestService ts;
  // One file is in the session beforehand, so both a wrongly accepted upload and a wrongly
  // accepted clear would change the count.
  auto added = ts.upload({{"a.pdf", make_text_pdf(1)}});
  ASSERT_EQ(added.status, 200) << added.text;
  const std::string token = added.body["token"];

  httplib::MultipartFormDataItems upload = {{"token", token, "", ""},
                                            {"files", make_text_pdf(1), "b.pdf", "application/pdf"}};
  // Carries the token of the live session, so the refusal cannot be put down to an unknown one.
  const std::string clear = R"({"token": ")" + token + R"("})";
  auto plain = ts.client(false);
  auto with_secret = ts.client(true);
  // The port is right and only the name is foreign. It is sent with the correct secret, which must
  // not make up for a wrong host.
  const std::string foreign = "evil.example:" + std::to_string(ts.port());
  std::vector<std::pair<const char*, httplib::Result>> refused;
  refused.emplace_back("upload without secret", plain->Post("/upload", upload));
  refused.emplace_back("clear without secret", plain->Post("/clear", clear, "application/json"));
  refused.emplace_back(
      "clear with a wrong secret",
      plain->Post("/clear", {{"X-Quillmark-Token", std::string(64, '0')}}, clear, "application/json"));
  refused.emplace_back("clear from a foreign host",
                       with_secret->Post("/clear", {{"Host", foreign}}, clear, "application/json"));
  refused.emplace_back(
      "new session without secret",
      plain->Post("/upload", httplib::MultipartFormDataItems{{"token", "made-by-a-page", "", ""}}));
  for (auto& [what, res] : refused) {
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, 403) << what;
    EXPECT_EQ(json::parse(res->body), json::parse(R"({"error": "Forbidden"})")) << what;
  }
  // Still one file: b.pdf was not added and a.pdf was not cleared.
  EXPECT_EQ(ts.service().sessions().snapshot(token)->size(), 1u);
  EXPECT_FALSE(ts.service().sessions().exists("made-by-a-page"));
}

TEST(ServiceFrame, DocsWithoutTheManualAnswersTheReinstallText) {
  TempDir bundle;  // and no manual compiled in either
  service::ServiceConfig config;
  config.bundle_dir = bundle.path();
  // Emptied as well, or a page compiled into the program could answer in place of the missing
  // file.
  config.built_in_pages = {};
  TestService ts(config);
  auto res = ts.client()->Get("/docs");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "Documentation not found. Please reinstall Quillmark.");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST(ServiceFrame, MainPageCarriesTheSecretAndShowsSetupWithoutBaseFolder) {
  TestService ts;
  auto page = ts.get("/");
  EXPECT_EQ(page.status, 200);
  // The page carries the secret in a meta tag, where its own scripts can read it for the requests
  // that need it.
  EXPECT_NE(page.text.find("<meta name=\"quillmark-token\" content=\"" + ts.service().secret() + "\">"),
            std::string::npos);
  EXPECT_NE(page.text.find("1.98.28"), std::string::npos);
}

TEST(ServiceFrame, BrandRefusesPathsOutsideItsFolder) {
  TestService ts;
  // Dots are tried both plain and percent-encoded. The doubled slash leaves "/etc/passwd", an
  // absolute path that would replace the folder if joined to it with fs::path. A file that is
  // merely absent gets the same 404.
  for (const char* path : {"/brand/../CMakeLists.txt", "/brand/%2e%2e/CMakeLists.txt", "/brand//etc/passwd",
                           "/brand/missing.png"}) {
    EXPECT_EQ(ts.get(path).status, 404) << path;
  }
}

// A POST that names no length would be read until the read time-out, holding a worker.
TEST(ServiceFrame, PostWithoutLengthIsRefusedAtOnce) {
  TestService ts;
  // A raw socket, because an HTTP client library would normally add the Content-Length that has to
  // be absent here.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(ts.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Host and secret are both right, so the refusal can only come from the length. The blank line
  // ends the headers, and no body follows.
  std::string request = "POST /clear HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ts.port()) + "\r\n" +
                        service::TOKEN_HEADER + ": " + ts.service().secret() + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // Limits the wait to three seconds. If the service kept waiting for a body, recv would return -1
  // and the check below would fail instead of hanging.
  timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buf[512];
  ssize_t got = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(got, 0) << "no answer within 3 s";
  // rfind with position 0 matches only at the start, so this tests the status line; 411 means that
  // a length is required.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)).rfind("HTTP/1.1 411", 0), 0u);
}

}  // namespace
}  // namespace quillmark::testing
