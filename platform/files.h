// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmark::platform {

// The file's bytes, or nothing when it cannot be read or is no regular file (a FIFO, a
// device or a folder reads as nothing at once, never blocking).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes `data` to a temporary file in the target's folder, flushes it to disk and renames
// it over `path`, so that readers see either the old file or the new one, never a part.
// Throws std::runtime_error naming the file when any step fails; the old file is then
// untouched and no temporary file is left behind.
void write_file_atomic(const std::filesystem::path& path, const std::string& data);

// Creates a new empty file in `dir` named prefix + random + suffix (like mkstemps) and
// returns its path. Throws std::runtime_error on failure.
std::filesystem::path make_temp_file(const std::filesystem::path& dir, const std::string& prefix,
                                     const std::string& suffix);

namespace testing {

// Makes the next write_file_atomic of `path` stop after `after_bytes` bytes of its
// temporary file and fail as a full disk would (ENOSPC), so that tests can show what an
// interrupted write leaves behind. Applies once, from any thread.
void fail_next_write(const std::filesystem::path& path, size_t after_bytes);

}  // namespace testing

}  // namespace quillmark::platform
