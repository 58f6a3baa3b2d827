// raw_http.cpp: the test HTTP client.
#include "tests/api/raw_http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

#include <poll.h>
#include <sys/socket.h>

#include "server/core/ascii.h"

namespace trovefold::testing {

namespace {

using Clock = std::chrono::steady_clock;

using ascii::equalsIgnoreCase;

enum class Received { Bytes, Closed, TimedOut };

// Waits until `deadline` for the next bytes of `fd` and appends them to `buffer`.
Received receiveSome(int fd, std::string& buffer, Clock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return Received::TimedOut;
    pollfd descriptor { fd, POLLIN, 0 };
    if (::poll(&descriptor, 1, static_cast<int>(left)) <= 0)
        return Received::TimedOut;
    char chunk[65536];
    ssize_t const count = ::recv(fd, chunk, sizeof chunk, 0);
    if (count <= 0)
        return Received::Closed;
    buffer.append(chunk, static_cast<std::size_t>(count));
    return Received::Bytes;
}

} // namespace

std::optional<std::string> RawResponse::header(std::string_view name) const
{
    for (auto const& [key, value] : headers) {
        if (equalsIgnoreCase(key, name))
            return value;
    }
    return std::nullopt;
}

RawConnection::RawConnection(std::uint16_t port) : m_socket(connectToLoopback(port)) { }

bool RawConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t const sent = ::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<RawResponse> RawConnection::readResponse(std::chrono::milliseconds timeout)
{
    auto const deadline = Clock::now() + timeout;
    auto fill = [&] { return receiveSome(m_socket.get(), m_buffer, deadline) == Received::Bytes; };
    std::size_t headEnd = std::string::npos;
    while ((headEnd = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!fill())
            return std::nullopt;
    }
    std::string_view head(m_buffer.data(), headEnd);
    RawResponse response;
    auto const firstLineEnd = head.find("\r\n");
    auto const statusLine = head.substr(0, firstLineEnd);
    if (statusLine.size() < 12)
        return std::nullopt;
    std::from_chars(statusLine.data() + 9, statusLine.data() + 12, response.status);
    std::size_t length = 0;
    for (auto rest = firstLineEnd == std::string_view::npos ? std::string_view() : head.substr(firstLineEnd + 2);
        !rest.empty();) {
        auto const end = rest.find("\r\n");
        auto const line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        auto const colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
        value.erase(0, value.find_first_not_of(' '));
        if (equalsIgnoreCase(name, "Content-Length"))
            std::from_chars(value.data(), value.data() + value.size(), length);
        response.headers.emplace_back(std::move(name), std::move(value));
    }
    m_buffer.erase(0, headEnd + 4);
    if (response.status == 100)
        return readResponse(timeout);
    while (m_buffer.size() < length) {
        if (!fill())
            return std::nullopt;
    }
    response.body = m_buffer.substr(0, length);
    m_buffer.erase(0, length);
    return response;
}

std::string RawConnection::readUntilClose(std::chrono::milliseconds timeout)
{
    auto const deadline = Clock::now() + timeout;
    std::string out = std::exchange(m_buffer, {});
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd descriptor { m_socket.get(), POLLIN, 0 };
        if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) <= 0)
            return out;
        char chunk[4096];
        ssize_t const count = ::recv(m_socket.get(), chunk, sizeof chunk, 0);
        if (count <= 0)
            return out;
        out.append(chunk, static_cast<std::size_t>(count));
    }
}

bool RawConnection::waitForClose(std::chrono::milliseconds timeout)
{
    auto const deadline = Clock::now() + timeout;
    std::string ignored;
    for (;;) {
        switch (receiveSome(m_socket.get(), ignored, deadline)) {
        case Received::Bytes: ignored.clear(); break;
        case Received::Closed: return true;
        case Received::TimedOut: return false;
        }
    }
}

std::optional<RawResponse> httpRequest(std::uint16_t port, std::string_view method, std::string_view target,
    std::vector<std::pair<std::string, std::string>> const& headers, std::string_view body,
    std::chrono::milliseconds patience)
{
    RawConnection connection(port);
    if (!connection.connected())
        return std::nullopt;
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool const ownHost = std::ranges::any_of(headers, [](auto const& h) { return equalsIgnoreCase(h.first, "Host"); });
    if (!ownHost)
        request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (auto const& [name, value] : headers)
        request += name + ": " + value + "\r\n";
    if (!body.empty())
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    request.append(body);
    if (!connection.send(request))
        return std::nullopt;
    return connection.readResponse(patience);
}

} // namespace trovefold::testing
