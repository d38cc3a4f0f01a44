// Downloads of small files given by web address (a logo), on libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillmark::platform {

class UrlFetcher {
 public:
  virtual ~UrlFetcher() = default;
  // The body of a 2xx answer to GET `url`, redirects not followed. Throws
  // std::runtime_error saying why otherwise: an address that is not http:// or https://
  // (any case), no whole answer within `timeout` (connecting included), a body longer than
  // `max_bytes`, another status. Thread-safe.
  virtual std::string fetch(const std::string& url, size_t max_bytes, std::chrono::milliseconds timeout) = 0;
};

// libcurl, TLS verified against the system's certificate store.
std::unique_ptr<UrlFetcher> make_curl_url_fetcher();

}  // namespace quillmark::platform
