// ports.h: loopback ports for the servers a test starts.
#pragma once

#include <cstdint>

namespace trovefold::testing {

/// A port on 127.0.0.1 that was free a moment ago.
[[nodiscard]] std::uint16_t freePort();
/// Whether something accepts connections on 127.0.0.1:`port`.
[[nodiscard]] bool accepts(int port);

} // namespace trovefold::testing
