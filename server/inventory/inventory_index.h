// inventory_index.h: indexes derived from one immutable state version (internal to trovefold_inventory).
//
// Every view needs the same tables: children by parent, photos by item, tags by item, the local-only marks and
// lower-cased names. Building them is linear in the inventory, which at 100,000 items takes far longer than a
// listing may. So the index owns everything it points at (record copies share their content with the state, ids
// are interned in the index's own pool) and can outlive the state it was built from: when the store publishes a
// new version, patchStateIndex() moves the index forward by the records that differ between the two versions,
// and only a large or tangled change (a loop in the parent links, a rewritten collection) pays for a full build.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <stop_token>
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
    json::Value record;        ///< a copy that shares its content with the state's record
    std::string_view parentId; ///< "" at the top level
    std::string_view name;     ///< the "name" text inside `record` (which keeps it alive and unchanged)
    std::string lowerName;
    std::string lowerNote;
    std::int64_t updatedAt = 0; ///< int64Val of "updatedAtMillis", read once for the tables that need it
    bool deleted = false;
    bool favorite = false;
};

using ChildIndex = std::unordered_map<std::string_view, std::vector<std::string_view>>;
using IdSet = std::unordered_set<std::string_view>;

/// Calls `visit(id)` once for every item below `root`, breadth first; a parent loop in damaged data ends the
/// walk instead of repeating it. `root` itself is not visited.
template <typename Visit>
void forEachDescendant(ChildIndex const& children, std::string_view root, Visit&& visit)
{
    IdSet seen{root};
    std::deque<std::string_view> queue{root};
    while (!queue.empty()) {
        std::string_view const current = queue.front();
        queue.pop_front();
        auto const found = children.find(current);
        if (found == children.end())
            continue;
        for (std::string_view const child : found->second) {
            if (seen.insert(child).second) {
                visit(child);
                queue.push_back(child);
            }
        }
    }
}

struct StateIndex {
    std::shared_ptr<data::State const> state; ///< the version these tables describe

    /// Every id the tables below name; string_views in the index point here, so they never depend on a state.
    /// Grows only (an id that disappears stays until the next full build).
    std::unordered_set<std::string, StringHash, std::equal_to<>> idPool;

    std::unordered_map<std::string_view, ItemFacts> items; ///< every item that is not purged
    ChildIndex liveChildren;  ///< parent id → live children, in id order
    ChildIndex trashChildren; ///< parent id → deleted (not purged) children, in id order
    ChildIndex allChildren;   ///< parent id → every child, purged ones included, in id order
    std::unordered_map<std::string_view, std::string_view> purgedParents; ///< purged item → its parent id
    std::unordered_map<std::string_view, std::int64_t> liveDescendants;  ///< counted over liveChildren
    std::unordered_map<std::string_view, std::int64_t> trashDescendants; ///< counted over trashChildren

    /// Copies of every photo record, by photo id (node-stable: the lists below point into it).
    std::unordered_map<std::string_view, json::Value> photoRecords;
    /// Every photo id per item id, whatever its state.
    std::unordered_map<std::string_view, std::vector<std::string_view>> photoIdsByItem;
    /// Photos neither deleted nor purged, per item, in photo order (sortOrder, then id).
    std::unordered_map<std::string_view, std::vector<json::Value const*>> photosByItem;
    /// Photos not deleted (purged ones included), per item, in photo order: what the detail shows.
    std::unordered_map<std::string_view, std::vector<json::Value const*>> shownPhotosByItem;

    /// Copies of the reminder records in state order, and the non-deleted ones per item.
    std::vector<json::Value> reminderRecords;
    std::unordered_map<std::string_view, std::vector<json::Value const*>> remindersByItem;
    /// The first live reminder of each item whose status is "ACTIVE".
    std::unordered_map<std::string_view, json::Value const*> activeReminder;
    IdSet withReminder; ///< items with at least one reminder that is not deleted

    std::vector<json::Value> tagRecords; ///< copies of the tag records in state order
    /// Every item-tag link record per item id (copies), whatever its state.
    std::unordered_map<std::string_view, std::vector<json::Value>> linksByItem;
    /// Live tags of live links, per item, sorted by lower-cased name then id, each id once.
    std::unordered_map<std::string_view, std::vector<json::Value const*>> tagsByItem;
    /// Live tags by id (the last live record of an id wins, as the tag updates do).
    std::unordered_map<std::string_view, json::Value const*> liveTags;
    std::unordered_map<std::string_view, std::string> tagLowerNames;

    IdSet directlyExcluded;      ///< roots of exclusion records with "excluded" true
    IdSet localOnly;             ///< every item in the branch of a directly excluded item
    IdSet hasExcludedDescendant; ///< every item with a directly excluded item below it

    /// The lower-cased name and note of every non-purged item in one buffer, so a quick search is one pass of
    /// string::find over contiguous memory. Slot i spans [starts[i], starts[i + 1]) and holds "name\0note\0";
    /// a changed item gets a new slot and its old one is blanked (id ""), until the buffer is compacted.
    struct SearchText {
        std::string text;
        std::vector<std::size_t> starts;
        std::vector<std::string_view> ids;
        std::unordered_map<std::string_view, std::size_t> slotOf;
        std::size_t dead = 0;
    };
    SearchText searchText;

    EffectiveTimes effectiveUpdated; ///< the "updated" sort key of every non-purged item
    /// The search's modification time: the latest change of the item, its live links, photos and reminders.
    std::unordered_map<std::string_view, std::int64_t> searchModified;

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

    /// Calls `visit(id)` once for every non-purged item whose lower-cased name or note contains `lowerQuery`
    /// (which must not be empty nor contain a NUL byte), in no particular order.
    template <typename Visit>
    void forEachTextMatch(std::string_view lowerQuery, Visit const& visit) const
    {
        std::string_view const all = searchText.text;
        std::size_t at = all.find(lowerQuery);
        while (at != std::string_view::npos) {
            auto const next = std::upper_bound(searchText.starts.begin(), searchText.starts.end(), at);
            std::size_t const slot = static_cast<std::size_t>(next - searchText.starts.begin()) - 1;
            if (!searchText.ids[slot].empty())
                visit(searchText.ids[slot]);
            if (next == searchText.starts.end())
                break;
            at = all.find(lowerQuery, *next); // one visit per item, even when name and note both match
        }
    }

    /// The pooled copy of `text`, added when missing.
    std::string_view intern(std::string_view text);
};

/// Builds the index of `state` (linear in the number of records, apart from sorting photos and tags). Returns
/// nullptr, soon after `stop` is requested, when the build was abandoned.
[[nodiscard]] std::shared_ptr<StateIndex> buildStateIndex(std::shared_ptr<data::State const> state,
    std::stop_token const& stop = {});

/// Moves `index` to `state` by the records that differ from the version it describes; the tables then equal
/// those buildStateIndex(state) would make. Returns false when the change is better served by a full build (a
/// rewritten collection, a loop in the parent links near the change); the index is then half-patched and must be
/// dropped.
[[nodiscard]] bool patchStateIndex(StateIndex& index, std::shared_ptr<data::State const> const& state);

/// Counts, for every key of `items` reachable in `children`, the items below it, each once; an item on a loop in
/// the parent links is counted by a guarded walk, so loops give finite counts.
[[nodiscard]] std::unordered_map<std::string_view, std::int64_t> countDescendants(ChildIndex const& children,
    std::vector<std::string_view> const& members, std::unordered_map<std::string_view, ItemFacts> const& items);

/// Sort keys of index items for detail::sortKeys (the names come from the index, so nothing is lower-cased again).
void sortIds(std::vector<std::string_view>& ids, StateIndex const& index, ListOptions const& options);

/// Photo order: sortOrder ascending, then id in byte order.
[[nodiscard]] bool photoBefore(json::Value const& a, json::Value const& b);

/// `record` (an Object) with `extra` set on it and its member `omit` (unless `extra` has it) left out: the same
/// Value as erasing `omit` from a copy and setting each member of `extra`, built in one ordered merge. `extra`
/// must be sorted by key in byte order, each key once; its values are moved out.
[[nodiscard]] json::Value withMembers(json::Value const& record, std::span<json::Member> extra,
    std::string_view omit = {});

/// Appends the compact JSON text of withMembers(record, extra, omit) to `out` without building it: the same bytes
/// as json::appendCompact of that value, for answers too big to assemble as values first.
void appendWithMembers(std::string& out, json::Value const& record, std::span<json::Member const> extra,
    std::string_view omit = {});

/// A copy of the tag records, for the page.
[[nodiscard]] json::Value tagList(std::vector<json::Value const*> const& tags);

} // namespace trovefold::inventory
