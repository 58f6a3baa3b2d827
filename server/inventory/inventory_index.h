// inventory_index.h: indexes derived from one immutable state version (internal to trovefold_inventory).
//
// Every view needs the same tables: children by parent, photos by item, tags by item, the local-only marks and
// lower-cased names. Building them is linear in the inventory; the Inventory keeps the index of the latest state
// it was asked about, so repeated reads of an unchanged store cost only the lookups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/core/json.h"
#include "server/data/store.h"
#include "server/inventory/inventory_sort.h"

namespace trovefold::inventory {

/// What the views read of one item that is not purged.
struct ItemFacts {
    json::Value const* record = nullptr;
    std::string_view parentId; ///< "" at the top level
    std::string lowerName;
    std::string lowerNote;
    bool deleted = false;
    bool favorite = false;
};

using ChildIndex = std::unordered_map<std::string_view, std::vector<std::string_view>>;
using IdSet = std::unordered_set<std::string_view>;

struct StateIndex {
    std::shared_ptr<data::State const> state; // keeps every view below valid

    std::unordered_map<std::string_view, ItemFacts> items; ///< every item that is not purged
    ChildIndex liveChildren;  ///< parent id → live children, in id order
    ChildIndex trashChildren; ///< parent id → deleted (not purged) children, in id order
    ChildIndex allChildren;   ///< parent id → every child, purged ones included
    std::unordered_map<std::string_view, std::int64_t> liveDescendants;  ///< counted over liveChildren
    std::unordered_map<std::string_view, std::int64_t> trashDescendants; ///< counted over trashChildren

    /// Photos neither deleted nor purged, per item, in photo order (sortOrder, then id).
    std::unordered_map<std::string_view, std::vector<json::Value const*>> photosByItem;
    /// Photos not deleted (purged ones included), per item, in photo order: what the detail shows.
    std::unordered_map<std::string_view, std::vector<json::Value const*>> shownPhotosByItem;
    /// The first live reminder of each item whose status is "ACTIVE".
    std::unordered_map<std::string_view, json::Value const*> activeReminder;
    /// Live tags of live links, per item, sorted by lower-cased name then id, each id once.
    std::unordered_map<std::string_view, std::vector<json::Value const*>> tagsByItem;
    /// Live tags by id (the last live record of an id wins, as the tag updates do).
    std::unordered_map<std::string_view, json::Value const*> liveTags;
    std::unordered_map<std::string_view, std::string> tagLowerNames;

    IdSet directlyExcluded;      ///< roots of exclusion records with "excluded" true
    IdSet localOnly;             ///< every item in the branch of a directly excluded item
    IdSet hasExcludedDescendant; ///< every item with a directly excluded item below it

    EffectiveTimes effectiveUpdated; ///< the "updated" sort key of every non-purged item
    /// The search's modification time: the latest change of the item, its live links, photos and reminders.
    std::unordered_map<std::string_view, std::int64_t> searchModified;
    IdSet withReminder; ///< items with at least one reminder that is not deleted

    [[nodiscard]] ItemFacts const* item(std::string_view id) const
    {
        auto const found = items.find(id);
        return found == items.end() ? nullptr : &found->second;
    }
    [[nodiscard]] bool isLive(std::string_view id) const
    {
        ItemFacts const* facts = item(id);
        return facts != nullptr && !facts->deleted;
    }
    [[nodiscard]] std::vector<std::string_view> const& children(ChildIndex const& index, std::string_view id) const;
    [[nodiscard]] std::vector<json::Value const*> const& photosOf(std::string_view id) const;
    [[nodiscard]] std::vector<json::Value const*> const& tagsOf(std::string_view id) const;
    [[nodiscard]] std::vector<json::Value const*> const& shownPhotosOf(std::string_view id) const;
};

/// Builds the index of `state` (linear in the number of records, apart from sorting photos and tags).
[[nodiscard]] std::shared_ptr<StateIndex const> buildStateIndex(std::shared_ptr<data::State const> state);

/// Counts, for every key of `items` reachable in `children`, the items below it, each once; an item on a loop in
/// the parent links is counted by a guarded walk, so loops give finite counts.
[[nodiscard]] std::unordered_map<std::string_view, std::int64_t> countDescendants(ChildIndex const& children,
    std::vector<std::string_view> const& members, std::unordered_map<std::string_view, ItemFacts> const& items);

/// Sort keys of index items for detail::sortKeys (the names come from the index, so nothing is lower-cased again).
void sortIds(std::vector<std::string_view>& ids, StateIndex const& index, ListOptions const& options);

/// Photo order: sortOrder ascending, then id in byte order.
[[nodiscard]] bool photoBefore(json::Value const& a, json::Value const& b);

/// A copy of the tag records, for the page.
[[nodiscard]] json::Value tagList(std::vector<json::Value const*> const& tags);

} // namespace trovefold::inventory
