// ascii.h: byte-wise ASCII helpers for protocol text (header names, schemes, percent escapes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovefold::ascii {

[[nodiscard]] constexpr bool isAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
[[nodiscard]] constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool isHexDigit(char c) noexcept
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
/// The value of a hexadecimal digit, or -1.
[[nodiscard]] constexpr int hexValue(char c) noexcept
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
[[nodiscard]] constexpr char toLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Compares ignoring the case of ASCII letters only, as HTTP header names and URL schemes are compared.
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept;

/// Whether "+" in the input stands for a blank (query strings) or for itself (paths).
enum class PlusAsSpace : bool { No, Yes };

/// Decodes every "%XX" once; nullopt when a "%" is not followed by two hexadecimal digits.
[[nodiscard]] std::optional<std::string> percentDecode(std::string_view text, PlusAsSpace plus = PlusAsSpace::No);

} // namespace trovefold::ascii
