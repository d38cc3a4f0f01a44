// Small rules for text and loose JSON values that every layer applies the same way:
// trimming, the truth of a JSON value, the text member of an object, the form in which
// stored paths compare, and the bracketed diagnostic lines of standard output.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmark::platform {

inline constexpr std::string_view BLANKS = " \t\r\n\f\v";

// `text` without the characters of `blanks` at either end.
std::string trim(std::string_view text, std::string_view blanks = BLANKS);

// The truth of a JSON value: null, false, 0, "" and empty lists and objects are false,
// everything else is true.
bool truthy(const nlohmann::ordered_json& value);
// The truth of an object's member; false when the member is absent or `object` is no object.
bool truthy_member(const nlohmann::ordered_json& object, const std::string& key);

// The object's member when it is text, otherwise (absent, another type, no object at all)
// the fallback. For settings and loose records; request bodies say what is wrong instead.
std::string text_member(const nlohmann::ordered_json& object, const std::string& key,
                        const std::string& fallback = "");

// The form in which two stored paths compare: Unicode lower case (lower_text) with every
// "/" a "\", so that letter case and the kind of slash are ignored as the data's home
// platform ignores them.
std::string folded_path(const std::string& path);

// `text` with the ASCII letters A-Z made lower case and every other byte kept, whatever the
// process's locale: for keywords, extensions and option values, which are ASCII.
std::string ascii_lower(std::string_view text);

// `text` cut to at most `max_bytes` bytes, never inside a UTF-8 character.
std::string cut_utf8(std::string_view text, size_t max_bytes);

// How deep JSON text from outside may nest: more than any reply or request of ours, far less
// than the parser's recursion can take before the stack runs out.
inline constexpr int MAX_JSON_NESTING = 256;

// Whether the arrays and objects of the JSON text `text` nest at most `limit` deep (brackets
// inside strings do not count). Checked before parsing, which recurses once per level.
bool json_nesting_within(std::string_view text, int limit = MAX_JSON_NESTING);
// The first `count` characters (code points) of a UTF-8 text, as messages quote a failure.
std::string first_characters(std::string_view text, size_t count);

// Writes "[tag] text" and a line end to standard output at once: the console and the
// process-level tests read these lines while the process runs. A text of several lines
// gives one "[tag] " line for each.
void diagnostic(std::string_view tag, std::string_view text);

}  // namespace quillmark::platform
