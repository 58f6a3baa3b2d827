// url.h: the small URL reader the cloud transports need, and the reduction of URLs before they are logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/ascii.h"
#include "server/core/result.h"

namespace trovefold::cloud {

/// An absolute or relative URL split into its parts (RFC 3986). Percent escapes are checked when parsing.
struct Url {
    std::string scheme; ///< as written, empty for a relative reference
    bool hasAuthority = false;
    bool hasUserInfo = false;
    std::string userInfo; ///< escaped, as written
    std::string host;     ///< host with ":port" when one is given
    std::string rawPath;  ///< escaped path, as written
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;

    /// The path with its percent escapes decoded.
    [[nodiscard]] std::string path() const;
    /// scheme "://" host rawPath, plus "?" query when present (no user information, no fragment).
    [[nodiscard]] std::string toString() const;
};

/// Parses `text`; fails (Plain) on a bad scheme, a malformed percent escape, a control character or a blank in
/// the host. A blank in the path is kept as "%20".
[[nodiscard]] Result<Url> parseUrl(std::string_view text);

/// Resolves `reference` against the absolute `base` (RFC 3986 section 5.2), dropping dot segments.
[[nodiscard]] Result<Url> resolveUrl(Url const& base, std::string_view reference);

using ascii::percentDecode;

/// Escapes `text` for use as one path segment: everything except unreserved characters becomes %XX.
[[nodiscard]] std::string escapePathSegment(std::string_view text);

/// A query string of `parameters` sorted by name, every name and value escaped as a path segment ("a=1&b=x%20y").
[[nodiscard]] std::string encodeQuery(std::vector<std::pair<std::string, std::string>> parameters);

/// The URL reduced for the log: "invalid-url" when it does not parse, the path alone without a host, otherwise
/// scheme "://" host and the escaped path. User information, query and fragment never survive.
[[nodiscard]] std::string safeRequestTarget(std::string_view url);

/// The error's text with every occurrence of `url` replaced by safeRequestTarget(url); empty for no error.
[[nodiscard]] std::string safeRequestError(Error const* error, std::string_view url);
/// The same for a bare message text.
[[nodiscard]] std::string safeRequestError(std::string_view errorText, std::string_view url);

} // namespace trovefold::cloud
