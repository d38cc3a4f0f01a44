// Watching the far end of a connection this process serves, so that a long response can
// stop as soon as its client has gone instead of holding a worker thread.
#pragma once

#include <string>

namespace quillmark::platform {

// The connection is found by its two addresses (as the HTTP server reports them), once,
// when the probe is made. It must be used only while the connection is still open on our
// side: the probe borrows the server's descriptor and never closes it.
class PeerProbe {
 public:
  PeerProbe(const std::string& local_addr, int local_port, const std::string& remote_addr, int remote_port);

  // Whether the connection was found; a probe that found nothing never reports closed.
  bool found() const { return fd_ >= 0; }

  // True once the client has closed or reset its end. Does not block and consumes nothing.
  bool closed() const;

 private:
  int fd_ = -1;
};

}  // namespace quillmark::platform
