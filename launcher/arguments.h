// The command line of the host: normally nothing, or one quillmark://reconnect URL such
// as quillmark://reconnect?port=19850&force=1 (sent by the URL protocol handler).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmark::launcher {

struct LaunchRequest {
  // Some argument names "reconnect" or "nobrowser": keep a healthy host, open no browser.
  bool reconnect = false;
  // Some argument says "force=1" or "force=true": replace the running host even when it answers.
  bool force = false;
  // The port of the first argument that has "port=" with a digit after it: every digit
  // after that point, others dropped, the first five read as a number. A number outside
  // 1 to 65535 is no port.
  std::optional<int> port;
};

// Every argument after the program's name, in order. Letter case never matters.
LaunchRequest parse_arguments(const std::vector<std::string>& args);

}  // namespace quillmark::launcher
