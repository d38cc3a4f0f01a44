// The single-instance lock: an exclusive flock on a file in the per-user Quillmark
// folder, held for the life of the process. The kernel releases it however the process
// ends (quit, signal, crash, a self-ending host), so a lock is never left stale.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

namespace quillmark::platform {

class InstanceLock {
 public:
  // Opens (creating folder and file when missing) the lock file and takes the lock when
  // it is free, without waiting. When the file cannot be opened at all the lock counts as
  // free but is not held (no other instance can be detected then).
  explicit InstanceLock(const std::filesystem::path& path);
  // Releases the lock, unless take_when_free() is still waiting (the waiter then keeps
  // the file open and holds the lock for the rest of the process).
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // True when another process (or another InstanceLock) held the lock when this one was
  // made: the counterpart of a named mutex that already existed.
  bool held_elsewhere() const { return held_elsewhere_; }
  // True once this object holds the lock.
  bool held() const;

  // Tries to take the lock until `seconds` have passed; true once held.
  bool take_within(double seconds);

  // For a host that goes on although the lock was taken (a reconnect that replaced a hung
  // host): waits on a background thread and takes the lock as soon as its holder ends, so
  // that later starts hand over to this host.
  void take_when_free();

 private:
  struct State;
  std::shared_ptr<State> state_;
  bool held_elsewhere_ = false;
};

}  // namespace quillmark::platform
