/*
 * Turns loose text and JSON values into predictable forms without throwing on a wrong type: a
 * lookup on a non-object or absent key yields false or the fallback. The functions keep no state
 * between calls, and those that shorten UTF-8 recognise character starts by bit pattern without
 * validating the text. Only the log writer has an outside effect, on standard output.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/text_case.h"

namespace quillmark::platform {

using json = nlohmann::ordered_json;

std::string trim(std::string_view text, std::string_view blanks) {
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  // A non-blank character exists here, so last is valid and at least first.
  return std::string(text.substr(first, last - first + 1));
}

bool truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return value.get<bool>();
    case json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float: return value.get<double>() != 0.0;
    case json::value_t::string: return !value.get_ref<const std::string&>().empty();
    default: return !value.empty();
  }
}

bool truthy_member(const json& object, const std::string& key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && truthy(*it);
}

std::string text_member(const json& object, const std::string& key, const std::string& fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  // An empty string is still text, so it is returned rather than the fallback.
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string folded_path(const std::string& path) {
  std::string out = lower_text(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string cut_utf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
  // split a character, so it moves back: "aé" (3 bytes) cut to 2 gives "a".
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::string first_characters(std::string_view text, size_t count) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted. The comparison uses the count before this character, so
    // with count 2, "aéb" stops at "b" (i = 3) and returns "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

void diagnostic(std::string_view tag, std::string_view text) {
  // Every line carries the tag, also each line of a several-line text (a traceback), so
  // that a reader of the log can always tell what a line belongs to.
  std::string lines;
  lines.reserve(tag.size() + text.size() + 4);
  size_t start = 0;
  // The body runs at least once, so empty text still prints a tagged line; a final newline adds no
  // extra one.
  do {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.append("[").append(tag).append("] ").append(line).append("\n");
    start = end + 1;
  } while (start < text.size());
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
}

bool json_nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        // The next character is skipped, so an escaped quote does not end the string.
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[" passes and the third "[" fails.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace quillmark::platform
