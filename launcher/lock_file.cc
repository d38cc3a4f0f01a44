/*
 * Writes, parses and checks the record that tells the next start which process is serving and on
 * which port. Reading goes from file text to a parsed pid and port, then to questions put to the
 * system about that pid. The record is believed only when the process exists, runs the expected
 * executable and holds the instance lock file in the record's own folder. A record that parses but
 * fails one of these checks is removed, while text that does not parse is left where it is.
 */
#include "launcher/lock_file.h"

#include <climits>
#include <system_error>

#include "builds/build_info.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "service/http/json_text.h"

namespace quillmark::launcher {

namespace fs = std::filesystem;
using service::json;

fs::path quillmark_folder() { return platform::local_app_data() / "Quillmark"; }

fs::path lock_file_path() { return quillmark_folder() / "quillmark.pid"; }

fs::path instance_lock_path() {
  return quillmark_folder() / "Quillmark_SingleInstance_A3F7C2B19E4D4F8AB6C0D2E5F1A07834.lock";
}

std::optional<RecordedHost> parse_lock_file(const std::string& text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  // Unsigned is tested first because is_number_integer also accepts unsigned values, and one above
  // the long long range would turn negative when read as signed. A fraction such as 5.0 matches
  // neither branch and gives nothing.
  auto whole_in = [](const json& v, long long lo, long long hi) -> std::optional<int> {
    if (v.is_number_unsigned()) {
      auto n = v.get<unsigned long long>();
      if (n < static_cast<unsigned long long>(lo) || n > static_cast<unsigned long long>(hi))
        return std::nullopt;
      return static_cast<int>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<long long>();
      if (n < lo || n > hi) return std::nullopt;
      return static_cast<int>(n);
    }
    return std::nullopt;
  };
  auto pid = value.contains("pid") ? whole_in(value["pid"], 1, INT_MAX) : std::nullopt;
  if (!pid) return std::nullopt;
  RecordedHost host;
  host.pid = *pid;
  // Only the pid decides whether there is a record: a port of 70000 fails the range check and
  // becomes 19847.
  if (value.contains("port")) host.port = whole_in(value["port"], 1, 65535).value_or(DEFAULT_PORT);
  return host;
}

bool is_quillmark_host(int pid) {
  if (pid <= 1 || pid == platform::current_pid()) return false;
  std::string name = platform::process_executable(pid).filename().string();
  // An executable replaced or removed on disk while it runs reads as "name (deleted)".
  const std::string deleted = " (deleted)";
  // "app (deleted)" has 13 characters, and dropping the 10 of the suffix leaves "app".
  if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  return name == builds::EXE_NAME;
}

std::optional<RecordedHost> read_recorded_host(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  auto host = parse_lock_file(*text);
  if (!host) return std::nullopt;
  // Only the host of this data folder holds its instance lock: a Quillmark of another
  // LOCALAPPDATA named by the record is none of this start's business.
  const fs::path instance_lock = path.parent_path() / instance_lock_path().filename();
  // The system can give a finished host's pid to another process, so existence alone proves
  // nothing.
  if (platform::process_exists(host->pid) && is_quillmark_host(host->pid) &&
      platform::process_holds_file(host->pid, instance_lock)) {
    return host;
  }
  std::error_code ec;
  // With the error code form, a failed removal does not throw and the caller still gets no record.
  fs::remove(path, ec);
  return std::nullopt;
}

void write_lock_file(const fs::path& path, int pid, int port) {
  try {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    platform::write_file_atomic(path, service::to_json_line(json{{"pid", pid}, {"port", port}}));
  } catch (const std::exception&) {
    // A host without a lock file still serves; the instance lock keeps it single.
  }
}

}  // namespace quillmark::launcher
