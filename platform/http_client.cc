#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace quillmark::platform {

namespace {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl_global_init is not thread-safe; it runs once, before the first request.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the curl callbacks and send() share for one request. The flags record which callback ended
// the transfer, and send() reads them before it looks at curl's code.
struct Transfer {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
  const std::function<bool()>* cancelled = nullptr;
  bool was_cancelled = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  // Checked before appending, so the body never grows past the limit. With a limit of 1000 and 900
  // bytes held, a chunk of 200 is refused whole, while one of 100 still fits.
  if (transfer->body.size() + bytes > transfer->limit) {
    transfer->too_large = true;
    return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->body.append(data, bytes);
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // An empty std::function means the request cannot be cancelled; calling it would throw. curl
  // asks about once a second when the transfer is idle, so a cancellation can take that long to be
  // noticed.
  if (transfer->cancelled && *transfer->cancelled && (*transfer->cancelled)()) {
    transfer->was_cancelled = true;
    return 1;
  }
  return 0;
}

// A part that is absent gives an empty string. curl allocates the value, so it is copied and then
// released with curl_free.
std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return "";
  std::string text = value;
  curl_free(value);
  return text;
}

// The scheme, checked before anything goes out: curl would also speak ftp, file, smtp...
std::string scheme_of(const std::string& url) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  // Without flags curl refuses a URL that has no scheme or one it does not support, and the empty
  // answer then fails the check in send().
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
  std::string scheme = url_part(handle.get(), CURLUPART_SCHEME);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

// Rounds up, because curl takes this time in whole seconds and 0 would switch the check off: 1500
// ms becomes 2 s, and 0 ms becomes 1 s.
long whole_seconds_at_least_one(std::chrono::milliseconds ms) {
  return std::max<long>(1, static_cast<long>((ms.count() + 999) / 1000));
}

// `waited`: how long the exchange ran before it failed.
std::string transport_message(CURLcode code, const std::string& address, const char* detail,
                              const HttpRequest& request, std::chrono::milliseconds waited) {
  std::string why = detail && *detail ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "Cannot resolve the host of " + address + " (" + why + ")";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY: return "The proxy refused or could not be reached for " + address + " (" + why + ")";
    case CURLE_COULDNT_CONNECT: return "Cannot connect to " + address + " (" + why + ")";
    case CURLE_OPERATION_TIMEDOUT:
      // The exchange ends at whichever limit comes first (nothing arriving for the idle time,
      // or the whole time spent), so the text says how long it waited.
      return "No complete answer from " + address + " after waiting " +
             std::to_string(std::max<long long>(1, (waited.count() + 500) / 1000)) + " s (" + why + ")";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
      return "The secure connection to " + address + " could not be made or verified (" + why + ")";
    case CURLE_FILESIZE_EXCEEDED:
      return "The answer from " + address + " is larger than " + std::to_string(request.max_response_bytes) +
             " bytes";
    default: return "Request to " + address + " failed (" + why + ")";
  }
}

// Appends a line to the list; false, and the list unchanged, when there is no memory.
// curl_slist_append answers the list's head, which is a new one only for an empty list.
bool append_header(HeaderList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) return false;
  // Only an empty list takes the pointer. Resetting the owner to the head it already holds would
  // free the list in use.
  if (!list) list.reset(head);
  return true;
}

// Whether the name look-up finished: curl leaves its time at zero when it never did.
bool name_was_resolved(CURL* h) {
  curl_off_t lookup_us = 0;
  return curl_easy_getinfo(h, CURLINFO_NAMELOOKUP_TIME_T, &lookup_us) == CURLE_OK && lookup_us > 0;
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient() { init_curl_once(); }

  HttpResponse send(const HttpRequest& request) override {
    std::string scheme = scheme_of(request.url);
    if (scheme != "http" && scheme != "https") {
      throw std::invalid_argument("Not a web address (http or https): " + address_for_messages(request.url));
    }
    std::string address = address_for_messages(request.url);
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw HttpTransportError("Request to " + address + " failed (cannot start the HTTP library)");
    HeaderList headers(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : request.headers) {
      // A line break in a header would start a header (or a request) of its own.
      if ((name + value).find_first_of("\r\n") != std::string::npos || name.find(':') != std::string::npos) {
        throw std::invalid_argument("A header for " + address + " holds a line break or a colon in its name");
      }
      if (!append_header(headers, name + ": " + value)) {
        throw HttpTransportError("Request to " + address + " failed (out of memory)");
      }
    }
    // curl would otherwise add "Expect: 100-continue" to larger bodies and wait for it.
    append_header(headers, "Expect:");

    Transfer transfer;
    transfer.limit = request.max_response_bytes;
    transfer.cancelled = &request.cancelled;
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name look-ups
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    // "Less than one byte a second for the idle time-out" is a read that waited too long.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, whole_seconds_at_least_one(request.idle_timeout));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_response_bytes));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // whatever this curl can decode
    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      throw std::invalid_argument("Unsupported HTTP method " + request.method);
    }

    const auto started = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(h);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (transfer.was_cancelled) throw HttpCancelled("Request to " + address + " cancelled");
    if (transfer.too_large) code = CURLE_FILESIZE_EXCEEDED;
    // A resolver that never answers ends as a time-out; the user is told what did not happen.
    if (code == CURLE_OPERATION_TIMEDOUT && !name_was_resolved(h)) code = CURLE_COULDNT_RESOLVE_HOST;
    if (code != CURLE_OK)
      throw HttpTransportError(transport_message(code, address, error_text, request, waited));

    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
      response.content_type = content_type;
    }
    response.body = std::move(transfer.body);
    return response;
  }
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client() { return std::make_unique<CurlHttpClient>(); }

std::string address_for_messages(const std::string& url) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "(an address that does not parse)";
  }
  // Rebuilt from chosen parts, so that user name, password, query and fragment stay out of the
  // result. The port appears only when the URL states one.
  std::string text =
      url_part(handle.get(), CURLUPART_SCHEME) + "://" + url_part(handle.get(), CURLUPART_HOST);
  std::string port = url_part(handle.get(), CURLUPART_PORT);
  if (!port.empty()) text += ":" + port;
  std::string path = url_part(handle.get(), CURLUPART_PATH);
  return text + (path.empty() ? "/" : path);
}

}  // namespace quillmark::platform
