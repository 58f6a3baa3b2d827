// loopback_listener.h: a one-off HTTP listener on 127.0.0.1 that answers the browser's OAuth redirect.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server/core/result.h"

namespace trovefold::cloud {

/// The answer to one request.
struct LoopbackAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; ///< extra headers
};

/// Called for every complete request with its path (still percent-encoded) and raw query. Runs on the
/// listener's own thread; must return quickly and must not throw.
using LoopbackHandler = std::function<LoopbackAnswer(std::string_view path, std::string_view query)>;

/// A listener on 127.0.0.1 with a port the system chooses. One background thread serves every connection with
/// poll(): each connection must deliver its request line and headers (at most 16 KiB) within the header limit,
/// at most 32 connections are kept at once (a new one pushes out the oldest), and every answer closes its connection.
/// A flood of callbacks therefore costs a bounded amount of memory and never blocks the sign-in. The destructor
/// stops the thread and closes the listener and every connection.
class LoopbackListener {
public:
    LoopbackListener(LoopbackListener const&) = delete;
    LoopbackListener& operator=(LoopbackListener const&) = delete;
    ~LoopbackListener();

    /// Binds and listens. Fails (Plain) with the system's reason.
    [[nodiscard]] static Result<std::unique_ptr<LoopbackListener>> open();

    [[nodiscard]] int port() const noexcept { return m_port; }
    /// Starts serving with `handler` on the background thread.
    void serve(LoopbackHandler handler, std::chrono::milliseconds headerLimit);

private:
    LoopbackListener() = default;
    void run(std::stop_token const& stop);

    int m_socket = -1;
    int m_wakeRead = -1;  // a pipe that wakes poll() when the listener stops
    int m_wakeWrite = -1;
    int m_port = 0;
    LoopbackHandler m_handler;
    std::chrono::milliseconds m_headerLimit{10'000};
    std::jthread m_thread;
};

} // namespace trovefold::cloud
