// The HTTP server with a time limit on reading each request. The library's own limit is per
// read, so a client that sends its head a byte at a time holds a worker for as long as it
// likes; with four workers, four such clients would freeze the host. Here the head must
// arrive within HEAD_TIME_LIMIT of the connection being taken up, and the body within a time
// that grows with its declared length.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include <httplib.h>

namespace quillmark::service {

inline constexpr std::chrono::milliseconds HEAD_TIME_LIMIT{1000};
inline constexpr std::chrono::milliseconds BODY_TIME_BASE{2000};
// The slowest body rate a client may send at once its time base is spent (bytes per second).
inline constexpr size_t BODY_BYTES_PER_SECOND = size_t{16} << 20;

class HttpServer : public httplib::Server {
 public:
  // Called once the head is read (the pre-routing handler): the body's time starts now.
  static void start_body_time(const httplib::Request& req);

  // The library's socket options, for the listening socket; the socket is remembered for
  // widen_backlog.
  void set_listening_socket_options(std::function<void(socket_t)> options);

  // The library asks the kernel to hold only five connections waiting to be accepted. When a
  // page opens more at once on a busy machine, the kernel drops the others' handshakes, and
  // their requests arrive only after a retransmission, later than a head may take. Called
  // once bound, this lets the kernel hold as many as it allows.
  void widen_backlog() const;

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::atomic<socket_t> listening_socket_{INVALID_SOCKET};
};

}  // namespace quillmark::service
