// message.h: the HTTP messages: the request with its body read on demand, the response, and the writers that
// fill a response with its bytes, security headers and cache policy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/core/unique_fd.h"

namespace trovefold::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// The body of a request, read on demand so that a route decides how much it accepts.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    /// Reads the whole body; fails (Plain) as soon as more than `limit` bytes arrive, or when the peer is gone.
    [[nodiscard]] virtual Result<std::string> readAll(std::size_t limit) = 0;
    /// Reads the next bytes of the body into `into`, as many as have arrived (waiting for at least one); 0 once the
    /// whole body has been read. Fails (Plain) as readAll does when the peer stalls or goes.
    [[nodiscard]] virtual Result<std::size_t> readSome(std::span<char> into) = 0;
};

/// The client's end of a request's connection, for a handler that waits long without reading or writing.
class PeerConnection {
public:
    virtual ~PeerConnection() = default;
    /// Waits up to `timeout` for the client to close or reset the connection; true once it has. A client that
    /// only half-closes (shuts down its sending side) counts as gone: a browser never does that while it waits.
    [[nodiscard]] virtual bool waitForHangUp(std::chrono::milliseconds timeout) const = 0;
};

struct HttpRequest {
    std::string method;
    std::string target;  ///< as sent: the still percent-encoded path and "?query"
    std::string rawPath; ///< the still percent-encoded path, without the query
    std::string path;    ///< the percent-decoded path, without the query
    std::string query;   ///< the raw query text after "?", or empty
    HeaderList headers;  ///< as sent; look up with header()
    BodyReader* body = nullptr;
    PeerConnection const* peer = nullptr; ///< null when the request came without a connection (tests)

    /// The first header of that name (compared case-insensitively), or nullopt.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    /// The first value of query parameter `name`, decoded; empty when absent.
    [[nodiscard]] std::string queryValue(std::string_view name) const;
    /// The whole body, at most `limit` bytes (see BodyReader::readAll); an absent body reads as empty.
    [[nodiscard]] Result<std::string> readBody(std::size_t limit) const;
    /// Writes the whole body to the open file `fd` as it arrives, so that a large upload never sits in memory;
    /// fails (Plain) when the peer stalls or goes, when more than `limit` bytes arrive, or when the write fails.
    [[nodiscard]] Result<std::uint64_t> writeBodyTo(int fd, std::uint64_t limit) const;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    std::string body;
    /// When set, the body is sent from this open file (from its start, `bodyFileBytes` long) instead of `body`:
    /// an answer of hundreds of megabytes goes from the disk to the connection without passing through memory.
    std::shared_ptr<UniqueFd const> bodyFile;
    std::uint64_t bodyFileBytes = 0;

    /// Sets a header, replacing an earlier value of the same name (compared case-insensitively).
    void setHeader(std::string_view name, std::string value);
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

/// Sets status, body, the caller's content type and cache policy, the security headers, then `extra`.
void writeBytes(HttpResponse& response, int status, std::string body, std::string_view contentType,
    std::string_view cachePolicy, HeaderList const& extra = {});
/// writeBytes for a body sent from `file` (`size` bytes from its start), which the response then owns.
void writeFile(HttpResponse& response, int status, UniqueFd file, std::uint64_t size, std::string_view contentType,
    std::string_view cachePolicy, HeaderList const& extra = {});
/// Compact JSON, "application/json; charset=utf-8", "no-store".
void writeJSON(HttpResponse& response, int status, json::Value const& value);
/// The same for an answer already written as compact JSON text.
void writeJSONText(HttpResponse& response, int status, std::string compactJSON);
/// {"error": text} with `status`.
void writeErrorText(HttpResponse& response, int status, std::string_view text);

} // namespace trovefold::server
