// url.h: query parameters and path cleaning for the request gate.
#pragma once

#include "server/core/ascii.h"

#include <optional>
#include <string>
#include <string_view>

namespace trovefold::server {

using ascii::percentDecode;
using ascii::PlusAsSpace;

/// The first value of `name` in a raw query ("a=1&b=x%20y"), decoded; empty when absent or undecodable.
[[nodiscard]] std::string queryParameter(std::string_view query, std::string_view name);

/// Collapses ".", ".." and repeated "/" of an absolute slash-separated path; the result starts with "/" and
/// never climbs above it ("/../a" is "/a").
[[nodiscard]] std::string cleanSlashPath(std::string_view path);

} // namespace trovefold::server
