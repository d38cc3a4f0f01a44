/*
 * Builds the path of a Wine prefix's user hive and picks one key's string values out of such a
 * file's text. wine_user_hive opens nothing; registry_key_values works on text that is handed to
 * it. It walks that text line by line: a bracketed line, decoded by key_name, switches collection
 * on or off, and quoted_text decodes the names and values in between, with append_utf8 turning
 * hexadecimal escapes into UTF-8. Nothing is kept between calls.
 */
#include "platform/legacy_registry.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/text_case.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

namespace {

// Code 0xE9 takes the two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    if (code > 0xFFFF) code = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A quoted hive string starting at `at` (the opening quote); `at` ends past the closing one.
std::string quoted_text(const std::string& line, size_t& at) {
  std::string out;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] != '\\' || at + 1 >= line.size()) {
      out.push_back(line[at]);
      continue;
    }
    const char next = line[++at];
    if (next == 'n') {
      out.push_back('\n');
    } else if (next == 'x') {
      size_t digits = 0;
      unsigned long code = 0;
      // At most four digits are taken, so a digit that follows as ordinary text stays text:
      // \x00e91 is code 0xE9 and then the character 1.
      while (digits < 4 && at + 1 < line.size() && std::isxdigit(static_cast<unsigned char>(line[at + 1]))) {
        code = code * 16 + std::stoul(std::string(1, line[++at]), nullptr, 16);
        ++digits;
      }
      append_utf8(out, code);
    } else {
      out.push_back(next);
    }
  }
  ++at;
  return out;
}

// The key name of a "[...] timestamp" line with its doubled backslashes made single.
std::string key_name(const std::string& line) {
  std::string name;
  for (size_t i = 1; i < line.size() && line[i] != ']'; ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') ++i;
    name.push_back(line[i]);
  }
  return name;
}

}  // namespace

fs::path wine_user_hive() {
  if (auto prefix = env("WINEPREFIX"); prefix && !prefix->empty()) return fs::path(*prefix) / "user.reg";
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".wine" / "user.reg";
  return {};
}

std::optional<std::map<std::string, std::string>> registry_key_values(const std::string& hive_text,
                                                                      const std::string& key) {
  const std::string wanted = lower_text(key);
  std::optional<std::map<std::string, std::string>> values;
  bool inside = false;
  size_t start = 0;
  while (start < hive_text.size()) {
    size_t end = hive_text.find('\n', start);
    if (end == std::string::npos) end = hive_text.size();
    const std::string line = trim(hive_text.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("[")) {
      inside = lower_text(key_name(line)) == wanted;
      // A key that is present without string values gives an empty map, not nullopt; a second
      // section of the same key adds to the first one's map.
      if (inside && !values) values.emplace();
      continue;
    }
    if (!inside || !line.starts_with("\"")) continue;
    size_t at = 0;
    std::string name = quoted_text(line, at);
    if (at >= line.size() || line[at] != '=') continue;
    std::string rest = line.substr(at + 1);
    if (rest.starts_with("str(2):")) rest = rest.substr(7);
    // Values of other types, such as dword: or hex:, have no quote here and are skipped.
    if (!rest.starts_with("\"")) continue;
    size_t value_at = 0;
    (*values)[name] = quoted_text(rest, value_at);
  }
  return values;
}

}  // namespace quillmark::platform
