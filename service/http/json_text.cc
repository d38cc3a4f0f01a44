/*
 * Hands both JSON text forms to the platform's writers, which alone decide their layout.
 */
#include "service/http/json_text.h"

#include "platform/json_file.h"

namespace quillmark::service {

std::string to_json_line(const json& value) { return platform::json_line_text(value); }

std::string to_json_file_text(const json& value) { return platform::json_file_text(value); }

}  // namespace quillmark::service
