/*
 * Keeps, per session token, the paths of report files and the mark that a generation is under way,
 * all under one mutex. Disk access stays outside the lock: stamps are read before it is taken, and
 * paths to delete are first moved out of the shared containers. Published reports are recognised
 * by size and write time and are not deleted here.
 */
#include "service/state/report_temps.h"

namespace quillmark::service {

namespace {

namespace fs = std::filesystem;

// The size and time of a regular file, or nothing.
template <typename Stamp>
std::optional<Stamp> stamp_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  Stamp stamp;
  stamp.size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  stamp.written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return stamp;
}

}  // namespace

void ReportTemps::record_published(const std::string& token, const fs::path& path) {
  const std::optional<WrittenStamp> stamp = stamp_of<WrittenStamp>(path);
  std::lock_guard<std::mutex> lock(mutex_);
  Published& published = published_[token];
  // The last path moves on even when no stamp could be read; published_by answers from the stamps
  // alone.
  published.last = path;
  if (stamp) published.files[path.string()] = *stamp;
}

bool ReportTemps::published_by(const std::string& token, const fs::path& path) const {
  const std::optional<WrittenStamp> now = stamp_of<WrittenStamp>(path);
  if (!now) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto session = published_.find(token);
  if (session == published_.end()) return false;
  auto file = session->second.files.find(path.string());
  // Both size and write time must match: a report stamped at 5000 bytes is no longer the session's
  // once it has 5001, or the same size with another time. The key is the path as spelled, so
  // callers must use the spelling they recorded.
  return file != session->second.files.end() && file->second == *now;
}

std::optional<fs::path> ReportTemps::last_published(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto session = published_.find(token);
  if (session == published_.end() || session->second.last.empty()) return std::nullopt;
  return session->second.last;
}

void ReportTemps::_cleanup_report_temp(const std::string& token) {
  std::filesystem::path old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _report_temps.find(token);
    if (it == _report_temps.end()) return;
    // Taking the path out and erasing the entry under one lock means that of two simultaneous
    // calls only one deletes the file, and a path recorded afterwards is not lost.
    old = std::move(it->second);
    _report_temps.erase(it);
  }
  std::error_code ec;
  std::filesystem::remove(old, ec);
}

void ReportTemps::record_view_copy(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  view_copies_.push_back(path);
}

void ReportTemps::remove_view_copies() {
  std::vector<std::filesystem::path> copies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap empties the shared list, so a copy recorded during the deletions below waits for
    // the next call.
    copies.swap(view_copies_);
  }
  for (const auto& copy : copies) {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
  }
}

void ReportTemps::record(const std::string& token, const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Overwrites an earlier path without touching its file. Call _cleanup_report_temp first if that
  // file is to go, since its path is forgotten here.
  _report_temps[token] = path;
}

std::optional<std::filesystem::path> ReportTemps::path(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = _report_temps.find(token);
  if (it == _report_temps.end()) return std::nullopt;
  return it->second;
}

bool ReportTemps::try_begin_generation(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  // insert tests and marks in one step under the lock, so of two simultaneous calls for a token
  // just one gets true.
  return generating_.insert(token).second;
}

void ReportTemps::end_generation(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erases without asking who set the mark, so only the caller that got true from
  // try_begin_generation may call this; Generation ensures that with held_.
  generating_.erase(token);
}

}  // namespace quillmark::service
