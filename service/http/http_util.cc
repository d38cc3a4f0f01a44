/*
 * Turns request input into checked values and results into JSON answers. Input that the JSON
 * readers cannot accept leaves them as an HttpError with status 400, so a caller goes on only with
 * an object or a text. HttpError::body builds the object of such an answer from the message and
 * the details.
 */
#include "service/http/http_util.h"

#include "platform/text.h"

namespace quillmark::service {

json read_json_body(const httplib::Request& req) {
  if (trim(req.body).empty()) return json::object();
  // Nesting is checked on the raw text, before the parser builds any value from it.
  if (!platform::json_nesting_within(req.body)) throw HttpError(400, "Request body is nested too deeply.");
  json body;
  try {
    body = json::parse(req.body);
  } catch (const json::exception&) {
    throw HttpError(400, "Request body is not valid JSON.");
  }
  if (body.is_null()) return json::object();
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object.");
  return body;
}

std::string form_field(const httplib::Request& req, const std::string& name) {
  if (req.has_file(name)) return req.get_file_value(name).content;
  if (req.has_param(name)) return req.get_param_value(name);
  return "";
}

std::string json_text(const json& body, const std::string& key, const std::string& fallback) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw HttpError(400, "'" + key + "' must be text.");
  return it->get<std::string>();
}

void send_json(httplib::Response& res, const json& body, int status) {
  res.status = status;
  res.set_content(to_json_line(body), "application/json");
}

json HttpError::body() const {
  json body = json::object();
  body["error"] = what();
  // Assignment by key overwrites, so a detail named "error" would replace the message set above.
  for (auto it = details_.begin(); it != details_.end(); ++it) body[it.key()] = it.value();
  return body;
}

}  // namespace quillmark::service
