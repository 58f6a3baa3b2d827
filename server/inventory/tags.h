// tags.h: tag names, tag ids derived from names, and the live tags of an item.
#pragma once

#include <string>
#include <string_view>

#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::data {
struct State;
}

namespace trovefold::inventory {

/// Colour of a tag created without one (0xFFA7E68E).
inline constexpr std::int64_t DefaultTagColor = 4289193614;
inline constexpr std::size_t MaxTagsPerItem = 30;

/// lower-case(trim(name)).
[[nodiscard]] std::string normalizeTagName(std::string_view name);
/// Fails on an empty name, more than 40 UTF-16 units, or a "|" (checked in that order on the trimmed name).
[[nodiscard]] Result<> validateTagName(std::string_view name);
/// The name-derived tag id: a version-3-shaped UUID of MD5("trovefold-tag:" + normalisedName), so two devices
/// that create the same tag independently agree on its id.
[[nodiscard]] std::string namedTagId(std::string_view normalisedName);
/// The item's live tags (live links to live tags), copies, sorted by lower-cased name then id; empty when none.
[[nodiscard]] json::Array activeTagsForItem(std::string_view itemId, data::State const& state);

} // namespace trovefold::inventory
