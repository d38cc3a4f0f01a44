// quillmark: starts the report service on the loopback interface.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/service.h"

int main(int argc, char** argv) {
  int port = 19847;
  if (argc > 1) {
    std::string arg = argv[1];
    auto at = arg.find("port=");
    if (at != std::string::npos) port = std::atoi(arg.c_str() + at + 5);
  }
  quillmark::service::Service service;
  if (!service.bind(port)) {
    std::fprintf(stderr, "[error] port %d is not free\n", port);
    return 1;
  }
  std::printf("Quillmark on http://127.0.0.1:%d/\n", port);
  std::fflush(stdout);
  return service.listen() ? 0 : 1;
}
