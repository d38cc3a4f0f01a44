// hide_folder FOLDER PROGRAM [ARGUMENT...]: runs PROGRAM with FOLDER covered by an empty
// tmpfs that only PROGRAM and its children see (a mount namespace of their own), so that a
// test can show that an installed copy needs nothing of the tree it was built from. As a
// user other than root it takes a user namespace too, mapping that user to itself.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "hide_folder: %s: %s\n", what, std::strerror(errno));
  return 126;
}

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hide_folder FOLDER PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return fail("unshare");
    // The same user inside as outside, so that files keep their owner.
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return fail("id maps");
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return fail("unshare");
  }
  // Private first: the tmpfs must not reach the mounts of the rest of the machine.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail("mount --make-rprivate /");
  if (::mount("hidden", argv[1], "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=1m") != 0) {
    return fail("mount tmpfs");
  }
  ::execv(argv[2], argv + 2);
  return fail(argv[2]);
}
