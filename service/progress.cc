/*
 * Keeps the latest progress record per key and a cancel flag per token, in two maps behind one
 * mutex. Records are replaced whole and handed out as copies, so no reference into a map outlives
 * the lock.
 */
#include "service/progress.h"

#include <thread>

namespace quillmark::service {

json ProgressRecord::to_json() const {
  json j = json::object();
  j["step"] = step;
  j["total"] = total;
  j["name"] = name;
  j["done"] = done;
  j["phase"] = phase;
  if (error) j["error"] = *error;
  return j;
}

void ProgressBoard::_set_progress(const std::string& key, long long step, long long total,
                                  const std::string& name, bool done,
                                  std::optional<std::string> error, const std::string& phase) {
  if (key.empty()) return;
  // Positional initialization follows the struct's order, where phase comes before error, unlike
  // the parameters.
  ProgressRecord record{step, total, name, done, phase, std::move(error)};
  std::lock_guard<std::mutex> lock(mutex_);
  records_[key] = std::move(record);
}

void ProgressBoard::_progress_publish(const std::string& key, long long step, long long total,
                                      const std::string& name, bool done,
                                      std::optional<std::string> error, const std::string& phase) {
  bool finished = done || error.has_value();
  _set_progress(key, step, total, name, done, std::move(error), phase);
  // The lock was released when _set_progress returned, so other threads can read the new record
  // during the pause.
  if (!finished) std::this_thread::sleep_for(publish_pause_);
}

std::optional<ProgressRecord> ProgressBoard::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void ProgressBoard::set_cancel(const std::string& token, bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  cancel_flags_[token] = value;
}

bool ProgressBoard::cancelled(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = cancel_flags_.find(token);
  // An unknown token counts as not cancelled, and find, unlike operator[], adds no entry for it.
  return it != cancel_flags_.end() && it->second;
}

void ProgressBoard::remove_cancel(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing an absent token does nothing, so repeated removal is harmless.
  cancel_flags_.erase(token);
}

}  // namespace quillmark::service
