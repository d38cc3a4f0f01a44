#include "platform/test_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/text.h"

namespace quillmark::platform {
namespace {

// The hold folder, when the environment names one that only this user can write: another
// account must not be able to stop the host by making a file.
std::optional<std::string> hold_folder() {
  const char* dir = std::getenv("QUILLMARK_TEST_HOLD_DIR");
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  struct stat st {};
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return std::nullopt;
  return std::string(dir);
}

bool valid_point_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return name.front() != '.';
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// One line per arrival, so a test can wait for the n-th time a point is reached.
void mark_reached(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const char line[] = "reached\n";
  [[maybe_unused]] const ssize_t written = write(fd, line, sizeof line - 1);
  close(fd);
}

}  // namespace

bool test_holds_enabled() { return hold_folder().has_value(); }

void test_hold_point(std::string_view name) {
  const std::optional<std::string> folder = hold_folder();
  if (!folder || !valid_point_name(name)) return;
  const std::string hold = *folder + "/" + std::string(name);
  if (!exists(hold)) return;
  mark_reached(hold + ".reached");
  diagnostic("test", "held at " + std::string(name));
  const auto deadline = std::chrono::steady_clock::now() + HOLD_TIME_LIMIT;
  while (exists(hold) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quillmark::platform
