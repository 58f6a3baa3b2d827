// values.cpp: the value readers.
#include "server/core/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "server/core/text.h"

namespace trovefold {

namespace {

/// Reads an optional sign and decimal digits from the start of `digits`; nullopt without digits or on overflow.
std::optional<std::int64_t> leadingInteger(std::string_view digits)
{
    bool negative = false;
    std::size_t i = 0;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) {
        negative = digits[i] == '-';
        ++i;
    }
    std::size_t const start = i;
    while (i < digits.size() && digits[i] >= '0' && digits[i] <= '9')
        ++i;
    if (i == start)
        return std::nullopt;
    // Accumulate as a negative number so that the minimum of the range fits.
    std::int64_t value = 0;
    for (std::size_t k = start; k < i; ++k) {
        int const digit = digits[k] - '0';
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::int64_t numberToInt64(std::string_view text)
{
    if (text.find_first_of(".eE") != std::string_view::npos)
        return 0; // written with a fraction or an exponent
    if (auto const parsed = leadingInteger(text))
        return *parsed;
    if (text.empty())
        return 0;
    return text[0] == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

/// True when the JSON number `text` has a magnitude below 1 (its first significant digit lies after the point).
bool isBelowOne(std::string_view text) noexcept
{
    std::size_t const exponentAt = text.find_first_of("eE");
    std::string_view const mantissa = text.substr(0, exponentAt);
    std::size_t const point = std::min(mantissa.find('.'), mantissa.size());
    std::size_t const firstDigit = mantissa.find_first_of("123456789");
    if (firstDigit == std::string_view::npos)
        return true; // zero
    // Decimal order of the first significant digit: its place relative to the point, plus the exponent.
    long long order = firstDigit < point ? static_cast<long long>(point - firstDigit) - 1
                                         : -static_cast<long long>(firstDigit - point);
    if (exponentAt != std::string_view::npos) {
        std::string_view exponent = text.substr(exponentAt + 1);
        bool const negative = !exponent.empty() && exponent.front() == '-';
        if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+'))
            exponent.remove_prefix(1);
        long long magnitude = 0;
        for (char const c : exponent)
            magnitude = std::min(magnitude * 10 + (c - '0'), 1'000'000'000'000LL); // saturate, only the sign matters
        order += negative ? -magnitude : magnitude;
    }
    return order < 0;
}

} // namespace

std::string stringVal(json::Value const& value)
{
    switch (value.type()) {
    case json::Type::Null: return {};
    case json::Type::Bool: return value.boolean() ? "true" : "false";
    case json::Type::Number:
    case json::Type::String: return std::string(value.text());
    case json::Type::Array:
    case json::Type::Object: return json::toCompact(value);
    }
    return {};
}

std::int64_t int64Val(json::Value const& value)
{
    switch (value.type()) {
    case json::Type::String: return leadingInteger(text::trim(value.text())).value_or(0);
    case json::Type::Number: return numberToInt64(value.text());
    case json::Type::Null:
    case json::Type::Bool:
    case json::Type::Array:
    case json::Type::Object: return 0;
    }
    return 0;
}

json::Value floatingValue(json::Value const& value)
{
    if (!value.isNumber())
        return value;
    auto const number = numberAsDouble(value);
    // Beyond the float range there is no float to give; keep the number rather than lose it to null.
    if (!number || !std::isfinite(*number))
        return value;
    return json::Value::floating(*number);
}

bool boolVal(json::Value const& value)
{
    if (value.isBool())
        return value.boolean();
    if (!value.isString())
        return false;
    auto const lowered = text::toLower(text::trim(value.text()));
    return lowered == "1" || lowered == "true" || lowered == "yes";
}

std::optional<std::string> nullableString(json::Value const& value)
{
    if (value.isNull())
        return std::nullopt;
    auto text = std::string(text::trim(stringVal(value)));
    if (text.empty() || text == "<nil>")
        return std::nullopt;
    return text;
}

json::Value nullableStringValue(json::Value const& value)
{
    auto text = nullableString(value);
    return text ? json::Value(*text) : json::Value();
}

std::optional<double> numberAsDouble(json::Value const& value)
{
    if (!value.isNumber())
        return std::nullopt;
    std::string_view const text = value.text();
    double number = 0;
    auto const result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars reports underflow and overflow alike; 1e-400 is a tiny number, not an infinite one.
        bool const negative = text[0] == '-';
        if (isBelowOne(text))
            return negative ? -0.0 : 0.0;
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (result.ec != std::errc())
        return std::nullopt;
    return number;
}

} // namespace trovefold
