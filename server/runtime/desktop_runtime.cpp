// desktop_runtime.cpp: start, stop, the signal watcher and the once-only quit.
#include "server/runtime/desktop_runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

#include "server/app/application.h"
#include "server/platform/browser.h"
#include "server/runtime/startup_log.h"

namespace trovefold::server {

namespace {

sigset_t quitSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

std::string localURL(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

} // namespace

std::size_t connectionCapFor(std::uint64_t descriptorLimit) noexcept
{
    // Descriptors kept for everything but connections: state.json and its .tmp, photo files of eight transfer
    // workers, the cloud connections of a synchronisation, the logs, the libraries' own.
    constexpr std::uint64_t Reserve = 256;
    constexpr std::uint64_t MaxConnections = 256;
    constexpr std::uint64_t MinConnections = 8;
    if (descriptorLimit <= Reserve + MinConnections)
        return MinConnections;
    return static_cast<std::size_t>(std::min(MaxConnections, descriptorLimit - Reserve));
}

HttpServerOptions serverOptionsForDescriptorLimit()
{
    rlimit limit {};
    std::uint64_t usable = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        // Many systems start programs with a low soft limit (256 on macOS, 1024 on Linux) under a far higher
        // hard one; raising it costs nothing.
        if (limit.rlim_cur != limit.rlim_max) {
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
                limit = raised;
        }
        usable = limit.rlim_cur == RLIM_INFINITY ? std::uint64_t { 1 } << 20 : limit.rlim_cur;
    }
    HttpServerOptions options;
    options.maxConnections = connectionCapFor(usable);
    return options;
}

void blockQuitSignals()
{
    sigset_t const set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

DesktopRuntime::DesktopRuntime(
    Application& app, std::filesystem::path root, std::uint16_t port, HttpServerOptions options)
    : m_app(app)
    , m_gate(app)
    , m_root(std::move(root))
    , m_port(port)
    , m_options(options)
{
}

DesktopRuntime::~DesktopRuntime() { stop(); }

std::uint16_t DesktopRuntime::port()
{
    std::lock_guard lock(m_mutex);
    return m_server ? m_server->port() : 0;
}

Result<> DesktopRuntime::start(OpenBrowser browser)
{
    std::unique_lock lock(m_mutex);
    if (m_server) {
        auto const url = localURL(m_server->port());
        lock.unlock();
        if (browser == OpenBrowser::Yes)
            static_cast<void>(platform::openBrowser(url)); // a browser that does not open changes nothing here
        return {};
    }
    auto server = TF_TRY(HttpServer::listen(
        m_port, [this](HttpRequest const& request, HttpResponse& response) { m_gate.serve(request, response); },
        m_options));
    auto const boundPort = server->port();
    m_gate.setServedPort(boundPort);
    HttpServer& serving = *server;
    m_server = std::move(server);
    lock.unlock();

    serving.start([root = m_root](Error const& error) { logStartup(root, error.text()); });

    if (browser == OpenBrowser::Yes) {
        m_browserOpener = std::jthread([url = localURL(boundPort)](std::stop_token const& stop) {
            // A short pause lets the server settle before the browser's first request.
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock wait(mutex);
            static_cast<void>(wake.wait_for(wait, stop, std::chrono::milliseconds(650), [] { return false; }));
            if (!stop.stop_requested())
                static_cast<void>(platform::openBrowser(url)); // ignored: the address is known to the user anyway
        });
    }
    return {};
}

void DesktopRuntime::stop()
{
    std::unique_ptr<HttpServer> server;
    {
        std::lock_guard lock(m_mutex);
        server = std::move(m_server);
    }
    if (!server)
        return;
    if (!server->stop()) {
        // A handler still runs after its connection was closed; it cannot be joined and may use the application,
        // so the process ends here, as it would a moment later anyway.
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

void DesktopRuntime::requestQuit()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_onQuit;
    }
    if (hook) {
        hook();
        return;
    }
    completeQuit();
}

void DesktopRuntime::completeQuit()
{
    std::call_once(m_quitOnce, [this] {
        stop();
        m_quitDone.count_down();
    });
}

void DesktopRuntime::waitUntilQuit() { m_quitDone.wait(); }

Result<> runDesktop(Application& app, std::filesystem::path const& root, std::uint16_t port, OpenBrowser browser)
{
    DesktopRuntime runtime(app, root, port, serverOptionsForDescriptorLimit());
    app.setQuitHandler([&runtime] { runtime.requestQuit(); });
    if (auto started = runtime.start(browser); !started) {
        app.setQuitHandler({});
        return started;
    }

    std::jthread watcher([&runtime](std::stop_token const& stop) {
        sigset_t const set = quitSignals();
        timespec const poll { 0, 100'000'000 };
        while (!stop.stop_requested()) {
            if (sigtimedwait(&set, nullptr, &poll) > 0) {
                runtime.completeQuit();
                return;
            }
        }
    });

    runtime.waitUntilQuit();
    watcher.request_stop();
    watcher.join();
    // Waits for a quit request still returning through the application before the runtime goes away.
    app.setQuitHandler({});
    return {};
}

} // namespace trovefold::server
