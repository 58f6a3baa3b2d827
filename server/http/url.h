// url.h: percent-decoding of request paths and query strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovefold::server {

/// Whether "+" in the input stands for a blank (query strings) or for itself (path segments).
enum class PlusAsSpace : bool { No, Yes };

/// Decodes every "%XX" once; nullopt when a "%" is not followed by two hexadecimal digits.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text, PlusAsSpace plus = PlusAsSpace::No);

/// The first value of `name` in a raw query ("a=1&b=x%20y"), decoded; empty when absent or undecodable.
[[nodiscard]] std::string queryParameter(std::string_view query, std::string_view name);

/// Collapses ".", ".." and repeated "/" of an absolute slash-separated path; the result starts with "/" and
/// never climbs above it ("/../a" is "/a").
[[nodiscard]] std::string cleanSlashPath(std::string_view path);

} // namespace trovefold::server
