/*
 * Performs one blocking HTTP GET per call through libcurl and returns the body as a string. Each
 * fetch has its own handle and its own Download, so concurrent calls share only the one-time
 * global initialisation. The scheme is checked before a handle exists; libcurl then feeds
 * append_body, which collects the bytes and enforces the size limit. Afterwards size, transport
 * error and HTTP status are checked in that order, and a failure is thrown.
 */
#include "platform/url_fetch.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace quillmark::platform {

namespace {

bool starts_with_scheme(const std::string& url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  return std::equal(scheme.begin(), scheme.end(), url.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

struct Download {
  std::string body;
  size_t max_bytes = 0;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<Download*>(user);
  const size_t bytes = size * count;
  // With a limit of 10 and 8 bytes held, a chunk of 2 fits; a chunk of 3 is refused whole and ends
  // the transfer.
  if (download->body.size() + bytes > download->max_bytes) {
    download->too_large = true;
    return 0;  // libcurl stops with CURLE_WRITE_ERROR
  }
  download->body.append(data, bytes);
  return bytes;
}

class CurlUrlFetcher : public UrlFetcher {
 public:
  CurlUrlFetcher() {
    // curl_global_init is not thread-safe itself; once per process is enough.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::string fetch(const std::string& url, size_t max_bytes, std::chrono::milliseconds timeout) override {
    if (!starts_with_scheme(url, "http://") && !starts_with_scheme(url, "https://")) {
      throw std::runtime_error("only http and https addresses are fetched");
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("libcurl could not start a transfer");
    Download download;
    download.max_bytes = max_bytes;
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Only these two even if the server redirects (redirects are not followed anyway).
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // This stops a transfer early when the server announces its size; append_body catches the
    // bodies whose size is not known beforehand.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(handle);
    // Tested before the general error, because a refused chunk comes back as a write error whose
    // text would not mention the limit.
    if (download.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      throw std::runtime_error("the answer is larger than " + std::to_string(max_bytes) + " bytes");
    }
    // The buffer stays empty when libcurl has no details to add; the generic text for the code
    // then serves.
    if (code != CURLE_OK) throw std::runtime_error(error[0] ? error : curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) throw std::runtime_error("HTTP status " + std::to_string(status));
    return std::move(download.body);
  }
};

}  // namespace

std::unique_ptr<UrlFetcher> make_curl_url_fetcher() { return std::make_unique<CurlUrlFetcher>(); }

}  // namespace quillmark::platform
