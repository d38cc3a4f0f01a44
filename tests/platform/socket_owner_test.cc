// Finding the account of a connection's far end in the kernel's TCP tables.
#include "platform/socket_owner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmark::platform {
namespace {

// Two rows of a table as the kernel prints them: a listening socket of uid 1000 and a
// client's connection of uid 65534 from port 0xD431 to the listener's port 0x1F90.
constexpr const char* TABLE =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1\n"
    "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 4343 1\n"
    "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 4444 1\n";

TEST(SocketOwner, TheClientsRowIsFoundByBothEnds) {
  struct Case {
    const char* local;
    const char* remote;
    std::optional<unsigned> owner;
  } cases[] = {
      {"0100007F:D431", "0100007F:1F90", 65534u},  // the client's socket
      {"0100007F:1F90", "0100007F:D431", 1000u},   // the server's accepted one
      {"0100007F:D431", "0100007F:1F91", std::nullopt}, {"0200007F:D431", "0100007F:1F90", std::nullopt},
      {"0100007F:1F90", "00000000:0000", 1000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::table_socket_owner(TABLE, c.local, c.remote), c.owner) << c.local << " " << c.remote;
  }
  EXPECT_EQ(detail::table_socket_owner("", "0100007F:D431", "0100007F:1F90"), std::nullopt);
  EXPECT_EQ(detail::table_socket_owner("   1: 0100007F:D431 0100007F:1F90 01 0:0 00:0 0 x1 0 1\n",
                                       "0100007F:D431", "0100007F:1F90"),
            std::nullopt);
}

TEST(SocketOwner, ALoopbackConnectionOfThisProcessIsItsOwnAccount) {
  for (const int family : {AF_INET, AF_INET6}) {
    const int listener = ::socket(family, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto& in = reinterpret_cast<sockaddr_in&>(addr);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof in;
    } else {
      auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
      in6.sin6_family = AF_INET6;
      in6.sin6_addr = in6addr_loopback;
      len = sizeof in6;
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      ::close(listener);
      continue;  // no IPv6 loopback here
    }
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int client = ::socket(family, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), len), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(connection_peer_account(accepted), own_account()) << family;
    EXPECT_TRUE(connection_is_own_account(accepted));
    ::close(client);
    ::close(listener);
    ::close(accepted);
  }
  EXPECT_FALSE(connection_is_own_account(-1));
}

}  // namespace
}  // namespace quillmark::platform
