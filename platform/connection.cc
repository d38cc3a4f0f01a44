/*
 * Finds an open connection's descriptor by going through /proc/self/fd for a socket whose two ends
 * both match. The constructor searches once and keeps the first match in fd_. closed() then peeks
 * at that descriptor to tell whether the client has gone.
 */
#include "platform/connection.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace quillmark::platform {

namespace {

// Whether a socket address is the given text address and port (IPv4 or IPv6).
bool same_address(const sockaddr_storage& sa, const std::string& addr, int port) {
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    in_addr want{};
    // inet_pton returns 1 only for well-formed IPv4 text, so IPv6 text never matches here.
    return ::inet_pton(AF_INET, addr.c_str(), &want) == 1 && in.sin_addr.s_addr == want.s_addr &&
           ntohs(in.sin_port) == port;
  }
  if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    in6_addr want{};
    return ::inet_pton(AF_INET6, addr.c_str(), &want) == 1 &&
           std::memcmp(&in6.sin6_addr, &want, sizeof want) == 0 && ntohs(in6.sin6_port) == port;
  }
  return false;
}

bool is_connection(int fd, const std::string& local_addr, int local_port, const std::string& remote_addr,
                   int remote_port) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  sockaddr_storage local{}, remote{};
  socklen_t local_len = sizeof local, remote_len = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return false;
  // A listening socket has no peer and drops out here, even when its local address matches.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0) return false;
  return same_address(local, local_addr, local_port) && same_address(remote, remote_addr, remote_port);
}

}  // namespace

PeerProbe::PeerProbe(const std::string& local_addr, int local_port, const std::string& remote_addr,
                     int remote_port) {
  if (local_port <= 0 || remote_port <= 0) return;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives no entries instead of an exception, and fd_
  // stays -1.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    if (is_connection(fd, local_addr, local_port, remote_addr, remote_port)) {
      fd_ = fd;
      return;
    }
  }
}

bool PeerProbe::closed() const {
  if (fd_ < 0) return false;
  char c;
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;  // more bytes from the client: it is still there
  if (n == 0) return true;  // orderly close
  // No data yet (EAGAIN) or an interrupted call says nothing about the client; other errors, such
  // as ECONNRESET, count as closed.
  return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace quillmark::platform
