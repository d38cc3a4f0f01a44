// Which account a connection to this process comes from. A loopback port is open to every
// account on the machine, and the page's secret is handed to whoever asks for the page, so
// the host serves only connections whose far end belongs to its own account.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::platform {

// The account that owns the far end of a connection accepted on `sock`, a loopback TCP
// connection to this machine; nullopt when it cannot be found (the client has gone, or the
// connection is not a local one).
std::optional<unsigned> connection_peer_account(int sock);

// Whether the far end of the connection on `sock` belongs to this process's own account.
// A connection whose owner cannot be found is not the account's.
bool connection_is_own_account(int sock);

// The account of this process, as connection_peer_account reports accounts.
unsigned own_account();

namespace detail {

// The owner of the socket in a kernel TCP table (/proc/net/tcp or tcp6) whose local end is
// `local` and remote end `remote`, both in the table's form ("0100007F:1F90"); nullopt when
// no row matches.
std::optional<unsigned> table_socket_owner(std::string_view table, std::string_view local,
                                           std::string_view remote);

}  // namespace detail

}  // namespace quillmark::platform
