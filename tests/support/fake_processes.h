// Recorders of what a relaunch or an update does to the machine, for tests that must not
// start a program, end themselves or write the desktop's handler files: every call is
// recorded, and a call can be made to fail as the real one would. Give them to a service
// through its TestEnv. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/url_handler.h"

namespace quillmark::testing {

class RecordingProcesses : public platform::ProcessStarter {
 public:
  struct Start {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
  };

  // Makes every later start throw std::runtime_error(reason), as a failed spawn does.
  void fail_starts(std::string reason);

  void start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) override;
  // Recorded; this process goes on.
  void end_this_process_after(std::chrono::milliseconds delay) override;

  std::vector<Start> starts() const;
  std::vector<std::chrono::milliseconds> ends_asked() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;  // guarded by mutex_, and the members below
  std::vector<Start> starts_;
  std::vector<std::chrono::milliseconds> ends_;
};

class RecordingUrlHandlers : public platform::UrlHandlers {
 public:
  // Makes every later registration throw std::runtime_error(reason).
  void fail_registering(std::string reason);

  // True once a handler of the scheme has been registered here.
  bool registered(const std::string& scheme) override;
  void register_handler(const platform::UrlHandler& handler) override;

  std::vector<platform::UrlHandler> handlers() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;  // guarded by mutex_, and handlers_
  std::vector<platform::UrlHandler> handlers_;
};

}  // namespace quillmark::testing
