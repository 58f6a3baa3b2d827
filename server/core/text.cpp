// text.cpp: Unicode text operations on top of utf8proc.
#include "server/core/text.h"

#include <utf8proc.h>

namespace trovefold::text {

namespace {

constexpr char32_t Replacement = 0xFFFD;

template <typename Map> std::string mapCodePoints(std::string_view text, Map map)
{
    std::string out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        auto const byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x80) { // ASCII fast path
            out.push_back(static_cast<char>(map(byte)));
            ++index;
            continue;
        }
        appendUtf8(out, map(decodeNext(text, index)));
    }
    return out;
}

} // namespace

bool isSpace(char32_t c) noexcept
{
    if (c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0)
        return true;
    if (c < 0x80)
        return false;
    auto const category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

char32_t decodeNext(std::string_view text, std::size_t& index) noexcept
{
    utf8proc_int32_t codePoint = 0;
    auto const remaining = static_cast<utf8proc_ssize_t>(text.size() - index);
    auto const length
        = utf8proc_iterate(reinterpret_cast<utf8proc_uint8_t const*>(text.data() + index), remaining, &codePoint);
    if (length <= 0) {
        ++index;
        return Replacement;
    }
    index += static_cast<std::size_t>(length);
    return static_cast<char32_t>(codePoint);
}

void appendUtf8(std::string& out, char32_t codePoint)
{
    utf8proc_uint8_t buffer[4];
    auto const length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(codePoint), buffer);
    out.append(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(length));
}

std::string_view trim(std::string_view text) noexcept
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isSpace(decodeNext(text, next)))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character (at most 3 continuation bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t probe = start;
        char32_t const c = decodeNext(text, probe);
        if (probe != end) { // not one whole character: an invalid byte, which is not space
            break;
        }
        if (!isSpace(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string toLower(std::string_view text)
{
    return mapCodePoints(
        text, [](char32_t c) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))); });
}

std::string toUpper(std::string_view text)
{
    return mapCodePoints(
        text, [](char32_t c) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))); });
}

std::string caseFold(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t index = 0;
    while (index < text.size()) {
        char32_t const c = decodeNext(text, index);
        // utf8proc folds through its decomposition API; one code point at a time keeps it simple.
        utf8proc_int32_t folded[4];
        utf8proc_int32_t last = 0;
        auto const count
            = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded, 4, UTF8PROC_CASEFOLD, &last);
        if (count <= 0 || count > 4) {
            appendUtf8(out, c);
            continue;
        }
        for (utf8proc_ssize_t k = 0; k < count; ++k)
            appendUtf8(out, static_cast<char32_t>(folded[k]));
    }
    return out;
}

std::size_t utf16Length(std::string_view text) noexcept
{
    std::size_t units = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        units += decodeNext(text, index) > 0xFFFF ? 2 : 1;
    }
    return units;
}

std::size_t codePointCount(std::string_view text) noexcept
{
    std::size_t count = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        static_cast<void>(decodeNext(text, index)); // only the count matters
        ++count;
    }
    return count;
}

std::size_t validSequenceLength(std::string_view text, std::size_t i) noexcept
{
    auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    auto const continuation = [&](std::size_t k) { return k < text.size() && (byte(k) & 0xC0) == 0x80; };
    unsigned char const lead = byte(i);
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(i + 1) || !continuation(i + 2))
            return 0;
        unsigned char const second = byte(i + 1);
        if (lead == 0xE0 && second < 0xA0)
            return 0; // overlong
        if (lead == 0xED && second >= 0xA0)
            return 0; // UTF-16 surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
            return 0;
        unsigned char const second = byte(i + 1);
        if (lead == 0xF0 && second < 0x90)
            return 0; // overlong
        if (lead == 0xF4 && second >= 0x90)
            return 0; // beyond U+10FFFF
        return 4;
    }
    return 0;
}

std::string toValidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t const length = validSequenceLength(text, i);
        if (length == 0) {
            out.append("\xEF\xBF\xBD");
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace trovefold::text
