// Small helpers shared by every route: reading bodies, answering JSON and errors.
#pragma once

#include <stdexcept>
#include <string>

#include <httplib.h>

#include "service/json_text.h"

namespace quillmark::service {

// Thrown by a route for input it cannot use; the frame answers 400 {"error": what()}.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body as a JSON object whatever its declared content type. An empty body or `null`
// reads as {}; anything else that is not an object throws BadRequest.
json read_json_body(const httplib::Request& req);

// A form field of a multipart or url-encoded post ("" when absent).
std::string form_field(const httplib::Request& req, const std::string& name);

// Text member of a JSON object: the fallback when absent or null, the text when a string,
// otherwise BadRequest naming the member.
std::string json_text(const json& body, const std::string& key, const std::string& fallback = "");

// Surrounding white space removed.
std::string trim(const std::string& text);

void send_json(httplib::Response& res, const json& body, int status = 200);
void send_error(httplib::Response& res, int status, const std::string& message);

}  // namespace quillmark::service
