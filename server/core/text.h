// text.h: Unicode text operations (trim, case mapping, case folding, UTF-16 length) over UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trovefold::text {

/// True for Unicode white space: tab, line feed, vertical tab, form feed, carriage return, space, U+0085,
/// U+00A0 and the separators (categories Zs, Zl, Zp).
[[nodiscard]] bool isSpace(char32_t codePoint) noexcept;

/// `text` without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;
[[nodiscard]] inline bool isBlank(std::string_view text) noexcept { return trim(text).empty(); }

/// Simple Unicode case mapping, character by character; bytes that are not valid UTF-8 become U+FFFD.
[[nodiscard]] std::string toLower(std::string_view text);
[[nodiscard]] std::string toUpper(std::string_view text);
/// Simple case folding, for comparisons that ignore case.
[[nodiscard]] std::string caseFold(std::string_view text);

/// Number of UTF-16 code units (a character outside the Basic Multilingual Plane counts 2; an invalid byte 1).
[[nodiscard]] std::size_t utf16Length(std::string_view text) noexcept;
/// Number of Unicode code points (an invalid byte counts 1).
[[nodiscard]] std::size_t codePointCount(std::string_view text) noexcept;

/// Decodes the code point at `text[index]` and advances `index`; an invalid byte gives U+FFFD and advances 1.
[[nodiscard]] char32_t decodeNext(std::string_view text, std::size_t& index) noexcept;
void appendUtf8(std::string& out, char32_t codePoint);

/// Length of the valid UTF-8 sequence of a non-ASCII lead byte at `text[i]` (2 to 4), or 0 when it is not
/// valid (overlong forms, surrogates and code points beyond U+10FFFF are not).
[[nodiscard]] std::size_t validSequenceLength(std::string_view text, std::size_t i) noexcept;
/// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD, as the JSON writer writes it.
[[nodiscard]] std::string toValidUtf8(std::string_view text);

} // namespace trovefold::text
