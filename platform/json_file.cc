#include "platform/json_file.h"

#include <ctime>
#include <map>
#include <memory>
#include <system_error>

#include <unistd.h>

#include "platform/files.h"
#include "platform/text.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

namespace {

// The file's key in the lock registry: the same file named two ways (relative, through a
// symbolic link, with "." or "..") gets the same lock.
std::string lock_key(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) full = path;
  fs::path canonical = fs::weakly_canonical(full, ec);
  return (ec ? full.lexically_normal() : canonical).string();
}

// One mutex per file for the life of the process; entries are never removed, and the
// service keeps only a handful of files.
std::recursive_mutex& file_mutex(const fs::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> registry;
  std::lock_guard<std::mutex> guard(registry_mutex);
  auto& slot = registry[lock_key(path)];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

// nlohmann's dump(-1) writes no blanks; walk the value and join the pieces it writes for
// scalars with the separators we want.
void write_line(const json& v, std::string& out) {
  if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += json(it.key()).dump(-1, ' ', true, json::error_handler_t::replace);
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

// The text with every comma dropped that only a closing bracket follows (outside strings):
// the stray comma a hand edit most often leaves.
std::string without_trailing_commas(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size())
        out.push_back(text[++i]);
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      size_t next = text.find_first_not_of(" \t\r\n", i + 1);
      if (next != std::string::npos && (text[next] == '}' || text[next] == ']')) continue;
    }
    out.push_back(c);
  }
  return out;
}

// What can still be read of a file that does not parse; null when nothing can.
json salvaged(const std::string& text) {
  const std::string repaired = without_trailing_commas(text);
  for (const std::string* candidate : {&text, &repaired}) {
    try {
      return json::parse(*candidate, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::exception&) {
    }
  }
  return json();
}

// The file's content for a rewrite: `broken` when the file exists but is unusable.
struct CurrentContent {
  json value;
  bool broken = false;
};

CurrentContent current_content(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  auto text = read_file(path);
  if (!text) return {json(), true};
  try {
    return {json::parse(*text)};
  } catch (const json::exception&) {
    return {salvaged(*text), true};
  }
}

std::string today_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Keeps the unusable file under its broken name, as a second name for the same file where
// the file system allows it (no read permission needed), else as a copy. Throws when
// neither works, so that the file is never written over without its copy.
void keep_broken_copy(const fs::path& path) {
  const std::string base = path.string() + ".broken-" + today_text();
  fs::path copy = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(copy, ec)); ++n) copy = base + "-" + std::to_string(n);
  if (::link(path.c_str(), copy.c_str()) != 0) {
    fs::copy_file(path, copy, ec);
    if (ec)
      throw std::system_error(ec, "cannot keep the unreadable " + path.string() + " as " + copy.string());
  }
  diagnostic("config", path.string() + " could not be read; it was kept as " + copy.string());
}

}  // namespace

std::string json_line_text(const json& value) {
  std::string out;
  write_line(value, out);
  return out;
}

std::string json_file_text(const json& value) {
  return value.dump(2, ' ', true, json::error_handler_t::replace);
}

std::optional<json> read_json_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  try {
    return json::parse(*text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

JsonFileLock::JsonFileLock(const fs::path& path) : lock_(file_mutex(path)) {}

void write_json_file(const fs::path& path, const json& value, FileAccess access) {
  std::string text = json_file_text(value);
  JsonFileLock lock(path);
  if (current_content(path).broken) keep_broken_copy(path);
  write_file_atomic(path, text, access);
}

bool update_json_file(const fs::path& path, const std::function<bool(json&)>& change, FileAccess access) {
  JsonFileLock lock(path);
  CurrentContent current = current_content(path);
  if (!change(current.value)) return false;
  if (current.broken) keep_broken_copy(path);
  write_file_atomic(path, json_file_text(current.value), access);
  return true;
}

}  // namespace quillmark::platform
