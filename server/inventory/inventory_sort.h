// inventory_sort.h: the listing order: favourites first, a user-chosen key, fixed tie-breaks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/json.h"
#include "server/data/store.h"

namespace trovefold::inventory {

/// The sort settings of the listing views (taken from the interface preferences by the routes).
struct ListOptions {
    std::string sortMode = "name"; ///< "name", "created" or "updated"; anything else counts as "name"
    bool ascending = true;         ///< ignored for "updated" (always newest first)
    bool favoritesFirst = true;
};

/// Hashes std::string and std::string_view alike, so string-keyed tables can be searched without a copy.
struct StringHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view> {}(text);
    }
};

/// Item id → the latest "updatedAtMillis" of the item and everything below it.
using EffectiveTimes = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;

/// The effective update time of every item that is not purged (deleted ones included). A loop in the parent
/// links cannot make it run forever: an item on a loop gets the latest time of everything it reaches.
[[nodiscard]] EffectiveTimes effectiveUpdatedAtByItem(data::RecordMap const& items);

/// Stable sort of item records: favourites first (when asked), then the key, then lower-cased name and id
/// ascending whatever the direction. `effective` may be null; it is computed when the key is "updated".
void sortInventoryObjectsWithEffective(std::vector<json::Value>& list, data::RecordMap const& items,
    EffectiveTimes const* effective, ListOptions const& options);

namespace detail {

/// What the comparison needs of one record, computed once per sort.
struct SortKey {
    bool favorite = false;
    std::int64_t key = 0; ///< created or effective time; unused for "name"
    std::string_view lowerName;
    std::string_view id;
};

/// Orders `keys` (indices into the caller's list) by the listing rules; `mode` is already resolved.
void sortKeys(std::vector<std::size_t>& order, std::vector<SortKey> const& keys, std::string_view mode, bool ascending,
    bool favoritesFirst);

/// "name", "created" or "updated".
[[nodiscard]] std::string_view resolveMode(std::string_view mode) noexcept;

} // namespace detail

} // namespace trovefold::inventory
