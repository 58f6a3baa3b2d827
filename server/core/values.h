// values.h: the coercing readers through which every field of a record or request body is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/core/json.h"

namespace trovefold {

/// "" for null, "true"/"false" for booleans, the string itself, a number's JSON text, compact JSON otherwise.
[[nodiscard]] std::string stringVal(json::Value const& value);
/// Integers of strings (trimmed, sign and leading digits) and of integer-looking numbers; 0 otherwise.
/// Numbers beyond the 64-bit range clamp; strings beyond it give 0.
[[nodiscard]] std::int64_t int64Val(json::Value const& value);
/// A number becomes a float; null stays null and every other value is returned unchanged.
[[nodiscard]] json::Value floatingValue(json::Value const& value);
/// The boolean; for strings true only for "1", "true", "yes" after trim and lower-case; false otherwise.
[[nodiscard]] bool boolVal(json::Value const& value);
/// `stringVal` trimmed; null (nullopt) for null, for an empty result and for "<nil>".
[[nodiscard]] std::optional<std::string> nullableString(json::Value const& value);
/// nullableString as a JSON value: the string, or null.
[[nodiscard]] json::Value nullableStringValue(json::Value const& value);

/// Reads the text of a JSON number as a double; nullopt when it is not a number.
[[nodiscard]] std::optional<double> numberAsDouble(json::Value const& value);

} // namespace trovefold
