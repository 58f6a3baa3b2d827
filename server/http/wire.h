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

/// Offset just past the blank line that ends the head, or npos.
[[nodiscard]] std::size_t findHeadEnd(std::string_view buffer) noexcept;

[[nodiscard]] std::string_view reasonPhrase(int status);

/// The status line and headers of `response`, with a Content-Length when it has none, and "Connection: close"
/// when `close` (the response's own Connection header is dropped: the server decides).
[[nodiscard]] std::string serializeHead(HttpResponse const& response, bool close);

} // namespace trovefold::server
