#include "service/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_owner.h"
#include "platform/text.h"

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
// What the head gate read comes first.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, std::string received) : sock_(sock), received_(std::move(received)) {}

  bool is_readable() const override {
    return used_ < received_.size() || wait_for(POLLIN, remaining_read_ms());
  }
  bool is_writable() const override { return wait_for(POLLOUT, WRITE_WAIT_MS); }

  ssize_t read(char* ptr, size_t size) override {
    if (used_ < received_.size()) {
      const size_t count = std::min(size, received_.size() - used_);
      std::memcpy(ptr, received_.data() + used_, count);
      used_ += count;
      return static_cast<ssize_t>(count);
    }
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
  std::string received_;
  size_t used_ = 0;
};

void close_connection(socket_t sock) {
  shutdown(sock, SHUT_RDWR);
  close(sock);
}

}  // namespace

// One thread watching the connections whose head has not yet arrived. It reads what comes
// (so a partial head does not keep the socket readable) and hands the connection on once the
// blank line ending the head is there; one whose head is not complete within HEAD_TIME_LIMIT
// of its arrival is closed.
class HeadGate {
 public:
  using Ready = std::function<void(socket_t, std::string)>;

  explicit HeadGate(Ready ready)
      : ready_(std::move(ready)), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) throw std::runtime_error("cannot make the head gate's event descriptor");
    thread_ = std::thread([this] { watch(); });
  }
  ~HeadGate() {
    stop();
    close(wake_fd_);
  }
  HeadGate(const HeadGate&) = delete;
  HeadGate& operator=(const HeadGate&) = delete;

  void park(socket_t sock) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      arrived_.push_back({sock, Clock::now() + HEAD_TIME_LIMIT, {}});
    }
    wake();
  }

  // Closes the connections still waiting and ends the thread.
  void stop() {
    stopping_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Waiting {
    socket_t sock;
    Clock::time_point deadline;
    std::string received;
  };

  void wake() const {
    const uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }

  void take_arrivals(std::vector<Waiting>& waiting) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : arrived_) waiting.push_back(std::move(entry));
    arrived_.clear();
  }

  static int wait_ms(const std::vector<Waiting>& waiting) {
    if (waiting.empty()) return -1;
    Clock::time_point first = Clock::time_point::max();
    for (const auto& entry : waiting) first = std::min(first, entry.deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) + 1 : 0;
  }

  // Reads what has come; true when the connection is done waiting (handed on or closed).
  bool gather(Waiting& entry) {
    char chunk[16 << 10];
    while (entry.received.size() < HEAD_GATHER_LIMIT) {
      const ssize_t got = recv(entry.sock, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (got <= 0) {
        close_connection(entry.sock);
        return true;
      }
      const size_t searched_from = entry.received.size() < 3 ? 0 : entry.received.size() - 3;
      entry.received.append(chunk, static_cast<size_t>(got));
      if (entry.received.find("\r\n\r\n", searched_from) != std::string::npos) break;
    }
    if (entry.received.find("\r\n\r\n") == std::string::npos && entry.received.size() < HEAD_GATHER_LIMIT) {
      return false;
    }
    ready_(entry.sock, std::move(entry.received));
    return true;
  }

  void watch() {
    std::vector<Waiting> waiting;
    std::vector<pollfd> fds;
    while (!stopping_) {
      take_arrivals(waiting);
      fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
      for (const auto& entry : waiting) fds.push_back({entry.sock, POLLIN, 0});
      const int ready = poll(fds.data(), fds.size(), wait_ms(waiting));
      if (ready < 0 && errno != EINTR) break;
      uint64_t count = 0;
      (void)::read(wake_fd_, &count, sizeof count);
      const auto now = Clock::now();
      std::vector<Waiting> still;
      for (size_t i = 0; i < waiting.size(); ++i) {
        Waiting& entry = waiting[i];
        if ((fds[i + 1].revents != 0 && gather(entry))) continue;
        if (now >= entry.deadline) {
          close_connection(entry.sock);
          continue;
        }
        still.push_back(std::move(entry));
      }
      waiting = std::move(still);
    }
    take_arrivals(waiting);
    for (const auto& entry : waiting) close_connection(entry.sock);
  }

  Ready ready_;
  const int wake_fd_;
  std::mutex mutex_;
  std::vector<Waiting> arrived_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The library's task queue: its accept loop calls enqueue for each connection, and the call
// runs at once on that loop (it only parks the connection at the gate). The connections that
// are ready go to the worker pool.
class GatedQueue : public httplib::TaskQueue {
 public:
  explicit GatedQueue(HttpServer& server)
      : server_(server),
        pool_(server.workers_, server.max_long_, server.max_slow_),
        gate_([this](socket_t sock, std::string received) {
          const WorkKind kind = server_.kind_of(received);
          pool_.submit(kind, [this, sock, received = std::move(received)]() mutable {
            server_.serve(sock, std::move(received));
          });
        }) {
    server_.gate_ = &gate_;
  }
  ~GatedQueue() override { GatedQueue::shutdown(); }

  void enqueue(std::function<void()> fn) override { fn(); }

  void shutdown() override {
    server_.gate_ = nullptr;
    gate_.stop();
    pool_.shutdown();
  }

 private:
  HttpServer& server_;
  WorkerPool pool_;
  HeadGate gate_;
};

HttpServer::HttpServer(size_t workers, size_t max_long, size_t max_slow)
    : workers_(workers), max_long_(max_long), max_slow_(max_slow) {
  new_task_queue = [this] { return new GatedQueue(*this); };
}

HttpServer::~HttpServer() = default;

WorkKind HttpServer::kind_of(std::string_view head) const {
  if (!classifier_) return WorkKind::quick;
  const size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const size_t method_end = line.find(' ');
  if (method_end == std::string_view::npos) return WorkKind::quick;
  const std::string_view method = line.substr(0, method_end);
  std::string_view target = line.substr(method_end + 1);
  target = target.substr(0, target.find_first_of(" ?"));
  return classifier_(method, target);
}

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
  // The page's secret is handed to whoever asks for the page, so a connection another
  // account made gets nothing at all, not even an error.
  const std::optional<unsigned> owner = platform::connection_peer_account(sock);
  if (!owner || *owner != platform::own_account()) {
    platform::diagnostic("security",
                         "closed a connection from another account (" +
                             (owner ? "uid " + std::to_string(*owner) : std::string("owner unknown")) +
                             ") without an answer");
    close_connection(sock);
    return false;
  }
  if (HeadGate* gate = gate_) {
    gate->park(sock);
  } else {
    close_connection(sock);
  }
  return true;
}

void HttpServer::serve(socket_t sock, std::string received) {
  read_deadline = Clock::now() + HEAD_TIME_LIMIT;
  DeadlineStream stream(sock, std::move(received));
  bool closed = false;
  // One request per connection (no keep-alive): an idle connection never holds a worker.
  process_request(stream, true, closed, nullptr);
  read_deadline = Clock::time_point::max();
  close_connection(sock);
}

}  // namespace quillmark::service
