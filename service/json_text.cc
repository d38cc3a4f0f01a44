#include "service/json_text.h"

#include "platform/json_file.h"

namespace quillmark::service {

namespace {

// nlohmann's dump(-1) writes no blanks; walk the value and join the pieces it writes for
// scalars with the separators we want.
void write_line(const json& v, std::string& out) {
  if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += json(it.key()).dump(-1, ' ', true);
      out += ": ";
      write_line(it.value(), out);
    }
    out.push_back('}');
  } else if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      write_line(item, out);
    }
    out.push_back(']');
  } else {
    out += v.dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

}  // namespace

std::string to_json_line(const json& value) {
  std::string out;
  write_line(value, out);
  return out;
}

std::string to_json_file_text(const json& value) { return platform::json_file_text(value); }

}  // namespace quillmark::service
