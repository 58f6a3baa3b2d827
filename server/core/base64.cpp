// base64.cpp: Base64 encoding in both alphabets and strict decoding of the standard one.
#include "server/core/base64.h"

#include <array>
#include <cstdint>

namespace trovefold {

namespace {

std::string encode(std::string_view bytes, char const* alphabet, bool pad)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    auto byteAt = [&bytes](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned const n = (byteAt(i) << 16) | (byteAt(i + 1) << 8) | byteAt(i + 2);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t const rest = bytes.size() - i;
    if (rest == 0)
        return out;
    unsigned n = byteAt(i) << 16;
    if (rest == 2)
        n |= byteAt(i + 1) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2)
        out += alphabet[(n >> 6) & 63];
    if (pad)
        out.append(3 - rest, '=');
    return out;
}

constexpr std::array<std::int8_t, 256> base64Values()
{
    std::array<std::int8_t, 256> values {};
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr auto Base64Values = base64Values();

} // namespace

std::string base64Encode(std::string_view bytes)
{
    return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64UrlEncode(std::string_view bytes)
{
    return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<std::string> base64Decode(std::string_view text)
{
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t length = 0;
    std::array<int, 4> quad {};
    int filled = 0;
    int padding = 0;
    for (char const c : text) {
        if (c == '\r' || c == '\n')
            continue;
        if (padding > 0 && c != '=')
            return std::nullopt; // data after padding
        int value = 0;
        if (c == '=') {
            if (filled < 2)
                return std::nullopt;
            ++padding;
        } else {
            // The table holds 0 to 63, or -1 for a byte outside the alphabet: the sign is meant.
            value = Base64Values[static_cast<unsigned char>(c)]; // NOLINT(bugprone-signed-char-misuse)
            if (value < 0)
                return std::nullopt;
        }
        quad[static_cast<std::size_t>(filled++)] = value;
        if (filled < 4)
            continue;
        std::uint32_t const group = (static_cast<std::uint32_t>(quad[0]) << 18)
            | (static_cast<std::uint32_t>(quad[1]) << 12) | (static_cast<std::uint32_t>(quad[2]) << 6)
            | static_cast<std::uint32_t>(quad[3]);
        out[length++] = static_cast<char>(group >> 16);
        if (padding < 2)
            out[length++] = static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1)
            out[length++] = static_cast<char>(group & 0xFF);
        filled = 0;
        if (padding > 0)
            padding = 3; // the group is closed; anything but more line breaks is an error
    }
    if (filled != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace trovefold
