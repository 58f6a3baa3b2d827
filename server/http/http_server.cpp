// http_server.cpp: the loopback HTTP/1.1 server: accept loop, per-connection request loop, graceful stop.
#include "server/http/http_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/http/wire.h"

namespace trovefold::server {

using Clock = std::chrono::steady_clock;

namespace {

enum class ConnectionState : std::uint8_t {
    Idle,   ///< waiting for the first byte of a request: closed at once by stop()
    Active, ///< reading or answering a request: stop() waits for it
};

/// Bodies left unread by a handler are drained up to this size to keep the connection; larger ones close it.
constexpr std::size_t MaxDrainBytes = 1024 * 1024;
/// After an answer that closes the connection, unread input is discarded for at most this long so that the
/// kernel does not reset the connection (and destroy the answer) while the client is still sending.
constexpr auto LingerTime = std::chrono::milliseconds(500);
/// Bodies up to this size go out in one send together with the head.
constexpr std::size_t LargeBodyBytes = 64 * 1024;

enum class ReadOutcome : std::uint8_t { Data, Closed, TimedOut };

/// The socket of one connection with the bytes received but not yet consumed.
class Socket {
public:
    Socket(int fd, std::chrono::milliseconds sendStallTimeout) : m_fd(fd), m_sendStallTimeout(sendStallTimeout) { }

    std::string& buffer() noexcept { return m_buffer; }

    /// Appends what arrives before `deadline` (none: wait as long as it takes) to the buffer.
    ReadOutcome receive(std::optional<Clock::time_point> deadline)
    {
        for (;;) {
            int timeoutMs = -1;
            if (deadline) {
                auto const left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0)
                    return ReadOutcome::TimedOut;
                timeoutMs = static_cast<int>(std::min<long long>(left, 1 << 30));
            }
            pollfd descriptor { m_fd, POLLIN, 0 };
            int const ready = ::poll(&descriptor, 1, timeoutMs);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return ReadOutcome::Closed;
            }
            if (ready == 0)
                return ReadOutcome::TimedOut;
            char chunk[16384];
            ssize_t const count = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (count < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return ReadOutcome::Closed;
            }
            if (count == 0)
                return ReadOutcome::Closed;
            m_buffer.append(chunk, static_cast<std::size_t>(count));
            return ReadOutcome::Data;
        }
    }

    /// Sends all bytes; false when the peer is gone or has accepted no byte for the send stall time.
    bool sendAll(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t const sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            // The clock restarts with every byte taken: a slow reader is served at its pace, a stopped one is cut.
            pollfd descriptor { m_fd, POLLOUT, 0 };
            int const ready = ::poll(&descriptor, 1, static_cast<int>(m_sendStallTimeout.count()));
            if (ready == 0 || (ready < 0 && errno != EINTR))
                return false;
        }
        return true;
    }

    /// Gives back the memory of a large head once it is consumed, so that a kept-alive connection holds only
    /// what it still has to read.
    void releaseSpare()
    {
        if (m_buffer.capacity() > 64 * 1024 && m_buffer.size() < 16 * 1024)
            m_buffer.shrink_to_fit();
    }

    /// Sends `length` bytes of the open file `file` from its start, a piece at a time, so that the answer never
    /// sits in memory whole. (sendfile would save the copy but raises SIGPIPE on a peer that went away.)
    bool sendFile(int file, std::uint64_t length)
    {
        std::vector<char> piece(256 * 1024);
        std::uint64_t offset = 0;
        while (offset < length) {
            std::size_t const want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, piece.size()));
            ssize_t const got = ::pread(file, piece.data(), want, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false; // 0: the file is shorter than announced, and the answer cannot be completed
            if (!sendAll(std::string_view(piece.data(), static_cast<std::size_t>(got))))
                return false;
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int m_fd;
    std::chrono::milliseconds m_sendStallTimeout;
    std::string m_buffer;
};

/// The Content-Length body of one request, read only when the handler asks for it.
class ConnectionBody final : public BodyReader {
public:
    ConnectionBody(Socket& socket, std::size_t length, bool expectContinue, std::chrono::milliseconds stallTimeout)
        : m_socket(socket)
        , m_remaining(length)
        , m_expectContinue(expectContinue)
        , m_stallTimeout(stallTimeout)
    {
    }

    Result<std::string> readAll(std::size_t limit) override
    {
        if (m_remaining > limit) {
            return fail("request body larger than " + std::to_string(limit) + " bytes");
        }
        if (!sendContinue())
            return fail("connection closed before the request body");
        std::string out;
        out.reserve(m_remaining);
        while (m_remaining > 0) {
            TF_TRY(awaitBytes());
            auto& buffered = m_socket.buffer();
            std::size_t const take = std::min(m_remaining, buffered.size());
            out.append(buffered, 0, take);
            buffered.erase(0, take);
            m_remaining -= take;
        }
        return out;
    }

    Result<std::size_t> readSome(std::span<char> into) override
    {
        if (m_remaining == 0 || into.empty())
            return std::size_t { 0 };
        if (!sendContinue())
            return fail("connection closed before the request body");
        TF_TRY(awaitBytes());
        auto& buffered = m_socket.buffer();
        std::size_t const take = std::min({ m_remaining, buffered.size(), into.size() });
        std::memcpy(into.data(), buffered.data(), take);
        buffered.erase(0, take);
        m_remaining -= take;
        return take;
    }

    /// Discards a small unread body so that the next request on the connection starts at its first byte.
    /// False when the connection cannot be reused.
    bool drain(Clock::time_point deadline)
    {
        if (m_broken)
            return false;
        if (m_remaining == 0)
            return true;
        // A client waiting for "100 Continue" never sends the body we refused; only closing ends the exchange.
        if (m_expectContinue && !m_continueSent)
            return false;
        if (m_remaining > MaxDrainBytes)
            return false;
        while (m_remaining > 0) {
            auto& buffered = m_socket.buffer();
            if (buffered.empty() && m_socket.receive(deadline) != ReadOutcome::Data)
                return false;
            std::size_t const take = std::min(m_remaining, buffered.size());
            buffered.erase(0, take);
            m_remaining -= take;
        }
        return true;
    }

private:
    /// Returns once body bytes are buffered. Uploads may take as long as they need while bytes keep coming; a long
    /// silence ends the request, which would otherwise hold its locks for ever. stop() closes the socket to end a
    /// wait early.
    Result<> awaitBytes()
    {
        if (!m_socket.buffer().empty())
            return {};
        auto const outcome = m_socket.receive(Clock::now() + m_stallTimeout);
        if (outcome == ReadOutcome::Data)
            return {};
        m_broken = true;
        return fail(outcome == ReadOutcome::TimedOut ? "request body stalled"
                                                     : "connection closed before the end of the request body");
    }

    bool sendContinue()
    {
        if (!m_expectContinue || m_continueSent || m_remaining == 0)
            return true;
        m_continueSent = true;
        return m_socket.sendAll("HTTP/1.1 100 Continue\r\n\r\n");
    }

    Socket& m_socket;
    std::size_t m_remaining;
    bool m_expectContinue;
    std::chrono::milliseconds m_stallTimeout;
    bool m_continueSent = false;
    bool m_broken = false;
};

/// Hang-up detection for a handler that waits: only the end of the client's sending side is looked for, so bytes
/// it sends meanwhile (a pipelined request) neither wake nor disturb the wait; they stay for the request loop.
class ConnectionPeer final : public PeerConnection {
public:
    explicit ConnectionPeer(int fd) : m_fd(fd) { }

    bool waitForHangUp(std::chrono::milliseconds timeout) const override
    {
        pollfd descriptor { m_fd, POLLRDHUP, 0 };
        int const ready = ::poll(&descriptor, 1, static_cast<int>(timeout.count()));
        if (ready < 0)
            return errno != EINTR; // no way to watch this connection any more: treat it as gone
        return ready > 0 && (descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

private:
    int m_fd;
};

HttpResponse plainError(int status)
{
    HttpResponse response;
    response.status = status;
    response.body = std::string(reasonPhrase(status)) + "\n";
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    return response;
}

/// The end of the request head once all of it has arrived, npos when it outgrew `maxHeaderBytes` or
/// `maxHeaderLines` first (the limits cover the request line and all headers together, so trickling bytes does not
/// help); nullopt when the peer left or the deadline passed.
std::optional<std::size_t> receiveHead(
    Socket& socket, Clock::time_point deadline, std::size_t maxHeaderBytes, std::size_t maxHeaderLines)
{
    HeadScanner scanner;
    auto const tooLarge
        = [&] { return socket.buffer().size() > maxHeaderBytes || scanner.headerLines() > maxHeaderLines; };
    std::size_t headEnd = scanner.scan(socket.buffer());
    while (headEnd == std::string::npos && !tooLarge()) {
        if (socket.receive(deadline) != ReadOutcome::Data)
            return std::nullopt;
        headEnd = scanner.scan(socket.buffer());
    }
    if (headEnd > maxHeaderBytes + 4 || scanner.headerLines() > maxHeaderLines)
        return std::string::npos;
    return headEnd;
}

/// Sends the head and, unless `headOnly`, the body; false when the peer is gone.
bool sendResponse(Socket& socket, HttpResponse const& response, bool headOnly, bool close)
{
    std::string out = serializeHead(response, close);
    if (headOnly)
        return socket.sendAll(out);
    if (response.bodyFile)
        return socket.sendAll(out) && socket.sendFile(response.bodyFile->get(), response.bodyFileBytes);
    // Sent from where it lies: a backup is hundreds of megabytes, too many to copy behind the head.
    if (response.body.size() > LargeBodyBytes)
        return socket.sendAll(out) && socket.sendAll(response.body);
    out.append(response.body);
    return socket.sendAll(out);
}

/// Answers 503 on a connection that will not be served and closes it, without waiting for a slow peer.
void refuseConnection(UniqueFd socket)
{
    HttpResponse const response = plainError(503);
    std::string const out = serializeHead(response, true) + response.body;
    // Best effort: the answer fits the socket's send buffer; a peer that cannot take it simply sees the close.
    static_cast<void>(::send(socket.get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
    ::shutdown(socket.get(), SHUT_WR);
}

} // namespace

struct HttpServer::Connection {
    UniqueFd socket; // closed at the end; changed only under m_mutex so stop() never touches a reused number
    ConnectionState state = ConnectionState::Idle;
    bool finished = false;
    bool evicted = false; // shut down to make room; it no longer takes a place
    Clock::time_point acceptedAt;
    Clock::time_point idleSince; // when it began to wait for its next request
    std::jthread thread;
};

HttpServer::HttpServer(UniqueFd listener, std::uint16_t port, HttpHandler handler, HttpServerOptions options)
    : m_listener(std::move(listener))
    , m_port(port)
    , m_handler(std::move(handler))
    , m_options(options)
{
}

HttpServer::~HttpServer()
{
    stop();
    // Threads of handlers that outlived the grace period are joined here by the jthread destructors.
}

Result<std::unique_ptr<HttpServer>> HttpServer::listen(
    std::uint16_t port, HttpHandler handler, HttpServerOptions options)
{
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int const fd = listener.get();
    if (fd < 0)
        return fail(Error::fromErrno("socket", errno));
    int const yes = 1;
    // Allows a restart while old connections linger in TIME_WAIT; it does not let two servers share the port.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string const where = "listen tcp 127.0.0.1:" + std::to_string(port);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int const error = errno;
        return fail(Error::fromErrno(where, error));
    }
    return std::unique_ptr<HttpServer>(
        new HttpServer(std::move(listener), ntohs(address.sin_port), std::move(handler), options));
}

void HttpServer::start(HttpErrorSink onError)
{
    std::lock_guard lock(m_mutex);
    if (m_acceptThread.joinable() || m_stopping)
        return;
    m_acceptThread = std::jthread([this, onError = std::move(onError)] { acceptLoop(onError); });
}

void HttpServer::acceptLoop(HttpErrorSink const& onError)
{
    for (;;) {
        UniqueFd accepted(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted.get() < 0) {
            int const error = errno;
            std::unique_lock lock(m_mutex);
            if (m_stopping)
                return;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Out of descriptors or memory for now: back off instead of spinning, as connections end.
                m_connectionsChanged.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
            lock.unlock();
            if (onError)
                onError(Error::fromErrno("accept", error));
            return;
        }
        int const yes = 1;
        ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        admitLocked(std::move(accepted));
    }
}

void HttpServer::admitLocked(UniqueFd socket)
{
    reapFinishedLocked();
    auto const places
        = std::ranges::count_if(m_connections, [](auto const& connection) { return !connection->evicted; });
    if (static_cast<std::size_t>(places) >= m_options.maxConnections && !evictIdleLocked()) {
        refuseConnection(std::move(socket));
        return;
    }
    Connection* admitted = nullptr;
    try {
        admitted = m_connections.emplace_back(std::make_unique<Connection>()).get();
        admitted->socket = std::move(socket);
        admitted->acceptedAt = Clock::now();
        admitted->idleSince = admitted->acceptedAt;
        admitted->thread = std::jthread([this, admitted] { serveConnection(*admitted); });
    } catch (std::exception const&) {
        // No thread (or no memory) for one more connection: refuse it and keep serving the others. An exception
        // escaping here would end the whole process.
        if (admitted != nullptr) {
            socket = std::move(admitted->socket);
            m_connections.pop_back();
        }
        refuseConnection(std::move(socket));
    }
}

bool HttpServer::evictIdleLocked()
{
    Connection* oldest = nullptr;
    for (auto const& connection : m_connections) {
        if (connection->evicted || connection->socket.get() < 0 || connection->state != ConnectionState::Idle)
            continue;
        if (oldest == nullptr || connection->idleSince < oldest->idleSince)
            oldest = connection.get();
    }
    if (oldest == nullptr)
        return false;
    // Its thread sees the end of input and closes; a client that was just sending its next request sees the close
    // without an answer, which HTTP clients retry on a fresh connection as they do after any keep-alive close.
    oldest->evicted = true;
    ::shutdown(oldest->socket.get(), SHUT_RDWR);
    return true;
}

void HttpServer::reapFinishedLocked()
{
    // A finished thread has nothing left to do but return, so joining it here is immediate.
    std::erase_if(m_connections, [](auto const& connection) { return connection->finished; });
}

void HttpServer::serveConnection(Connection& connection)
{
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        fd = connection.socket.get();
    }
    Socket socket(fd, m_options.sendStallTimeout);
    auto setState = [&](ConnectionState state) {
        std::lock_guard lock(m_mutex);
        connection.state = state;
        connection.idleSince = Clock::now();
        return !m_stopping && !connection.evicted;
    };

    try {
        bool first = true;
        for (;;) {
            // Waiting for a request: the first one must arrive within the header limit, later ones within the
            // keep-alive limit.
            // Bytes of the next request already received start its header deadline at once.
            Clock::time_point headDeadline = first ? connection.acceptedAt + m_options.headerTimeout
                : socket.buffer().empty()          ? Clock::now() + m_options.idleTimeout
                                                   : Clock::now() + m_options.headerTimeout;
            if (socket.buffer().empty()) {
                if (socket.receive(headDeadline) != ReadOutcome::Data)
                    break;
                if (!first)
                    headDeadline = Clock::now() + m_options.headerTimeout;
            }
            if (!setState(ConnectionState::Active))
                break;

            auto const headEnd = receiveHead(socket, headDeadline, m_options.maxHeaderBytes, m_options.maxHeaderLines);
            if (!headEnd)
                break;
            if (*headEnd == std::string::npos) {
                sendResponse(socket, plainError(431), false, true);
                break;
            }

            auto parsed = parseHead(std::string_view(socket.buffer()).substr(0, *headEnd));
            socket.buffer().erase(0, *headEnd);
            socket.releaseSpare();
            if (!parsed) {
                sendResponse(socket, plainError(parsed.error()), false, true);
                break;
            }

            ConnectionBody body(socket, parsed->contentLength, parsed->expectContinue, m_options.bodyStallTimeout);
            parsed->request.body = &body;
            // The descriptor stays open until this thread ends; stop() only shuts it down, which reads as a hang-up.
            ConnectionPeer const peer(fd);
            parsed->request.peer = &peer;
            HttpResponse response;
            m_handler(parsed->request, response);

            bool keepAlive
                = !parsed->http10 && !parsed->closeRequested && body.drain(Clock::now() + m_options.headerTimeout);
            {
                std::lock_guard lock(m_mutex);
                keepAlive = keepAlive && !m_stopping;
            }
            bool const sent = sendResponse(socket, response, parsed->request.method == "HEAD", !keepAlive);
            if (!sent || !keepAlive)
                break;
            if (!setState(ConnectionState::Idle))
                break;
            first = false;
        }
        // Nothing may escape a connection thread; the connection is simply closed.
        // NOLINTNEXTLINE(bugprone-empty-catch)
    } catch (...) {
    }

    // Let the client read the last answer before the close: half-close, then discard what it still sends.
    ::shutdown(fd, SHUT_WR);
    auto const lingerUntil = Clock::now() + LingerTime;
    while (socket.receive(lingerUntil) == ReadOutcome::Data)
        socket.buffer().clear();

    std::lock_guard lock(m_mutex);
    connection.socket.reset();
    connection.finished = true;
    m_connectionsChanged.notify_all();
}

bool HttpServer::waitForConnections(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_connectionsChanged.wait_for(lock, timeout, [this] {
        return std::ranges::all_of(m_connections, [](auto const& connection) { return connection->finished; });
    });
}

bool HttpServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return m_connections.empty();
        m_stopping = true;
        // Wakes the accept loop (accept fails with EINVAL on a shut-down listener).
        ::shutdown(m_listener.get(), SHUT_RDWR);
        for (auto const& connection : m_connections) {
            if (connection->socket.get() >= 0 && connection->state == ConnectionState::Idle)
                ::shutdown(connection->socket.get(), SHUT_RDWR);
        }
        m_connectionsChanged.notify_all();
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    m_listener.reset();

    if (!waitForConnections(m_options.shutdownGrace)) {
        std::lock_guard lock(m_mutex);
        for (auto const& connection : m_connections) {
            if (connection->socket.get() >= 0)
                ::shutdown(connection->socket.get(), SHUT_RDWR);
        }
    }
    // Closed sockets end every read and write at once; only a handler busy without I/O can still run.
    static_cast<void>(waitForConnections(LingerTime * 2)); // the caller learns the outcome from the list below

    std::lock_guard lock(m_mutex);
    m_stopped = true;
    reapFinishedLocked();
    return m_connections.empty();
}

} // namespace trovefold::server
