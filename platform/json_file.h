// The JSON files the service keeps (settings, the sets file, the archive index, the
// analysis cache): one text form, one in-process lock per file, and rewrites that never
// leave a half-written file behind.
//
// Every writer of such a file goes through this header, so two request threads that
// update the same file one after the other never lose each other's change.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmark::platform {

// Members keep the order they were first written in.
using json = nlohmann::ordered_json;

// The file form: UTF-8, two-space indentation, every character beyond ASCII as \u
// escapes. Text that is not valid UTF-8 is written with U+FFFD in its place instead of
// failing the write.
std::string json_file_text(const json& value);

// The one-line form: ", " between members and items, ": " after names, \u escapes beyond
// ASCII (U+FFFD for text that is not UTF-8). HTTP answers and bodies, and files kept
// without indentation, use it.
std::string json_line_text(const json& value);

// The file parsed as JSON, or nothing when it is missing, cannot be read, or is not
// UTF-8 JSON. Needs no lock: files are only ever replaced whole by rename.
std::optional<json> read_json_file(const std::filesystem::path& path);

// Holds the in-process lock of one file (keyed by its absolute, symlink-resolved path)
// for the object's lifetime. Take it around a read-modify-write that spans several calls;
// the lock is recursive, so the calls below may be made while holding it.
class JsonFileLock {
 public:
  explicit JsonFileLock(const std::filesystem::path& path);
  JsonFileLock(const JsonFileLock&) = delete;
  JsonFileLock& operator=(const JsonFileLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Writes the whole value in the file form under the file's lock: to a temporary file in
// the same folder, flushed, then renamed over the old one. Throws std::runtime_error
// naming the file when that fails; the old file is then untouched.
void write_json_file(const std::filesystem::path& path, const json& value);

// Read-modify-write under the file's lock. `change` receives the current content (null
// when the file is missing or does not parse) and returns true when it changed the value
// and the file must be rewritten. Returns whether the file was written. An exception from
// `change` or from the write reaches the caller with the file as it was.
bool update_json_file(const std::filesystem::path& path, const std::function<bool(json&)>& change);

}  // namespace quillmark::platform
