// http_server.h: a small HTTP/1.1 server on a loopback listener, one thread per connection.
//
// Written here rather than taken from a library because the runtime needs three things the packaged
// cpp-httplib (0.11) cannot give: a total deadline for the request line and headers (its timeout is per read,
// so a client trickling one byte at a time is held forever), headers of up to 1 MiB, and bodies read on demand
// by the handler (a backup upload may be 700 MiB and must not be buffered before the route decides).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/core/result.h"
#include "server/core/unique_fd.h"
#include "server/http/message.h"

namespace trovefold::server {

struct HttpServerOptions {
    /// Total time for the request line and all headers, counted from the request's first byte (or the accept).
    std::chrono::milliseconds headerTimeout { std::chrono::seconds(15) };
    /// How long a kept-alive connection may wait for the next request.
    std::chrono::milliseconds idleTimeout { std::chrono::seconds(120) };
    /// Largest request line plus headers; more is answered 431 and the connection closed.
    std::size_t maxHeaderBytes = 1024 * 1024;
    /// Most header lines in one request head; more is answered 431 too. Each line costs a header entry beside
    /// its bytes, so without a count a head of tiny lines would cost many times its size.
    std::size_t maxHeaderLines = 100;
    /// How long stop() waits for running requests before it closes their connections.
    std::chrono::milliseconds shutdownGrace { std::chrono::seconds(5) };
    /// Most connections served at once. When all are taken, a new connection closes the one that has waited
    /// longest for a request (a kept-alive or a silent one), so idle connections cannot lock others out; when
    /// every one is busy with a request, it is answered 503 and closed at once, so that connections cannot use up
    /// the threads and descriptors the process needs for its own files.
    std::size_t maxConnections = 256;
    /// How long a request body may pause without a byte arriving before the connection is dropped. There is no
    /// limit on a body's total time, only on silence: a stalled client must not hold its handler for ever.
    std::chrono::milliseconds bodyStallTimeout { std::chrono::seconds(60) };
    /// How long sending an answer may wait for the client to accept a byte before the connection is dropped: a
    /// client that never reads must not hold its thread and the answer's memory for ever.
    std::chrono::milliseconds sendStallTimeout { std::chrono::seconds(60) };
};

/// Handles one request; exceptions must not escape (the application's gate catches them).
using HttpHandler = std::function<void(HttpRequest const&, HttpResponse&)>;
/// Receives a failure of the accept loop that ended serving.
using HttpErrorSink = std::function<void(Error const&)>;

class HttpServer {
public:
    HttpServer(HttpServer const&) = delete;
    HttpServer& operator=(HttpServer const&) = delete;
    /// Stops (as stop()) if still serving.
    ~HttpServer();

    /// Binds and listens on 127.0.0.1:`port` (0 picks a free port). Fails (Plain) with the system's reason,
    /// for example when the port is taken.
    [[nodiscard]] static Result<std::unique_ptr<HttpServer>> listen(
        std::uint16_t port, HttpHandler handler, HttpServerOptions options = {});

    /// The bound port.
    [[nodiscard]] std::uint16_t port() const noexcept { return m_port; }

    /// Starts the accept loop on its own thread. `onError` receives an accept failure that ended serving.
    void start(HttpErrorSink onError = {});

    /// Graceful stop: closes the listener and the idle connections, waits up to shutdownGrace for running
    /// requests, then closes the rest. Returns true when every connection thread has ended, false when a
    /// handler is still running after its connection was closed (it is left to finish on its own).
    bool stop();

private:
    struct Connection;

    HttpServer(UniqueFd listener, std::uint16_t port, HttpHandler handler, HttpServerOptions options);
    void acceptLoop(HttpErrorSink const& onError);
    /// Starts serving an accepted socket, or refuses it (503, close) when the cap is reached or no thread can
    /// be started. Call with m_mutex held.
    void admitLocked(UniqueFd socket);
    /// Closes the connection that has waited longest for a request, to make room; false when none is waiting.
    [[nodiscard]] bool evictIdleLocked();
    void serveConnection(Connection& connection);
    void reapFinishedLocked();
    [[nodiscard]] bool waitForConnections(std::chrono::milliseconds timeout);

    UniqueFd m_listener;
    std::uint16_t m_port;
    HttpHandler m_handler;
    HttpServerOptions m_options;

    std::mutex m_mutex; // guards everything below and each Connection's fd and state
    std::condition_variable m_connectionsChanged;
    std::list<std::unique_ptr<Connection>> m_connections;
    bool m_stopping = false;
    bool m_stopped = false;
    std::jthread m_acceptThread;
};

} // namespace trovefold::server
