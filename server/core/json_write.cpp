// json_write.cpp: the compact canonical writer and the two-blank pretty writer.
#include "server/core/json.h"

#include <charconv>
#include <cmath>

#include "server/core/text.h"

namespace trovefold::json {

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned codePoint)
{
    char const escape[6] = { '\\', 'u', HexDigits[(codePoint >> 12) & 0xF], HexDigits[(codePoint >> 8) & 0xF],
        HexDigits[(codePoint >> 4) & 0xF], HexDigits[codePoint & 0xF] };
    out.append(escape, sizeof escape);
}

void appendNewline(std::string& out, int depth)
{
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void appendValue(std::string& out, Value const& value, int depth, bool pretty, HtmlEscape html)
{
    switch (value.type()) {
    case Type::Null: out.append("null"); return;
    case Type::Bool: out.append(value.boolean() ? "true" : "false"); return;
    case Type::Number: out.append(value.text()); return;
    case Type::String: appendString(out, value.text(), html); return;
    case Type::Array: {
        Array const& array = value.array();
        if (array.empty()) {
            out.append("[]");
            return;
        }
        out.push_back('[');
        bool first = true;
        for (Value const& element : array) {
            if (!first)
                out.push_back(',');
            first = false;
            if (pretty)
                appendNewline(out, depth + 1);
            appendValue(out, element, depth + 1, pretty, html);
        }
        if (pretty)
            appendNewline(out, depth);
        out.push_back(']');
        return;
    }
    case Type::Object: {
        Object const& object = value.object();
        if (object.empty()) {
            out.append("{}");
            return;
        }
        out.push_back('{');
        bool first = true;
        for (Member const& member : object) {
            if (!first)
                out.push_back(',');
            first = false;
            if (pretty)
                appendNewline(out, depth + 1);
            appendString(out, member.key, html);
            out.append(pretty ? ": " : ":");
            appendValue(out, member.value, depth + 1, pretty, html);
        }
        if (pretty)
            appendNewline(out, depth);
        out.push_back('}');
        return;
    }
    }
}

// Bytes that end a run copied as it is: control characters, '"', '\\', bytes of multi-byte sequences (checked
// and passed on) and, in the first table only, '<', '>' and '&'. One lookup per byte keeps the common case (a
// plain run) a tight loop.
struct StopTable {
    bool stop[256] = {};
    explicit constexpr StopTable(bool html)
    {
        for (unsigned byte = 0; byte < 256; ++byte)
            stop[byte] = byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\'
                || (html && (byte == '<' || byte == '>' || byte == '&'));
    }
};
constexpr StopTable HtmlStops(true);
constexpr StopTable PlainStops(false);

} // namespace

void appendString(std::string& out, std::string_view text, HtmlEscape html)
{
    bool const* const stop = html == HtmlEscape::Yes ? HtmlStops.stop : PlainStops.stop;
    auto const at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    out.push_back('"');
    std::size_t i = 0;
    std::size_t plainStart = 0;
    auto const flushPlain = [&] { out.append(text.data() + plainStart, i - plainStart); };
    while (i < text.size()) {
        if (!stop[at(i)]) {
            ++i;
            continue;
        }
        auto const byte = at(i);
        if (byte >= 0x80) {
            // Two-byte sequences (Cyrillic and most other alphabets) inline; the rest through the full check.
            if (byte >= 0xC2 && byte <= 0xDF && i + 1 < text.size() && (at(i + 1) & 0xC0) == 0x80) {
                i += 2;
                continue;
            }
            std::size_t const length = text::validSequenceLength(text, i);
            if (length == 0) {
                flushPlain();
                out.append("\xEF\xBF\xBD"); // U+FFFD for a byte that is not valid UTF-8
                plainStart = ++i;
                continue;
            }
            // U+2028 and U+2029 (E2 80 A8/A9) end lines in JavaScript: always escaped.
            if (length == 3 && byte == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) & 0xFE) == 0xA8) {
                flushPlain();
                appendUnicodeEscape(out, 0x2028 + (at(i + 2) & 1));
                plainStart = i += 3;
                continue;
            }
            i += length;
            continue;
        }
        flushPlain();
        switch (byte) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: appendUnicodeEscape(out, byte); break;
        }
        plainStart = ++i;
    }
    flushPlain();
    out.push_back('"');
}

std::optional<std::string> formatDouble(double number)
{
    if (!std::isfinite(number))
        return std::nullopt;
    // Scientific to_chars yields the shortest round-trip digits. Fixed to_chars does not: for large values it
    // writes the exact binary value ("123456789012345683968" where the shortest is "123456789012345680000"),
    // so the plain form is laid out here from the shortest digits.
    char buffer[64];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view const scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::size_t const e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    std::string_view exponentText = scientific.substr(e + 1);

    double const magnitude = std::fabs(number);
    bool const plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    std::string text;
    if (!plain) {
        // "1e+21", "1.5e-7": the exponent's sign always, no leading zeros (to_chars writes at least two digits).
        text.append(mantissa).append("e").push_back(exponentText.front());
        std::string_view digits = exponentText.substr(1);
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        text.append(digits);
        return text;
    }

    if (!mantissa.empty() && mantissa.front() == '-') {
        text.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char const c : mantissa) {
        if (c != '.')
            digits.push_back(c);
    }
    int exponent = 0;
    std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
        exponentText.data() + exponentText.size(), exponent);
    if (exponent < 0) {
        text.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
        return text;
    }
    auto const integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
        text.append(digits).append(integerDigits - digits.size(), '0');
        return text;
    }
    text.append(digits, 0, integerDigits).append(".").append(digits, integerDigits);
    return text;
}

std::string toCompact(Value const& value, HtmlEscape html)
{
    std::string out;
    appendValue(out, value, 0, false, html);
    return out;
}

void appendCompact(std::string& out, Value const& value, HtmlEscape html) { appendValue(out, value, 0, false, html); }

std::string toPretty(Value const& value, HtmlEscape html)
{
    std::string out;
    appendValue(out, value, 0, true, html);
    return out;
}

void appendPretty(std::string& out, Value const& value, int depth, HtmlEscape html)
{
    appendValue(out, value, depth, true, html);
}

} // namespace trovefold::json
