/*
 * Reads request bodies, form fields and JSON members for the routes and writes their JSON answers.
 * Unusable JSON input is thrown as BadRequest, while send_error answers directly through send_json
 * with the status it is given.
 */
#include "service/http_util.h"

namespace quillmark::service {

json read_json_body(const httplib::Request& req) {
  if (trim(req.body).empty()) return json::object();
  json body;
  try {
    body = json::parse(req.body);
  } catch (const json::exception&) {
    throw BadRequest("Request body is not valid JSON.");
  }
  if (body.is_null()) return json::object();
  if (!body.is_object()) throw BadRequest("Request body must be a JSON object.");
  return body;
}

std::string form_field(const httplib::Request& req, const std::string& name) {
  // An uploaded part wins over a parameter of the same name.
  if (req.has_file(name)) return req.get_file_value(name).content;
  if (req.has_param(name)) return req.get_param_value(name);
  return "";
}

std::string json_text(const json& body, const std::string& key, const std::string& fallback) {
  auto it = body.find(key);
  // A member set to null counts as absent, so both give the fallback.
  if (it == body.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw BadRequest("'" + key + "' must be text.");
  return it->get<std::string>();
}

std::string trim(const std::string& text) {
  static const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(blanks);
  // For "  ab " first is 2 and last is 3, so two characters are kept from index 2.
  return text.substr(first, last - first + 1);
}

void send_json(httplib::Response& res, const json& body, int status) {
  res.status = status;
  res.set_content(to_json_line(body), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  json body = json::object();
  body["error"] = message;
  send_json(res, body, status);
}

}  // namespace quillmark::service
