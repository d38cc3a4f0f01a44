#include "service/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillmark::service {

namespace {

using Clock = std::chrono::steady_clock;

// The deadline of the request being read on this worker: a connection is served on one
// thread from its first byte to its last.
thread_local Clock::time_point read_deadline = Clock::time_point::max();

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

// The connection's socket; every read waits no longer than the request's deadline allows.
class DeadlineStream : public httplib::Stream {
 public:
  explicit DeadlineStream(socket_t sock) : sock_(sock) {}

  bool is_readable() const override { return wait_for(POLLIN, remaining_read_ms()); }
  bool is_writable() const override { return wait_for(POLLOUT, WRITE_WAIT_MS); }

  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t got;
    do {
      got = recv(sock_, ptr, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do {
      sent = send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) address_of(addr, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  static constexpr int WRITE_WAIT_MS = 5000;

  static int remaining_read_ms() {
    if (read_deadline == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(read_deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }

  bool wait_for(short events, int timeout_ms) const {
    pollfd fd{sock_, events, 0};
    int ready;
    do {
      ready = poll(&fd, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

  socket_t sock_;
};

}  // namespace

void HttpServer::start_body_time(const httplib::Request& req) {
  size_t length = 0;
  if (req.has_header("Content-Length")) {
    try {
      length = std::stoull(req.get_header_value("Content-Length"));
    } catch (const std::exception&) {
    }
  }
  const auto body_time = BODY_TIME_BASE + std::chrono::milliseconds(length / (BODY_BYTES_PER_SECOND / 1000));
  read_deadline = Clock::now() + body_time;
}

void HttpServer::set_listening_socket_options(std::function<void(socket_t)> options) {
  set_socket_options([this, options = std::move(options)](socket_t sock) {
    listening_socket_ = sock;
    options(sock);
  });
}

void HttpServer::widen_backlog() const {
  const socket_t sock = listening_socket_;
  // Listening again only changes the queue's length; when it fails, the library's stays.
  if (sock != INVALID_SOCKET) (void)::listen(sock, SOMAXCONN);
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  read_deadline = Clock::now() + HEAD_TIME_LIMIT;
  DeadlineStream stream(sock);
  bool closed = false;
  // One request per connection (no keep-alive): an idle connection never holds a worker.
  bool served = process_request(stream, true, closed, nullptr);
  read_deadline = Clock::time_point::max();
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return served;
}

}  // namespace quillmark::service
