// The HTTP server with a time limit on reading each request. The library's own limit is per
// read, so a client that sends its head a byte at a time holds a worker for as long as it
// likes; with four workers, four such clients would freeze the host. Here the head must
// arrive within HEAD_TIME_LIMIT of the connection being taken up, and the body within a time
// that grows with its declared length.
#pragma once

#include <chrono>
#include <cstddef>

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

 private:
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace quillmark::service
