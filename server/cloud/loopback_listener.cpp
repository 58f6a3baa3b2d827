// loopback_listener.cpp: the poll() loop of the one-off OAuth listener.
#include "server/cloud/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace trovefold::cloud {

namespace {

constexpr std::size_t MaxHeaderBytes = 16 * 1024;
constexpr std::size_t MaxConnections = 32;

struct Connection {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    std::string received;
};

std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

// The page is small, so one non-blocking send fits into the socket buffer; a peer that reads nothing loses it.
void sendAnswer(int fd, LoopbackAnswer const& answer)
{
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(reasonPhrase(answer.status)) +
                      "\r\nContent-Type: " + answer.contentType +
                      "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
    for (auto const& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n" + answer.body;
    static_cast<void>(::send(fd, out.data(), out.size(), MSG_NOSIGNAL)); // the browser may be gone already
}

LoopbackAnswer plainAnswer(int status, std::string body)
{
    return LoopbackAnswer{status, "text/plain; charset=utf-8", std::move(body), {}};
}

void finish(Connection& connection, LoopbackAnswer const* answer)
{
    if (answer != nullptr)
        sendAnswer(connection.fd, *answer);
    ::close(connection.fd);
    connection.fd = -1;
}

/// Answers a request whose head has arrived with what `handler` says about its path and query, then closes.
void respond(Connection& connection, LoopbackHandler const& handler)
{
    auto const end = connection.received.find("\r\n\r\n");
    std::string_view const head(connection.received.data(), end);
    std::string_view const line = head.substr(0, head.find("\r\n"));
    auto const firstSpace = line.find(' ');
    auto const secondSpace = line.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
        auto const answer = plainAnswer(400, "400 Bad Request");
        finish(connection, &answer);
        return;
    }
    auto const target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    auto const question = target.find('?');
    auto const path = target.substr(0, question);
    auto const query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    LoopbackAnswer answer;
    try {
        answer = handler(path, query);
    } catch (...) {
        answer = plainAnswer(500, "500 Internal Server Error");
    }
    finish(connection, &answer);
}

/// Takes what arrived on a connection; answers once the head is complete, refuses a head beyond the limit.
void receiveFrom(Connection& connection, LoopbackHandler const& handler)
{
    char buffer[4096];
    auto const count = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (count <= 0) {
        if (count == 0 || (errno != EAGAIN && errno != EINTR))
            finish(connection, nullptr);
        return;
    }
    connection.received.append(buffer, static_cast<std::size_t>(count));
    if (connection.received.find("\r\n\r\n") != std::string::npos) {
        respond(connection, handler);
    } else if (connection.received.size() > MaxHeaderBytes) {
        auto const answer = plainAnswer(431, "431 Request Header Fields Too Large");
        finish(connection, &answer);
    }
}

/// Until the next connection's header deadline, at most a second.
std::chrono::milliseconds pollTimeout(std::vector<Connection> const& connections)
{
    auto const now = std::chrono::steady_clock::now();
    auto timeout = std::chrono::milliseconds(1000);
    for (auto const& connection : connections) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(connection.deadline - now);
        timeout = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), timeout);
    }
    return timeout;
}

void acceptAll(int socket, std::vector<Connection>& connections, std::chrono::milliseconds headerLimit)
{
    for (;;) {
        int const fd = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        // At the limit the oldest connection gives way: a flood of idle connections cannot keep the browser's
        // real callback out, and each of them costs only until the next one arrives.
        if (connections.size() >= MaxConnections) {
            finish(connections.front(), nullptr);
            connections.erase(connections.begin());
        }
        connections.push_back({fd, std::chrono::steady_clock::now() + headerLimit, {}});
    }
}

} // namespace

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::open()
{
    std::unique_ptr<LoopbackListener> listener(new LoopbackListener());
    listener->m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener->m_socket < 0)
        return fail(Error::fromErrno("socket", errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener->m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail(Error::fromErrno("bind 127.0.0.1", errno));
    if (::listen(listener->m_socket, 16) != 0)
        return fail(Error::fromErrno("listen", errno));
    socklen_t length = sizeof address;
    if (::getsockname(listener->m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail(Error::fromErrno("getsockname", errno));
    listener->m_port = ntohs(address.sin_port);
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(Error::fromErrno("pipe", errno));
    listener->m_wakeRead = pipeEnds[0];
    listener->m_wakeWrite = pipeEnds[1];
    return listener;
}

LoopbackListener::~LoopbackListener()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        char const wake = 1;
        if (::write(m_wakeWrite, &wake, 1) < 0) { } // a full pipe already wakes poll()
        m_thread.join();
    }
    for (int const fd : {m_socket, m_wakeRead, m_wakeWrite}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void LoopbackListener::serve(LoopbackHandler handler, std::chrono::milliseconds headerLimit)
{
    m_handler = std::move(handler);
    m_headerLimit = headerLimit;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void LoopbackListener::run(std::stop_token const& stop)
{
    std::vector<Connection> connections;
    while (!stop.stop_requested()) {
        std::vector<pollfd> fds;
        fds.push_back({m_wakeRead, POLLIN, 0});
        fds.push_back({m_socket, POLLIN, 0});
        for (auto const& connection : connections)
            fds.push_back({connection.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), static_cast<int>(pollTimeout(connections).count())) < 0 && errno != EINTR)
            break;
        if (stop.stop_requested())
            break;

        for (std::size_t i = 2; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                receiveFrom(connections[i - 2], m_handler);
        }
        auto const later = std::chrono::steady_clock::now();
        for (auto& connection : connections) {
            // A client that never finishes its headers is cut off at the limit.
            if (connection.fd >= 0 && later >= connection.deadline)
                finish(connection, nullptr);
        }
        std::erase_if(connections, [](Connection const& connection) { return connection.fd < 0; });

        if ((fds[1].revents & POLLIN) != 0)
            acceptAll(m_socket, connections, m_headerLimit);
    }
    for (auto& connection : connections)
        finish(connection, nullptr);
}

} // namespace trovefold::cloud
