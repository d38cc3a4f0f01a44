// Outbound HTTP(S): the Messages API and logos given as web addresses.
//
// One request, one blocking exchange, the whole reply in memory. Callers hold an
// HttpClient by reference, so tests (and the service's environment) can put in another.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillmark::platform {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // http:// or https:// only
  // Sent in this order, as given. Never logged: they may carry a secret.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The longest wait for any part of the reply while nothing arrives.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // The longest the whole exchange may take, so a reply that trickles without end stops.
  std::chrono::milliseconds total_timeout{std::chrono::seconds(120)};
  // A reply body beyond this many bytes is refused.
  size_t max_response_bytes = 10 * 1024 * 1024;
  bool follow_redirects = false;  // at most 5, http/https only
  // Asked about once a second (and whenever data moves); true stops the exchange with
  // HttpCancelled.
  std::function<bool()> cancelled;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  std::string content_type;
};

// The exchange failed before a whole reply arrived (no connection, no name, certificate
// not verified, proxy refused, time-out, reply too large). The message names the address
// and never holds a header value.
class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request's `cancelled` check said stop.
class HttpCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any status the server answers is a response, 4xx and 5xx included. Throws
  // HttpTransportError, HttpCancelled, or std::invalid_argument for an address that is not
  // http:// or https://. Thread-safe.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

// libcurl: TLS verified against the system's certificate store, the proxy settings of the
// environment (HTTPS_PROXY, HTTP_PROXY, NO_PROXY) honoured.
std::unique_ptr<HttpClient> make_curl_http_client();

// "scheme://host[:port]/path" of an address, without user name, password or query, for
// error texts.
std::string address_for_messages(const std::string& url);

}  // namespace quillmark::platform
