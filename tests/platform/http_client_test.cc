#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <mutex>

#include <httplib.h>

#include "tests/support/temp_files.h"

namespace quillmark::testing {
namespace {

using std::chrono::milliseconds;

// A plain HTTP server on 127.0.0.1 that records each request and answers by path.
class LocalServer {
 public:
  LocalServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = req;
        ++count_;
      }
      if (req.path == "/big") {
        res.set_content(std::string(2000, 'b'), "application/octet-stream");
      } else if (req.path == "/exact") {
        res.set_content(std::string(1000, 'b'), "application/octet-stream");
      } else if (req.path == "/missing") {
        res.status = 404;
        res.set_content("no such thing", "text/plain");
      } else if (req.path == "/trickle") {
        // A byte every 200 ms: never idle, never done.
        res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(milliseconds(100));
          return sink.write("x", 1);
        });
      } else if (req.path == "/moved") {
        res.set_redirect("/target");
      } else {
        res.set_content("answer to " + req.method + " " + req.path, "text/plain");
      }
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(2));
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  httplib::Request last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  httplib::Request last_;
  int count_ = 0;
};

platform::HttpRequest request_to(const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  request.connect_timeout = milliseconds(30000);
  request.idle_timeout = milliseconds(30000);
  request.total_timeout = milliseconds(60000);
  return request;
}

TEST(HttpClient, PostSendsHeadersAndBodyAndAnyStatusIsAnAnswer) {
  LocalServer server;
  auto http = platform::make_curl_http_client();
  platform::HttpRequest post = request_to(server.url("/echo"));
  post.method = "POST";
  post.headers = {{"Content-Type", "application/json"}, {"X-Custom", "v1"}};
  post.body = R"({"a": 1})";
  platform::HttpResponse answer = http->send(post);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "answer to POST /echo");
  EXPECT_EQ(answer.content_type, "text/plain");
  httplib::Request got = server.last();
  EXPECT_EQ(got.body, R"({"a": 1})");
  EXPECT_EQ(got.get_header_value("X-Custom"), "v1");
  EXPECT_EQ(got.get_header_value("Content-Type"), "application/json");
  EXPECT_FALSE(got.has_header("Expect"));

  platform::HttpResponse missing = http->send(request_to(server.url("/missing")));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such thing");
}

TEST(HttpClient, OnlyWebAddressesAreFetched) {
  auto http = platform::make_curl_http_client();
  for (const char* url :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "not an address", ""}) {
    EXPECT_THROW(http->send(request_to(url)), std::invalid_argument) << url;
  }
}

TEST(HttpClient, HeadersWithLineBreaksAreRefusedUnsent) {
  LocalServer server;
  auto http = platform::make_curl_http_client();
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"X-Key", "a\r\nX-Injected: 1"}, {"X-Key", "a\nb"}, {"X-Bad\nName", "v"}, {"X:Colon", "v"}}) {
    platform::HttpRequest request = request_to(server.url("/x"));
    request.headers = {header};
    EXPECT_THROW(http->send(request), std::invalid_argument) << header.first;
  }
  EXPECT_EQ(server.count(), 0);
}

TEST(HttpClient, RepliesBeyondTheLimitAreRefused) {
  LocalServer server;
  auto http = platform::make_curl_http_client();
  platform::HttpRequest request = request_to(server.url("/big"));
  request.max_response_bytes = 1000;
  try {
    http->send(request);
    ADD_FAILURE() << "no failure";
  } catch (const platform::HttpTransportError& e) {
    EXPECT_EQ(std::string(e.what()), "The answer from " + server.url("/big") + " is larger than 1000 bytes");
  }
  request.url = server.url("/exact");
  EXPECT_EQ(http->send(request).body.size(), 1000u);
}

TEST(HttpClient, RedirectsOnlyWhenAsked) {
  LocalServer server;
  auto http = platform::make_curl_http_client();
  platform::HttpRequest request = request_to(server.url("/moved"));
  EXPECT_EQ(http->send(request).status, 302);
  request.follow_redirects = true;
  platform::HttpResponse followed = http->send(request);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "answer to GET /target");
}

TEST(HttpClient, TheEnvironmentsProxyCarriesTheRequest) {
  LocalServer proxy;
  ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");
  auto http = platform::make_curl_http_client();
  platform::HttpResponse answer = http->send(request_to("http://logo.quillmark.invalid/logo.png"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(proxy.count(), 1);
  EXPECT_EQ(proxy.last().get_header_value("Host"), "logo.quillmark.invalid");
}

TEST(HttpClient, FailuresNameTheAddressAndNoHeader) {
  LocalServer plain;
  auto http = platform::make_curl_http_client();
  struct Case {
    std::string url;
    std::string starts;
  };
  std::string tls_url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/v1/messages";
  for (const Case& c :
       std::vector<Case>{{tls_url, "The secure connection to " + tls_url + " could not be made or verified"},
                         {"http://host.quillmark.invalid/x",
                          "Cannot resolve the host of http://host.quillmark.invalid/x"}}) {
    platform::HttpRequest request = request_to(c.url);
    request.headers = {{"x-api-key", "sk-ant-never-shown-0123456789"}};
    try {
      http->send(request);
      ADD_FAILURE() << "no failure for " << c.url;
    } catch (const platform::HttpTransportError& e) {
      std::string message = e.what();
      EXPECT_EQ(message.rfind(c.starts, 0), 0u) << message;
      EXPECT_EQ(message.find("sk-ant"), std::string::npos);
    }
  }
}

// A reply that trickles in ends at one of its limits; the message says how long the exchange
// waited, not one of the limits it was given.
TEST(HttpClient, ATricklingReplySaysHowLongItWaited) {
  LocalServer server;
  auto http = platform::make_curl_http_client();
  platform::HttpRequest request = request_to(server.url("/trickle"));
  request.idle_timeout = milliseconds(1000);
  request.total_timeout = milliseconds(3000);
  const auto started = std::chrono::steady_clock::now();
  try {
    http->send(request);
    ADD_FAILURE() << "a reply without end was taken";
  } catch (const platform::HttpTransportError& e) {
    const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    const std::string seconds = std::to_string(std::max<long long>(1, (waited.count() + 500) / 1000));
    EXPECT_EQ(
        std::string(e.what()).rfind(
            "No complete answer from " + server.url("/trickle") + " after waiting " + seconds + " s", 0),
        0u)
        << e.what() << " (waited " << waited.count() << " ms)";
  }
}

TEST(HttpClient, AddressesInMessagesDropCredentialsAndQueries) {
  EXPECT_EQ(platform::address_for_messages("https://user:secret@example.com:8443/a/b?key=1#f"),
            "https://example.com:8443/a/b");
  EXPECT_EQ(platform::address_for_messages("https://api.anthropic.com"), "https://api.anthropic.com/");
}

}  // namespace
}  // namespace quillmark::testing
