#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace quillmark::platform {

namespace {

std::string hex_word(uint32_t word) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", word);
  return text.data();
}

std::string hex_port(uint16_t port) {
  std::array<char, 5> text{};
  std::snprintf(text.data(), text.size(), "%04X", port);
  return text.data();
}

// The kernel prints an address as the 32-bit words of its network-order bytes, each read in
// the machine's own order, and the port in hexadecimal.
std::string table_address(const in_addr& addr) { return hex_word(addr.s_addr); }

std::string table_address(const in6_addr& addr) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = 0;
    std::memcpy(&word, addr.s6_addr + 4 * i, sizeof word);
    text += hex_word(word);
  }
  return text;
}

// The forms one end of the connection may have in the tables: an IPv4 end is also listed as
// its IPv4-mapped IPv6 address when the socket is an IPv6 one.
std::vector<std::string> table_ends(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    const std::string port = hex_port(ntohs(in.sin_port));
    in6_addr mapped{};
    mapped.s6_addr[10] = 0xff;
    mapped.s6_addr[11] = 0xff;
    std::memcpy(mapped.s6_addr + 12, &in.sin_addr, 4);
    return {table_address(in.sin_addr) + ":" + port, table_address(mapped) + ":" + port};
  }
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    return {table_address(in6.sin6_addr) + ":" + hex_port(ntohs(in6.sin6_port))};
  }
  return {};
}

std::string_view next_field(std::string_view& line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = line.find(' ');
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

}  // namespace

namespace detail {

std::optional<unsigned> table_socket_owner(std::string_view table, std::string_view local,
                                           std::string_view remote) {
  // Each row: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
  while (!table.empty()) {
    const size_t end = table.find('\n');
    std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    std::array<std::string_view, 8> fields{};
    for (auto& field : fields) field = next_field(line);
    if (fields[1] != local || fields[2] != remote) continue;
    unsigned owner = 0;
    bool digits = !fields[7].empty();
    for (char c : fields[7]) {
      if (c < '0' || c > '9' || owner > 100'000'000u) {
        digits = false;
        break;
      }
      owner = owner * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits) return owner;
  }
  return std::nullopt;
}

}  // namespace detail

std::optional<unsigned> connection_peer_account(int sock) {
  sockaddr_storage ours{};
  sockaddr_storage theirs{};
  socklen_t ours_len = sizeof ours;
  socklen_t theirs_len = sizeof theirs;
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
      getpeername(sock, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) {
    return std::nullopt;
  }
  // The client's socket is the row whose local end is the client's address and whose remote
  // end is ours; our own accepted socket is the row the other way round.
  const std::vector<std::string> client_ends = table_ends(theirs);
  const std::vector<std::string> server_ends = table_ends(ours);
  for (const char* table_file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const std::optional<std::string> table = read_file(table_file);
    if (!table) continue;
    for (size_t i = 0; i < client_ends.size() && i < server_ends.size(); ++i) {
      if (auto owner = detail::table_socket_owner(*table, client_ends[i], server_ends[i])) return owner;
    }
  }
  return std::nullopt;
}

unsigned own_account() { return static_cast<unsigned>(geteuid()); }

bool connection_is_own_account(int sock) {
  const std::optional<unsigned> owner = connection_peer_account(sock);
  return owner && *owner == own_account();
}

}  // namespace quillmark::platform
