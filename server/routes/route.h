// route.h: what an API route works with: the request, the response it fills, the application and the path pieces.
//
// Routes are plain functions listed in one table (route_table.cpp); the gate matches method and path, takes the
// application lock unless the route takes what it needs itself, and calls the handler. Handlers never throw on
// purpose; the gate turns an escaped exception into a 500 answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/http/message.h"

namespace trovefold::server {

class Application;

/// Body limits of the routes.
inline constexpr std::size_t Limit16KiB = 16 * 1024;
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

/// How strictly the pieces after an Id or IdSub prefix are read.
enum class PathPieces : std::uint8_t {
    Lenient, ///< a piece that cannot be decoded reads as empty; pieces after the sub-resource are ignored
    Strict,  ///< every piece must decode, the identifier must not be empty, and nothing may follow the sub-resource
};

/// Whether the gate holds the application lock (shared) around the handler.
enum class RouteLock : std::uint8_t {
    Shared,      ///< the usual case: the workspace cannot be switched while the handler runs
    SharedAhead, ///< shared, and let in even while a workspace switch waits: only for short handlers the user
                 ///< needs during a long synchronisation (its status and its stop)
    None,        ///< the handler takes the lock itself (a workspace switch takes it exclusively)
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
    PathPieces pieces = PathPieces::Lenient;
    RouteLock lock = RouteLock::Shared;
};

} // namespace trovefold::server
