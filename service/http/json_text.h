// The JSON text forms the service writes. Members keep the order they were set in
// (nlohmann::ordered_json), and every character beyond ASCII is written as \u escapes.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmark::service {

using json = nlohmann::ordered_json;

// One line, ", " between members and ": " after names: the form of HTTP answers and of
// progress events.
std::string to_json_line(const json& value);

// The value, or null for none: how a record's optional member is written.
template <typename T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Two-space indentation: the form of every file the service keeps.
std::string to_json_file_text(const json& value);

}  // namespace quillmark::service
