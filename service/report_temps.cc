/*
 * Keeps three sets of shared state under one mutex: report files by token, view copies awaiting
 * deletion, and the tokens whose generation is running. Paths are taken out under the lock and
 * deleted from disk after it is released, so slow file work does not hold up other callers. A
 * successful try_begin_generation has to be paired with end_generation, or later attempts for that
 * token are refused.
 */
#include "service/report_temps.h"

namespace quillmark::service {

void ReportTemps::_cleanup_report_temp(const std::string& token) {
  std::filesystem::path old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = _report_temps.find(token);
    if (it == _report_temps.end()) return;
    old = std::move(it->second);
    _report_temps.erase(it);
  }
  // The error_code overload reports a failed deletion without throwing; the entry is gone from the
  // map either way.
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
    copies.swap(view_copies_);
  }
  for (const auto& copy : copies) {
    std::error_code ec;
    std::filesystem::remove(copy, ec);
  }
}

void ReportTemps::record(const std::string& token, const std::filesystem::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  // insert yields false when the token is already present, so test and claim are one step under
  // the lock.
  return generating_.insert(token).second;
}

void ReportTemps::end_generation(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  generating_.erase(token);
}

}  // namespace quillmark::service
