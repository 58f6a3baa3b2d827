// wire.h: the text form of an HTTP/1.1 message head: the request head as it arrives, the response head as it
// leaves.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "server/http/message.h"

namespace trovefold::server {

/// A request head that parsed, with what the connection needs to know about the body and its own fate.
struct ParsedHead {
    HttpRequest request;
    bool http10 = false;
    std::size_t contentLength = 0;
    bool expectContinue = false;
    bool closeRequested = false;
};

/// The error status for a malformed head (400, 411, 505), or the parsed request.
[[nodiscard]] std::expected<ParsedHead, int> parseHead(std::string_view head);

/// Finds the blank line that ends a request head while its bytes arrive, and counts its lines on the way. Each
/// byte is looked at once however the head is split into packets: a client trickling a large head byte by byte
/// must not make the server search it from the start after every byte.
class HeadScanner {
public:
    /// Looks at the bytes of `buffer` past those the previous calls saw (the buffer holds the head from its first
    /// byte and only grows between calls). Returns the offset just past the blank line, or npos.
    [[nodiscard]] std::size_t scan(std::string_view buffer) noexcept;
    /// Header lines seen so far: complete lines after the request line, without the blank one.
    [[nodiscard]] std::size_t headerLines() const noexcept;

private:
    std::size_t m_scanned = 0;
    std::size_t m_newlines = 0;
    std::size_t m_end = std::string_view::npos;
};

[[nodiscard]] std::string_view reasonPhrase(int status);

/// The status line and headers of `response`, with a Content-Length when it has none, and "Connection: close"
/// when `close` (the response's own Connection header is dropped: the server decides).
[[nodiscard]] std::string serializeHead(HttpResponse const& response, bool close);

} // namespace trovefold::server
