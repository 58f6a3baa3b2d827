// wire.cpp: parsing the request head strictly (anything ambiguous is refused) and writing the response head.
#include "server/http/wire.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "server/core/ascii.h"
#include "server/http/url.h"

namespace trovefold::server {

namespace {

using ascii::equalsIgnoreCase;

bool isTokenChar(char c) noexcept
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) noexcept { return !text.empty() && std::ranges::all_of(text, isTokenChar); }

std::string_view trimBlanks(std::string_view text) noexcept
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

/// True when a comma-separated header value holds `token` (case-insensitively), as "Connection" lists do.
bool listContains(std::string_view list, std::string_view token)
{
    while (!list.empty()) {
        auto const comma = list.find(',');
        if (equalsIgnoreCase(trimBlanks(list.substr(0, comma)), token))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

/// Splits off the next line of `head`, without its CR LF (or bare LF).
std::optional<std::string_view> nextLine(std::string_view& head)
{
    auto const newline = head.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    auto line = head.substr(0, newline);
    head.remove_prefix(newline + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

/// The method, target and version of the request line; 0, or the error status.
int parseRequestLine(std::string_view line, ParsedHead& parsed)
{
    auto const firstSpace = line.find(' ');
    auto const lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
        return 400;
    auto const method = line.substr(0, firstSpace);
    auto target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    auto const version = line.substr(lastSpace + 1);
    if (!isToken(method) || target.empty() || target.find(' ') != std::string_view::npos)
        return 400;
    if (version == "HTTP/1.0")
        parsed.http10 = true;
    else if (version != "HTTP/1.1")
        return version.starts_with("HTTP/") ? 505 : 400;

    // Absolute form ("http://host/path") names the same resource as its path.
    for (std::string_view const scheme : { "http://", "https://" }) {
        if (target.size() > scheme.size() && equalsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
            auto const slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
    }
    if (target.front() != '/')
        return 400;

    auto& request = parsed.request;
    request.method = std::string(method);
    request.target = std::string(target);
    auto const question = target.find('?');
    request.rawPath = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query = std::string(target.substr(question + 1));
    auto decoded = percentDecode(request.rawPath);
    if (!decoded)
        return 400;
    request.path = std::move(*decoded);
    return 0;
}

/// The header fields that decide how the body is read and whether the connection stays.
struct BodyFraming {
    std::optional<std::size_t> contentLength;
    bool chunked = false;
};

/// One header line; 0, or the error status.
int parseHeaderLine(std::string_view line, ParsedHead& parsed, BodyFraming& framing)
{
    auto const colon = line.find(':');
    if (colon == std::string_view::npos)
        return 400;
    auto const name = line.substr(0, colon);
    auto const value = trimBlanks(line.substr(colon + 1));
    // A name that is not a token also catches obsolete line folding (a line starting with a blank).
    if (!isToken(name) || value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
        return 400;
    if (equalsIgnoreCase(name, "Content-Length")) {
        std::size_t length = 0;
        auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (value.empty() || error != std::errc() || end != value.data() + value.size())
            return 400;
        // Two different lengths are the classic request-smuggling ambiguity: refuse.
        if (framing.contentLength && *framing.contentLength != length)
            return 400;
        framing.contentLength = length;
    } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
        framing.chunked = true;
    } else if (equalsIgnoreCase(name, "Expect")) {
        if (!equalsIgnoreCase(value, "100-continue"))
            return 400;
        parsed.expectContinue = true;
    } else if (equalsIgnoreCase(name, "Connection")) {
        parsed.closeRequested = parsed.closeRequested || listContains(value, "close");
    }
    parsed.request.headers.emplace_back(std::string(name), std::string(value));
    return 0;
}

} // namespace

std::expected<ParsedHead, int> parseHead(std::string_view head)
{
    ParsedHead parsed;
    auto const requestLine = nextLine(head);
    if (!requestLine)
        return std::unexpected(400);
    if (int const status = parseRequestLine(*requestLine, parsed); status != 0)
        return std::unexpected(status);
    BodyFraming framing;
    parsed.request.headers.reserve(static_cast<std::size_t>(std::ranges::count(head, '\n')));
    while (auto const line = nextLine(head)) {
        if (line->empty())
            break;
        if (int const status = parseHeaderLine(*line, parsed, framing); status != 0)
            return std::unexpected(status);
    }
    // Chunked request bodies are not needed by any client of this server; ask for a length instead.
    if (framing.chunked)
        return std::unexpected(411);
    parsed.contentLength = framing.contentLength.value_or(0);
    return parsed;
}

std::size_t HeadScanner::scan(std::string_view buffer) noexcept
{
    // The end is the first LF followed by LF or CR LF; looking back from each LF finds the same place as looking
    // ahead, and needs no byte that has not arrived yet.
    for (; m_end == std::string_view::npos && m_scanned < buffer.size(); ++m_scanned) {
        std::size_t const at = m_scanned;
        if (buffer[at] != '\n')
            continue;
        ++m_newlines;
        if ((at >= 1 && buffer[at - 1] == '\n') || (at >= 2 && buffer[at - 1] == '\r' && buffer[at - 2] == '\n'))
            m_end = at + 1;
    }
    return m_end;
}

std::size_t HeadScanner::headerLines() const noexcept
{
    std::size_t const lines = m_newlines - (m_end == std::string_view::npos ? 0 : 1); // the blank line is none
    return lines == 0 ? 0 : lines - 1;                                                // nor is the request line
}

std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

std::string serializeHead(HttpResponse const& response, bool close)
{
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
    out.append(reasonPhrase(response.status));
    out.append("\r\n");
    bool hasLength = false;
    for (auto const& [name, value] : response.headers) {
        if (equalsIgnoreCase(name, "Content-Length"))
            hasLength = true;
        if (equalsIgnoreCase(name, "Connection"))
            continue;
        out.append(name).append(": ").append(value).append("\r\n");
    }
    if (!hasLength)
        out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
    if (close)
        out.append("Connection: close\r\n");
    out.append("\r\n");
    return out;
}

} // namespace trovefold::server
