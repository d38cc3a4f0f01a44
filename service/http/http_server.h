// The HTTP server with a time limit on reading each request. The library's own limit is per
// read, so a client that sends its head a byte at a time holds a worker for as long as it
// likes; with four workers, four such clients would freeze the host. Here the head must
// arrive within HEAD_TIME_LIMIT of the connection being taken up, and the body within a time
// that grows with its declared length.
//
// A connection reaches a worker only once its request head has arrived: until then one
// thread (the head gate) watches every new connection, so idle connections cost no worker
// time. Connections from another account on the machine are closed unanswered before
// anything is read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "service/http/worker_pool.h"

namespace quillmark::service {

inline constexpr std::chrono::milliseconds HEAD_TIME_LIMIT{1000};
inline constexpr std::chrono::milliseconds BODY_TIME_BASE{2000};
// The slowest body rate a client may send at once its time base is spent (bytes per second).
inline constexpr size_t BODY_BYTES_PER_SECOND = size_t{16} << 20;

// The largest head the gate gathers; a longer one goes to a worker as it is, which refuses it.
inline constexpr size_t HEAD_GATHER_LIMIT = size_t{64} << 10;

class HeadGate;

class HttpServer : public httplib::Server {
 public:
  // The kind of work a request is, from its method and path (without the query).
  using WorkClassifier = std::function<WorkKind(std::string_view method, std::string_view path)>;

  // `workers` threads serve the requests; at most `max_long` long ones at once, and long ones
  // and streams together at most `max_slow`.
  HttpServer(size_t workers, size_t max_long, size_t max_slow);
  ~HttpServer() override;

  void set_work_classifier(WorkClassifier classifier) { classifier_ = std::move(classifier); }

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
  friend class GatedQueue;

  // Called by the library's accept loop for each new connection: the connection goes to the
  // head gate (or is closed when another account made it).
  bool process_and_close_socket(socket_t sock) override;

  // Serves a connection whose head has arrived (`received`: what the gate read of it).
  void serve(socket_t sock, std::string received);
  WorkKind kind_of(std::string_view head) const;

  const size_t workers_;
  const size_t max_long_;
  const size_t max_slow_;
  WorkClassifier classifier_;
  std::atomic<HeadGate*> gate_{nullptr};
  std::atomic<socket_t> listening_socket_{INVALID_SOCKET};
};

}  // namespace quillmark::service
