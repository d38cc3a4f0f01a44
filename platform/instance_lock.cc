/*
 * Takes an exclusive flock on one file and tracks whether this object holds it. The constructor
 * tries once without waiting; a caller that finds the lock taken can then poll for a limited time
 * or leave a background thread waiting. Both paths record success in the shared state that held()
 * reads.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillmark::platform {

// Shared with the detached waiter, which can outlive the InstanceLock. The flags are atomic
// because that thread writes them while the owner reads them.
struct InstanceLock::State {
  int fd = -1;
  std::atomic<bool> held{false};
  std::atomic<bool> waiting{false};
};

InstanceLock::InstanceLock(const std::filesystem::path& path) : state_(std::make_shared<State>()) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Close-on-exec: a browser started from here must never inherit (and keep) the lock.
  state_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (state_->fd < 0) return;
  int rc;
  while ((rc = ::flock(state_->fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc == 0) {
    state_->held = true;
  } else if (errno == EWOULDBLOCK) {
    held_elsewhere_ = true;
  }
}

InstanceLock::~InstanceLock() {
  if (state_->waiting) return;               // the waiter owns the descriptor from now on
  if (state_->fd >= 0) ::close(state_->fd);  // closing releases the lock
}

bool InstanceLock::held() const { return state_->held; }

bool InstanceLock::take_within(double seconds) {
  if (state_->held) return true;
  if (state_->fd < 0 || state_->waiting) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The deadline is tested after an attempt, so zero or negative seconds still gives one try.
  while (true) {
    if (::flock(state_->fd, LOCK_EX | LOCK_NB) == 0) {
      state_->held = true;
      return true;
    }
    if (errno != EINTR && errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void InstanceLock::take_when_free() {
  if (state_->fd < 0 || state_->held || state_->waiting) return;
  state_->waiting = true;
  std::thread([state = state_] {
    int rc;
    while ((rc = ::flock(state->fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc == 0) state->held = true;
    // Cleared last, so whoever sees the wait finished also sees its result in `held`.
    state->waiting = false;
  }).detach();
}

}  // namespace quillmark::platform
