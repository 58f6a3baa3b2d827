// item_value.h: what an item is worth (price times quantity) and the saturating sums of the cost views.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "server/core/json.h"

namespace trovefold::inventory {

/// Sums of minor units stop here instead of wrapping.
inline constexpr std::int64_t MaxMinorUnits = std::numeric_limits<std::int64_t>::max();

/// total + value, pinned at MaxMinorUnits when a positive value would carry past it.
[[nodiscard]] constexpr std::int64_t saturatingAdd(std::int64_t total, std::int64_t value) noexcept
{
    if (value > 0 && total > MaxMinorUnits - value)
        return MaxMinorUnits;
    return total + value;
}

/// The value of an item record: its price times its quantity (a quantity below 1 counts as 1), saturating; nullopt
/// when it has no price or a negative one, which counts as unpriced.
[[nodiscard]] std::optional<std::int64_t> pricedValue(json::Value const& item);

/// True when neither "deleted" nor "purged" is set.
[[nodiscard]] bool isLiveItem(json::Value const& item);

} // namespace trovefold::inventory
