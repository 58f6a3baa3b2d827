// base64.h: Base64 text of bytes, in the standard alphabet (with padding) and the URL alphabet (without).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovefold {

/// Standard Base64 (RFC 4648 section 4) with "=" padding.
[[nodiscard]] std::string base64Encode(std::string_view bytes);
/// Base64 with the URL and file name alphabet (RFC 4648 section 5) and no padding, as OAuth values use it.
[[nodiscard]] std::string base64UrlEncode(std::string_view bytes);
/// Decodes standard Base64: padding required, CR and LF skipped anywhere; nullopt on any other deviation.
[[nodiscard]] std::optional<std::string> base64Decode(std::string_view text);

} // namespace trovefold
