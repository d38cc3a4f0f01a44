#include "platform/files.h"

#include <cerrno>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text.h"

namespace quillmark::platform {

namespace fs = std::filesystem;

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

namespace {

std::optional<std::string> read_regular_file(const fs::path& path, int extra_flags) {
  // Non-blocking, so that a FIFO or a device put where a file belongs cannot hang the
  // caller at the open; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // Straight into one string of the file's size: a string stream would grow by doubling and
  // copy everything once more at the end, which for a large PDF is most of the read.
  std::string data;
  data.reserve(static_cast<size_t>(info.st_size));
  char chunk[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      data.append(chunk, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return data;
}

}  // namespace

std::optional<std::string> read_file(const fs::path& path) { return read_regular_file(path, 0); }

std::optional<std::string> read_file_not_linked(const fs::path& path) {
  return read_regular_file(path, O_NOFOLLOW);
}

static std::system_error io_error(const std::string& what, const fs::path& path) {
  return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

unsigned normal_file_mode() {
  // umask() can only be read by setting it, which races with every thread creating files;
  // the kernel reports it in the process status instead.
  unsigned mask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      mask = static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 8));
      break;
    }
  }
  return 0666u & ~mask;
}

fs::path make_temp_file(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  std::string pattern = (dir / (prefix + "XXXXXX" + suffix)).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) throw io_error("cannot create a temporary file in", dir);
  ::close(fd);
  return fs::path(buf.data());
}

fs::path make_private_folder(const fs::path& dir, const std::string& prefix) {
  std::string pattern = (dir / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw io_error("cannot create a private folder in", dir);
  return fs::path(pattern);
}

bool is_own_unshared_program(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         (info.st_mode & S_IXUSR) != 0;
}

namespace {

std::mutex injected_mutex;
std::optional<std::pair<fs::path, size_t>> injected_failure;

// The mode a written file gets: see FileAccess and write_file_atomic.
mode_t written_mode(const fs::path& path, FileAccess access) {
  if (access == FileAccess::owner_only) return 0600;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IRUSR)) return st.st_mode & 07777;
  return static_cast<mode_t>(normal_file_mode());
}

// The temporary file's name prefix: "." and the target's name, cut (never inside a UTF-8
// character) so that the temporary name fits a file name even beside a name that does.
std::string temporary_prefix(const fs::path& path) {
  std::string prefix(".");
  prefix.append(cut_utf8(path.filename().string(), MAX_WRITTEN_NAME_BYTES)).append(".");
  return prefix;
}

fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  return (ec ? path : full).lexically_normal();
}

// The byte count after which this write must fail, when a test asked for it.
std::optional<size_t> take_injected_failure(const fs::path& path) {
  std::lock_guard<std::mutex> lock(injected_mutex);
  if (!injected_failure || injected_failure->first != absolute_normal(path)) return std::nullopt;
  size_t after = injected_failure->second;
  injected_failure.reset();
  return after;
}

}  // namespace

void testing::fail_next_write(const fs::path& path, size_t after_bytes) {
  std::lock_guard<std::mutex> lock(injected_mutex);
  injected_failure.emplace(absolute_normal(path), after_bytes);
}

AtomicFile::AtomicFile(fs::path target, FileAccess access)
    : target_(std::move(target)), access_(access), fail_after_(take_injected_failure(target_)) {
  const fs::path dir = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
  temporary_ = make_temp_file(dir, temporary_prefix(target_), ".tmp");
  fd_ = ::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd_ < 0) fail("cannot write");
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      access_(other.access_),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      fail_after_(other.fail_after_) {
  other.temporary_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::exchange(other.temporary_, {});
    access_ = other.access_;
    fd_ = std::exchange(other.fd_, -1);
    written_ = other.written_;
    fail_after_ = other.fail_after_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

void AtomicFile::fail(const std::string& what) {
  auto err = io_error(what, target_);
  discard();
  throw err;
}

void AtomicFile::write(const char* data, size_t size) {
  if (fd_ < 0) {
    errno = EBADF;
    fail("cannot write");
  }
  const bool disk_full = fail_after_ && written_ + size > *fail_after_;
  if (disk_full) size = *fail_after_ - written_;
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    data += n;
    size -= static_cast<size_t>(n);
    written_ += static_cast<size_t>(n);
  }
  if (disk_full) {
    errno = ENOSPC;
    fail("cannot write");
  }
}

void AtomicFile::copy_from(const fs::path& source) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("cannot read " + source.string() + " for");
  struct stat info {};
  if (!fail_after_ && written_ == 0 && ::fstat(in, &info) == 0 && ::ioctl(fd_, FICLONE, in) == 0) {
    written_ = static_cast<size_t>(info.st_size);
    ::close(in);
    return;
  }
  // Without shared blocks (another file system, or one that has none) the kernel copies;
  // where it cannot, and for a test's full disk, the bytes go through write().
  bool by_kernel = !fail_after_;
  while (true) {
    ssize_t n = 0;
    if (by_kernel) {
      n = ::copy_file_range(in, nullptr, fd_, nullptr, size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        by_kernel = false;
        continue;
      }
      if (n > 0) written_ += static_cast<size_t>(n);
    } else {
      char chunk[1 << 16];
      n = ::read(in, chunk, sizeof chunk);
      if (n > 0) {
        try {
          write(chunk, static_cast<size_t>(n));
        } catch (...) {
          ::close(in);
          throw;
        }
      }
    }
    if (n == 0) break;
    if (n < 0 && errno != EINTR) {
      const int error = errno;
      ::close(in);
      errno = error;
      fail("cannot write");
    }
  }
  ::close(in);
}

void AtomicFile::start_flush() noexcept {
  // Only a hint: commit()'s fsync still decides what is on disk.
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void AtomicFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    fail("cannot write");
  }
  if (::fchmod(fd_, written_mode(target_, access_)) != 0) fail("cannot set the mode of");
  if (::fsync(fd_) != 0) fail("cannot flush");
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) fail("cannot close");
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("cannot replace");
  temporary_.clear();
}

void write_file_atomic(const fs::path& path, const std::string& data, FileAccess access) {
  AtomicFile file(path, access);
  file.write(data.data(), data.size());
  file.commit();
}

}  // namespace quillmark::platform
