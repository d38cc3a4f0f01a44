#include "launcher/arguments.h"

#include "platform/text.h"

namespace quillmark::launcher {

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

LaunchRequest parse_arguments(const std::vector<std::string>& args) {
  LaunchRequest request;
  bool port_seen = false;
  for (const std::string& raw : args) {
    const std::string arg = platform::ascii_lower(raw);
    if (contains(arg, "reconnect") || contains(arg, "nobrowser")) request.reconnect = true;
    if (contains(arg, "force=1") || contains(arg, "force=true")) request.force = true;
    if (port_seen) continue;
    size_t at = arg.find("port=");
    if (at == std::string::npos) continue;
    std::string digits;
    for (size_t i = at + 5; i < arg.size(); ++i) {
      if (arg[i] >= '0' && arg[i] <= '9') digits.push_back(arg[i]);
    }
    if (digits.empty()) continue;  // the next argument with "port=" may carry one
    port_seen = true;
    int port = std::stoi(digits.substr(0, 5));
    // Five digits can exceed the largest port; such an argument gives no port at all.
    if (port >= 1 && port <= 65535) request.port = port;
  }
  return request;
}

}  // namespace quillmark::launcher
