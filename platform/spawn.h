// How every program this process starts is set up for posix_spawn: what its standard
// streams are, every other descriptor closed (those another thread opened a moment ago
// included, so a child never holds the listening socket, a client's connection or the
// lock), an empty signal mask, and its own process group or session. Header-only, since the
// LibreOffice module is built apart from the platform library.
#pragma once

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

namespace quillmark::platform {

class SpawnSetup {
 public:
  // A group of its own lets a time-out or an ending end everything it started; a session of
  // its own detaches it from ours altogether.
  enum class Detach { own_group, new_session };

  explicit SpawnSetup(Detach detach) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    if (detach == Detach::own_group) {
      posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
      posix_spawnattr_setpgroup(&attr_, 0);
    } else {
      posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    }
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr_, &empty);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard stream `fd` of the child: the file at `path`, or our descriptor `from`.
  void open(int fd, const char* path, int flags, mode_t mode = 0) {
    posix_spawn_file_actions_addopen(&actions_, fd, path, flags, mode);
  }
  void dup(int from, int fd) { posix_spawn_file_actions_adddup2(&actions_, from, fd); }
  void change_folder(const std::filesystem::path& folder) {
    posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
  }

  // Starts `file` (looked up in PATH when `search_path`), with every descriptor from 3 up
  // closed after the streams are set. Returns posix_spawn's error number, 0 when it started.
  int spawn(pid_t& pid, const char* file, char* const argv[], char* const envp[], bool search_path) {
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return search_path ? ::posix_spawnp(&pid, file, &actions_, &attr_, argv, envp)
                       : ::posix_spawn(&pid, file, &actions_, &attr_, argv, envp);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

}  // namespace quillmark::platform
