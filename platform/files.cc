#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmark::platform {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buf).str();
}

static std::runtime_error io_error(const std::string& what, const fs::path& path) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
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

void write_file_atomic(const fs::path& path, const std::string& data) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string prefix(".");
  prefix.append(path.filename().string()).append(".");
  fs::path tmp = make_temp_file(dir, prefix, ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  auto fail = [&](const std::string& what) {
    auto err = io_error(what, path);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw err;
  };
  if (fd < 0) fail("cannot write");
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Keep the permissions of the file being replaced.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  if (::fsync(fd) != 0) fail("cannot flush");
  if (::close(fd) != 0) {
    fd = -1;
    fail("cannot close");
  }
  fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace");
}

}  // namespace quillmark::platform
