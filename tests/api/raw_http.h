// raw_http.h: a tiny HTTP/1.1 client over loopback sockets for tests that need byte-level control.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/ports.h"

namespace trovefold::testing {

struct RawResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    /// The first header of that name (case-insensitive), or nullopt.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class RawConnection {
public:
    /// Connects to 127.0.0.1:`port`; check connected().
    explicit RawConnection(std::uint16_t port);
    [[nodiscard]] bool connected() const noexcept { return m_socket.get() >= 0; }
    /// Sends all bytes; false when the peer has gone.
    bool send(std::string_view bytes);
    /// Reads one response (head and Content-Length body); nullopt on close or timeout.
    [[nodiscard]] std::optional<RawResponse> readResponse(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Everything that arrives until the peer closes (or `timeout` passes).
    [[nodiscard]] std::string readUntilClose(std::chrono::milliseconds timeout);
    /// True when the peer closes (or resets) the connection within `timeout`; data arriving meanwhile is dropped.
    [[nodiscard]] bool waitForClose(std::chrono::milliseconds timeout);

private:
    UniqueFd m_socket;
    std::string m_buffer;
};

/// One request on a fresh connection. `headers` are sent as given after a "Host: 127.0.0.1:<port>" line unless
/// they contain their own Host; Content-Length is added for a non-empty body. nullopt when no whole answer came
/// within `patience`.
[[nodiscard]] std::optional<RawResponse> httpRequest(std::uint16_t port, std::string_view method,
    std::string_view target, std::vector<std::pair<std::string, std::string>> const& headers = {},
    std::string_view body = {}, std::chrono::milliseconds patience = std::chrono::seconds(20));

} // namespace trovefold::testing
