#include "platform/json_file.h"

#include <map>
#include <memory>
#include <system_error>

#include "platform/files.h"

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

void write_json_file(const fs::path& path, const json& value) {
  std::string text = json_file_text(value);
  JsonFileLock lock(path);
  write_file_atomic(path, text);
}

bool update_json_file(const fs::path& path, const std::function<bool(json&)>& change) {
  JsonFileLock lock(path);
  json value = read_json_file(path).value_or(json());
  if (!change(value)) return false;
  write_file_atomic(path, json_file_text(value));
  return true;
}

}  // namespace quillmark::platform
