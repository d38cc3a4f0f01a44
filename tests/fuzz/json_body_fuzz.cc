// The JSON body reader on any bytes: a body is an object or a 400 HttpError, the text
// members read as text or a 400 HttpError, and what the service writes back reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <httplib.h>

#include "service/http/http_util.h"
#include "service/http/json_text.h"

using quillmark::service::HttpError;
using quillmark::service::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  httplib::Request request;
  request.body.assign(reinterpret_cast<const char*>(data), size);
  json body;
  try {
    body = quillmark::service::read_json_body(request);
  } catch (const HttpError& e) {
    if (e.status() != 400) std::abort();
    return 0;
  }
  if (!body.is_object()) std::abort();
  for (auto it = body.begin(); it != body.end(); ++it) {
    try {
      quillmark::service::json_text(body, it.key());
    } catch (const HttpError& e) {
      if (e.status() != 400) std::abort();
    }
  }
  if (json::parse(quillmark::service::to_json_line(body)) != body) std::abort();
  return 0;
}
