// Progress records of long operations and the cancel flags of generations.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "service/json_text.h"

namespace quillmark::service {

struct ProgressRecord {
  long long step = 0;
  long long total = 0;
  std::string name;
  bool done = false;
  std::string phase = "convert";
  std::optional<std::string> error;

  // The record as the stream sends it: members in this order, `error` only when set.
  json to_json() const;
  bool operator==(const ProgressRecord&) const = default;
};

// The progress map and the cancel flags, under one lock. A record is replaced whole on
// every publication and never removed.
class ProgressBoard {
 public:
  // Replaces the key's record; does nothing for an empty key.
  void _set_progress(const std::string& key, long long step, long long total,
                     const std::string& name = "", bool done = false,
                     std::optional<std::string> error = std::nullopt,
                     const std::string& phase = "convert");

  // As _set_progress, then pauses the calling thread (0.4 s by default) when the record is
  // neither done nor failed, so the stream sends it before a long step blocks the thread.
  void _progress_publish(const std::string& key, long long step, long long total,
                         const std::string& name = "", bool done = false,
                         std::optional<std::string> error = std::nullopt,
                         const std::string& phase = "convert");

  std::optional<ProgressRecord> get(const std::string& key) const;

  void set_cancel(const std::string& token, bool value);
  bool cancelled(const std::string& token) const;
  void remove_cancel(const std::string& token);

  // Test aid: the pause of _progress_publish.
  void set_publish_pause(std::chrono::milliseconds pause) { publish_pause_ = pause; }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ProgressRecord> records_;  // guarded by mutex_
  std::unordered_map<std::string, bool> cancel_flags_;       // guarded by mutex_
  std::chrono::milliseconds publish_pause_{400};
};

}  // namespace quillmark::service
