// desktop_runtime.h: serving the application on 127.0.0.1 until a quit request or a signal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "server/core/result.h"
#include "server/http/http_server.h"
#include "server/routes/gate.h"

namespace trovefold::server {

class Application;

enum class OpenBrowser : bool { No, Yes };

/// One per process: the HTTP server of the application, the browser opener and the quit.
class DesktopRuntime {
public:
    DesktopRuntime(Application& app, std::filesystem::path root, std::uint16_t port, HttpServerOptions options = {});
    DesktopRuntime(DesktopRuntime const&) = delete; // the server's threads and the application hold `this`
    DesktopRuntime& operator=(DesktopRuntime const&) = delete;
    ~DesktopRuntime();

    /// Binds 127.0.0.1:port and serves in the background; with OpenBrowser::Yes opens the page 650 ms later.
    /// When already serving, only opens the page (at once). Fails (Plain) when the port cannot be bound.
    [[nodiscard]] Result<> start(OpenBrowser browser);
    /// Graceful stop: no new connections, idle ones closed, running requests get up to 5 s.
    void stop();
    /// The quit the application's shutdown route asks for: the installed hook, else completeQuit().
    void requestQuit();
    /// Stops and raises the quit signal; runs its body once however often and from wherever it is called.
    void completeQuit();
    /// Blocks until completeQuit() has finished.
    void waitUntilQuit();

    /// The bound port (useful when 0 was asked for), 0 when not serving.
    [[nodiscard]] std::uint16_t port();

private:
    std::mutex m_mutex; // guards m_server and m_onQuit; never held while serving, stopping or calling out
    Application& m_app;
    Gate m_gate; // the handler of every request; outlives m_server, which is stopped first
    std::filesystem::path const m_root;
    std::uint16_t const m_port;
    HttpServerOptions const m_options;
    std::unique_ptr<HttpServer> m_server;
    std::function<void()> m_onQuit; // nothing installs one in this program; a quit always completes directly
    std::once_flag m_quitOnce;
    std::latch m_quitDone { 1 };
    std::jthread m_browserOpener;
};

/// Runs the application until a quit (shutdown route, SIGINT or SIGTERM) is complete. SIGINT and SIGTERM must be
/// blocked in every thread before any thread starts (blockQuitSignals() first thing in main). Fails only when
/// the server cannot start.
[[nodiscard]] Result<> runDesktop(
    Application& app, std::filesystem::path const& root, std::uint16_t port, OpenBrowser browser);

/// Raises the soft limit of open descriptors to the hard limit and returns the HTTP settings for it: the
/// connection cap leaves a reserve of descriptors for the store, photos and synchronisation, so that a flood of
/// idle connections can never make a state.json write fail.
[[nodiscard]] HttpServerOptions serverOptionsForDescriptorLimit();

/// The connection cap for `descriptorLimit` open descriptors: at most 256, and never into the reserve.
[[nodiscard]] std::size_t connectionCapFor(std::uint64_t descriptorLimit) noexcept;

/// Blocks SIGINT and SIGTERM in the calling thread and the threads it starts, so that only runDesktop's
/// watcher receives them.
void blockQuitSignals();

} // namespace trovefold::server
