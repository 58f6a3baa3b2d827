// static_files.h: media types of the built-in web files.
#pragma once

#include <string>
#include <string_view>

namespace trovefold::server {

/// The media type for `name` by its extension (the part from the last "." after the last "/"), or, when the
/// extension is unknown, by sniffing `content`.
[[nodiscard]] std::string staticContentType(std::string_view name, std::string_view content);

} // namespace trovefold::server
