// ports.h: loopback ports for the servers a test starts, and plain sockets to them.
#pragma once

#include <cstdint>

#include "server/core/unique_fd.h"

namespace trovefold::testing {

/// A socket listening on 127.0.0.1 at a port the system chose; the socket is -1 (and the port 0) on failure.
struct LoopbackListener {
    UniqueFd socket;
    std::uint16_t port = 0;
};
[[nodiscard]] LoopbackListener listenOnLoopback();

/// A port on 127.0.0.1 that was free a moment ago.
[[nodiscard]] std::uint16_t freePort();
/// A TCP connection to 127.0.0.1:`port`; -1 when nothing accepts there.
[[nodiscard]] UniqueFd connectToLoopback(int port);
/// Whether something accepts connections on 127.0.0.1:`port`.
[[nodiscard]] bool accepts(int port);

} // namespace trovefold::testing
