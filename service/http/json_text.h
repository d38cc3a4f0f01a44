// The JSON text forms the service writes. Members keep the order they were set in
// (nlohmann::ordered_json), and every character beyond ASCII is written as \u escapes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quillmark::service {

using json = nlohmann::ordered_json;

// One line, ", " between members and ": " after names: the form of HTTP answers and of
// progress events.
std::string to_json_line(const json& value);

// Two-space indentation: the form of every file the service keeps.
std::string to_json_file_text(const json& value);

}  // namespace quillmark::service
