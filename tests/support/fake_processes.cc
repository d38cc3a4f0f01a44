/*
 * Two recorders take the place of process starts and URL handler registration, and keep the
 * requests in memory. Each can be told to fail; it then throws before it records, so starts() and
 * handlers() list only the calls that succeeded. A failure stays in force, as nothing here clears
 * it. Each recorder guards its state with a mutex of its own.
 */
#include "tests/support/fake_processes.h"

#include <algorithm>
#include <stdexcept>

namespace quillmark::testing {

void RecordingProcesses::fail_starts(std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = std::move(reason);
}

void RecordingProcesses::start_detached(const std::vector<std::string>& argv,
                                        const std::filesystem::path& cwd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_) throw std::runtime_error(*failure_);
  starts_.push_back({argv, cwd});
}

void RecordingProcesses::end_this_process_after(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  // fail_starts() has no effect here: the delay is noted even when starts are set to fail.
  ends_.push_back(delay);
}

std::vector<RecordingProcesses::Start> RecordingProcesses::starts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return starts_;
}

std::vector<std::chrono::milliseconds> RecordingProcesses::ends_asked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ends_;
}

void RecordingUrlHandlers::fail_registering(std::string reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = std::move(reason);
}

bool RecordingUrlHandlers::registered(const std::string& scheme) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The comparison is exact, case included. A registration that threw left nothing in handlers_,
  // so its scheme still counts as unregistered.
  return std::any_of(handlers_.begin(), handlers_.end(),
                     [&scheme](const platform::UrlHandler& h) { return h.scheme == scheme; });
}

void RecordingUrlHandlers::register_handler(const platform::UrlHandler& handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_) throw std::runtime_error(*failure_);
  handlers_.push_back(handler);
}

std::vector<platform::UrlHandler> RecordingUrlHandlers::handlers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handlers_;
}

}  // namespace quillmark::testing
