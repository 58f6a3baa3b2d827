// matching.h: matching a request's method and path against one route of the table.
#pragma once

#include <optional>
#include <string_view>

#include "server/routes/route.h"

namespace trovefold::server {

/// The identifiers of `route` when it matches `method` and the path, else nullopt. Identifiers are cut from
/// the raw (still percent-encoded) path after the prefix, split at "/", and each piece is decoded once, so an
/// encoded "/" inside an identifier stays part of it. With PathPieces::Lenient a piece that cannot be decoded
/// gives an empty identifier and pieces after the sub-resource are ignored; with PathPieces::Strict either
/// refuses the match, as does an empty identifier.
[[nodiscard]] std::optional<PathIds> matchRoute(
    Route const& route, std::string_view method, std::string_view rawPath, std::string_view path);

} // namespace trovefold::server
