// api.h: what an API route works with: the request, the response it fills, the application and the path pieces.
//
// Routes are plain functions listed in tables (routes.h); the gate matches method and path, takes the
// application lock and calls the handler. Handlers never throw on purpose; the gate turns an escaped exception
// into a 500 answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::server {

class Application;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// The body of a request, read on demand so that a route decides how much it accepts.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    /// Reads the whole body; fails (Plain) as soon as more than `limit` bytes arrive, or when the peer is gone.
    [[nodiscard]] virtual Result<std::string> readAll(std::size_t limit) = 0;
};

struct HttpRequest {
    std::string method;
    std::string target;  ///< as sent: the still percent-encoded path and "?query"
    std::string rawPath; ///< the still percent-encoded path, without the query
    std::string path;    ///< the percent-decoded path, without the query
    std::string query;   ///< the raw query text after "?", or empty
    HeaderList headers;  ///< as sent; look up with header()
    BodyReader* body = nullptr;

    /// The first header of that name (compared case-insensitively), or nullopt.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
    /// The first value of query parameter `name`, decoded; empty when absent.
    [[nodiscard]] std::string queryValue(std::string_view name) const;
    /// The whole body, at most `limit` bytes (see BodyReader::readAll); an absent body reads as empty.
    [[nodiscard]] Result<std::string> readBody(std::size_t limit) const;
};

struct HttpResponse {
    int status = 200;
    HeaderList headers;
    std::string body;

    /// Sets a header, replacing an earlier value of the same name (compared case-insensitively).
    void setHeader(std::string_view name, std::string value);
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

/// Sets status, body, the caller's content type and cache policy, the security headers, then `extra`.
void writeBytes(HttpResponse& response, int status, std::string body, std::string_view contentType,
    std::string_view cachePolicy, HeaderList const& extra = {});
/// Compact JSON, "application/json; charset=utf-8", "no-store".
void writeJSON(HttpResponse& response, int status, json::Value const& value);
/// The same for an answer already written as compact JSON text.
void writeJSONText(HttpResponse& response, int status, std::string compactJSON);
/// {"error": errorText(error)} with `status`.
void writeError(HttpResponse& response, int status, Error const& error);
/// {"error": text} with `status`.
void writeErrorText(HttpResponse& response, int status, std::string_view text);

/// The user message of an error: cloud status errors through their table, every other error its own text.
[[nodiscard]] std::string errorText(Error const& error);

/// Reads a body of at most `limit` bytes holding one JSON object (null reads as an empty object); every failure
/// is "Некорректный JSON-запрос".
[[nodiscard]] Result<json::Value> readJSONObject(HttpRequest const& request, std::size_t limit);

/// Body limits of the routes.
inline constexpr std::size_t Limit64KiB = 64 * 1024;
inline constexpr std::size_t Limit256KiB = 256 * 1024;
inline constexpr std::size_t Limit512KiB = 512 * 1024;
inline constexpr std::size_t Limit2MiB = 2 * 1024 * 1024;
inline constexpr std::size_t Limit270MiB = 270 * 1024 * 1024;

/// How a route's path is compared with the request path.
enum class PathMatch : std::uint8_t {
    Exact, ///< the decoded path equals `Route::path`
    Id,    ///< `Route::path` is a prefix; one identifier follows, optionally with an empty sub-resource ("id/")
    IdSub, ///< `Route::path` is a prefix; identifier, "/", and the sub-resource `Route::sub`
    Rest,  ///< `Route::path` is a prefix; the whole rest, decoded once and not split, is the identifier
};

/// The identifier and sub-resource taken from the raw path after a route's prefix, each decoded once.
struct PathIds {
    std::string id;
    std::string sub;
};

struct RouteContext {
    Application& app;
    HttpRequest const& request;
    HttpResponse& response;
    PathIds ids;
};

using RouteHandler = void (*)(RouteContext&);

struct Route {
    std::string_view method;
    std::string_view path;
    PathMatch match;
    std::string_view sub; ///< only for IdSub
    RouteHandler handler;
};

} // namespace trovefold::server
