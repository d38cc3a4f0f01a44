// The lock file quillmark.pid: which process serves on which port. It only records the
// running host for the next start; the single-instance decision is the instance lock's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmark::launcher {

inline constexpr int DEFAULT_PORT = 19847;

struct RecordedHost {
  int pid = 0;
  int port = DEFAULT_PORT;
};

// The per-user Quillmark folder that holds the lock file, the instance lock and error.log.
std::filesystem::path quillmark_folder();
std::filesystem::path lock_file_path();
// The file the instance lock is taken on; never deleted.
std::filesystem::path instance_lock_path();

// The record in a lock file's text: nothing unless it is a JSON object whose `pid` is a
// whole number above 0; a `port` that is absent or not a whole number from 1 to 65535
// reads as DEFAULT_PORT.
std::optional<RecordedHost> parse_lock_file(const std::string& text);

// The host the lock file at `path` names, when that process still runs a Quillmark
// executable and holds the instance lock beside the file. A file naming a process that is
// gone, is some other program or is the host of another data folder is stale and is
// deleted; an unreadable file (or a FIFO, device or folder) is simply no record.
std::optional<RecordedHost> read_recorded_host(const std::filesystem::path& path);

// {"pid": ..., "port": ...}, the folder created when missing. Failures are ignored.
void write_lock_file(const std::filesystem::path& path, int pid, int port);

// Whether the process runs a Quillmark executable (any build, from any folder: a newer
// build replaces an older one). Never true for this process, for pid 1 or for a process
// whose executable cannot be read.
bool is_quillmark_host(int pid);

}  // namespace quillmark::launcher
