// running_server.h: one real TrovefoldServer on a fresh data folder, for a process-level test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "tests/api/raw_http.h"
#include "tests/api/server_process.h"
#include "tests/support/temp_dir.h"

namespace trovefold::testing {

/// What a test adds to the sealed start of a server.
struct ServerSetup {
    std::vector<std::string> arguments;   ///< after the port, "--no-browser" and the data folder
    std::vector<std::string> environment; ///< "NAME=value" entries
    /// Called with the server's HOME before the start, to put files there (a default web browser, say).
    std::function<void(std::filesystem::path const& home)> prepareHome;
};

/// Starts the server in its own HOME, TMPDIR and data folder; the destructor ends it. Check ready() first.
class RunningServer {
public:
    explicit RunningServer(ServerSetup setup = {});

    [[nodiscard]] bool ready() const noexcept { return m_token.has_value(); }
    [[nodiscard]] std::uint16_t port() const noexcept { return m_port; }
    [[nodiscard]] std::string const& token() const { return *m_token; }
    [[nodiscard]] std::filesystem::path dataDirectory() const { return m_dir / "data"; }
    [[nodiscard]] std::filesystem::path home() const { return m_dir / "home"; }
    [[nodiscard]] ServerProcess& process() noexcept { return m_process; }

    /// One request on a fresh connection, carrying the token unless it is a GET. A failed exchange fails the
    /// test and answers status 0.
    RawResponse call(std::string_view method, std::string_view target, std::string_view body = {});
    /// The same without the token.
    RawResponse callWithoutToken(std::string_view method, std::string_view target, std::string_view body = {});

private:
    TempDir m_dir;
    ServerProcess m_process;
    std::uint16_t m_port;
    std::optional<std::string> m_token;
};

/// The body as JSON (null when it is not JSON).
[[nodiscard]] json::Value bodyJSON(RawResponse const& response);
/// The "error" text of an error answer ("" when there is none).
[[nodiscard]] std::string errorText(RawResponse const& response);

} // namespace trovefold::testing
