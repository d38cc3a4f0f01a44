// Small helpers shared by every route: reading bodies, answering JSON, failing.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include <httplib.h>

#include "platform/text.h"
#include "service/http/json_text.h"

namespace quillmark::service {

// The one way a route fails with an answer of its own: thrown from anywhere below the
// handler and answered by Service::guard alone, as `status` with {"error": message} followed
// by the members of `details` (the traceback of a failed build, the flag of a cancelled
// one). Any other exception is a fault of the service and gets the generic server error.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message, json details = json::object())
      : std::runtime_error(message), status_(status), details_(std::move(details)) {}

  int status() const { return status_; }
  // The answer's body.
  json body() const;

 private:
  int status_;
  json details_;
};

// The body as a JSON object whatever its declared content type. An empty body or `null`
// reads as {}; anything else that is not an object throws HttpError 400.
json read_json_body(const httplib::Request& req);

// A form field of a multipart or url-encoded post ("" when absent).
std::string form_field(const httplib::Request& req, const std::string& name);

// Text member of a JSON object: the fallback when absent or null, the text when a string,
// otherwise HttpError 400 naming the member.
std::string json_text(const json& body, const std::string& key, const std::string& fallback = "");

using platform::trim;

void send_json(httplib::Response& res, const json& body, int status = 200);

}  // namespace quillmark::service
