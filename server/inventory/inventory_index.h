// inventory_index.h: indexes derived from one immutable state version (internal to trovefold_inventory).
//
// Every view needs the same tables: children by parent, photos by item, tags by item, the local-only marks and
// lower-cased names. Building them is linear in the inventory, which at 100,000 items takes far longer than a
// listing may. So the index owns everything it points at (record copies share their content with the state, ids
// are copied into the index's own storage) and can outlive the state it was built from: when the store publishes
// a new version, patchStateIndex() moves the index forward by the records that differ between the two versions,
// and only a large or tangled change (a loop in the parent links, a rewritten collection) pays for a full build.
//
// On this kind of machine a read of memory that is not in a cache costs hundreds of nanoseconds, and a pass over
// 100,000 items pays that once per item for every dependent read it makes. So the tables are dense: every item
// has a slot number, and what the views read of it lies in vectors indexed by slot rather than in hash maps
// keyed by id (a bucket, a node and the id's text per lookup).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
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

/// A node of the index: every item (purged ones included) and every id the records name as an item (a parent, the
/// item of a photo, link, reminder or exclusion) gets one, numbered from 0 in the order the index met them. The
/// per-item tables are vectors indexed by slot, so a pass over the inventory reads memory in order instead of
/// hashing ids; one table maps an id to its slot. A slot is never reused: an item that disappears leaves its node
/// behind (no longer an item) until the next full build.
using Slot = std::uint32_t;
inline constexpr Slot NoSlot = std::numeric_limits<Slot>::max();
/// The node of the id "": the parent of every top-level item (and an item whose id is empty, should one exist).
inline constexpr Slot TopSlot = 0;

using SlotList = std::vector<Slot>;
/// Per slot, its children of one kind, in id order.
using ChildIndex = std::vector<SlotList>;

/// Bits of StateIndex::flags.
namespace node {
using Flags = std::uint16_t;
inline constexpr Flags Item = 1;                   ///< an item that is not purged
inline constexpr Flags Deleted = 2;                ///< (with Item) in the Trash
inline constexpr Flags Purged = 4;                 ///< a purged item: it has a parent, nothing else
inline constexpr Flags Favorite = 8;               ///< (with Item)
inline constexpr Flags DirectlyExcluded = 16;      ///< the root of an exclusion record with "excluded" true
inline constexpr Flags LocalOnly = 32;             ///< in the branch of a directly excluded node
inline constexpr Flags HasExcludedDescendant = 64; ///< a directly excluded node lies below it
inline constexpr Flags WithReminder = 128;         ///< has a reminder that is not deleted
inline constexpr Flags WithPhotos = 256;           ///< has a photo neither deleted nor purged
/// What the item's own record decides; the rest comes from exclusions, reminders and photos.
inline constexpr Flags RecordBits = Item | Deleted | Purged | Favorite;
} // namespace node

/// What the views read of one item that is not purged (empty for any other node).
struct ItemFacts {
    json::Value record;    ///< a copy that shares its content with the state's record
    std::string_view name; ///< the "name" text inside `record` (which keeps it alive and unchanged)
    std::string lowerName;
    std::string lowerNote;
    std::int64_t updatedAt = 0; ///< int64Val of "updatedAtMillis", read once for the tables that need it
    std::int64_t createdAt = 0; ///< int64Val of "createdAtMillis", for the sort and the search filter
};

/// Where `needle` (not empty) first occurs in `text` (lower-cased names and notes) at or after `from`, or npos.
/// string_view::find runs memchr on the needle's first byte, which in Cyrillic text is a lead byte that every other
/// byte equals, so it stops at almost every byte. This runs memchr on the needle's least common byte in such text
/// instead and compares the whole needle around each stop.
std::size_t findText(std::string_view text, std::string_view needle, std::size_t from = 0);

/// Numbers ids densely: an open-addressing table whose entries hold the low 32 bits of the id's hash and the number
/// + 1 (0: empty), so the hash bits settle almost every probe without reading an id, and no id costs an allocation
/// of its own. The ids themselves live in the caller's vector, by number; their text is copied into blocks that
/// never move.
class IdTable {
public:
    /// The number of `id` in `ids`, or NoSlot.
    [[nodiscard]] Slot find(std::string_view id, std::vector<std::string_view> const& ids) const;
    /// The number of `id`, appended to `ids` when missing (`added` tells).
    Slot insert(std::string_view id, std::vector<std::string_view>& ids, bool& added);

private:
    std::vector<std::uint64_t> m_table;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_next = nullptr;
    std::size_t m_left = 0;
};

/// What a view last found of a photo's image file (PhotoFiles): the images folder's generation << 1 | whether the
/// file exists; 0 when nothing is known. Views write it on an index they share, hence atomic; a copy knows nothing.
struct FileMark {
    mutable std::atomic<std::uint32_t> value { 0 };

    FileMark() = default;
    FileMark(FileMark const&) noexcept { }
    FileMark& operator=(FileMark const&) noexcept
    {
        value.store(0, std::memory_order_relaxed);
        return *this;
    }
};

/// What the views read of one photo record, by its number in StateIndex::photos.
struct PhotoFacts {
    json::Value record; ///< a copy that shares its content with the state's record; null once the photo is gone
    json::Value const* id = nullptr; ///< the record's own "id" member (inside the record's shared container)
    /// Its text, so a view that needs only the text reads that without first reading the record's members.
    std::string_view idText;
    Slot item = NoSlot; ///< the node of its "itemId"
    std::int64_t sortOrder = 0;
    std::int64_t updatedAt = 0;
    bool deleted = false;
    bool purged = false;
    FileMark file;
};

/// What other records attach to a node; most items have none of it, so it is allocated only when needed.
struct AttachedRecords {
    std::vector<std::uint32_t> photoSlots; ///< every photo naming the item, whatever its state (StateIndex::photos)
    std::vector<PhotoFacts const*> photos; ///< photos neither deleted nor purged, in photo order
    std::vector<PhotoFacts const*> shownPhotos;  ///< photos not deleted (purged ones included): what the detail shows
    std::vector<json::Value> links;              ///< copies of every item-tag link naming the item
    std::vector<json::Value const*> tags;        ///< live tags of live links, by lower-cased name then id, each once
    std::vector<json::Value const*> reminders;   ///< reminders that are not deleted, in state order
    json::Value const* activeReminder = nullptr; ///< the first of them whose status is "ACTIVE"
};

/// Calls `visit(slot)` once for every node below `root` in `children`, breadth first; a parent loop in damaged
/// data ends the walk instead of repeating it. `root` itself is not visited.
template <typename Visit> void forEachDescendant(ChildIndex const& children, Slot root, Visit&& visit)
{
    std::unordered_set<Slot> seen { root };
    std::deque<Slot> queue { root };
    while (!queue.empty()) {
        Slot const current = queue.front();
        queue.pop_front();
        for (Slot const child : children[current]) {
            if (seen.insert(child).second) {
                visit(child);
                queue.push_back(child);
            }
        }
    }
}

struct StateIndex {
    std::shared_ptr<data::State const> state; ///< the version these tables describe

    /// Tag ids the tables below name; string_views in the index point here or into the node and photo ids, so
    /// they never depend on a state. Grows only (an id that disappears stays until the next full build).
    std::unordered_set<std::string, StringHash, std::equal_to<>> idPool;

    // ---- per slot ----
    std::vector<std::string_view> ids;          ///< the node's id (its text lives in the index's own storage)
    std::vector<Slot> parents;                  ///< the parent node of an item, purged ones included; NoSlot otherwise
    std::vector<node::Flags> flags;             ///< node:: bits
    std::vector<ItemFacts> facts;               ///< filled for items that are not purged
    ChildIndex liveChildren;                    ///< live children, in id order
    ChildIndex trashChildren;                   ///< deleted (not purged) children, in id order
    ChildIndex allChildren;                     ///< every child, purged ones included, in id order
    std::vector<std::int64_t> liveDescendants;  ///< of a live item: counted over liveChildren
    std::vector<std::int64_t> trashDescendants; ///< of a deleted item: counted over trashChildren
    std::vector<std::int64_t> effectiveUpdated; ///< of an item: the "updated" sort key
    /// Of an item: the search's modification time, the latest change of the item, its live links, photos and
    /// reminders.
    std::vector<std::int64_t> searchModified;
    std::vector<std::unique_ptr<AttachedRecords>> attached; ///< null when nothing is attached

    /// True when the build met a loop of parent links among the items (a patch that would make one rebuilds, so it
    /// stays true until the next build even when the loop is mended).
    bool hasParentLoop = false;

    /// Every photo record by number, and its id (a deque: the photo lists point into it). A photo that disappears
    /// leaves its number behind with a null record until the next full build.
    std::deque<PhotoFacts> photos;
    std::vector<std::string_view> photoIds;
    /// Copies of the reminder records in state order.
    std::vector<json::Value> reminderRecords;
    std::vector<json::Value> tagRecords; ///< copies of the tag records in state order
    /// Live tags by id (the last live record of an id wins, as the tag updates do).
    std::unordered_map<std::string_view, json::Value const*> liveTags;
    std::unordered_map<std::string_view, std::string> tagLowerNames;

    /// The lower-cased name and note of every non-purged item in one buffer, so a quick search is one pass of
    /// string::find over contiguous memory. Entry i spans [starts[i], starts[i + 1]) and holds "name\0note\0";
    /// a changed item gets a new entry and its old one is blanked (NoSlot), until the buffer is compacted.
    struct SearchText {
        std::string text;
        std::vector<std::size_t> starts;
        std::vector<Slot> slots;
        std::vector<std::size_t> entryOf; ///< per slot: its entry, or NoEntry
        std::size_t dead = 0;
        static constexpr std::size_t NoEntry = static_cast<std::size_t>(-1);
    };
    SearchText searchText;

    [[nodiscard]] std::size_t size() const noexcept { return ids.size(); }
    /// The slot of `id`, or NoSlot when the index names no such id.
    [[nodiscard]] Slot slotOf(std::string_view id) const;
    /// The slot of `id`, made when missing.
    Slot nodeOf(std::string_view id);
    /// The number of photo `id` in `photos`, made when missing.
    std::uint32_t photoNumberOf(std::string_view id);
    /// Makes room for `nodes` nodes in every per-slot table.
    void reserve(std::size_t nodes);

    [[nodiscard]] bool isItem(Slot slot) const { return (flags[slot] & node::Item) != 0; }
    [[nodiscard]] bool isLive(Slot slot) const { return (flags[slot] & (node::Item | node::Deleted)) == node::Item; }
    [[nodiscard]] bool isDeleted(Slot slot) const { return (flags[slot] & node::Deleted) != 0; }
    [[nodiscard]] bool has(Slot slot, node::Flags bit) const { return (flags[slot] & bit) != 0; }

    /// The facts of a non-purged item, or nullptr.
    [[nodiscard]] ItemFacts const* item(std::string_view id) const
    {
        Slot const slot = slotOf(id);
        return slot == NoSlot || !isItem(slot) ? nullptr : &facts[slot];
    }
    [[nodiscard]] bool isLive(std::string_view id) const
    {
        Slot const slot = slotOf(id);
        return slot != NoSlot && isLive(slot);
    }
    [[nodiscard]] SlotList const& children(ChildIndex const& index, Slot slot) const { return index[slot]; }
    [[nodiscard]] SlotList const& children(ChildIndex const& index, std::string_view id) const;
    [[nodiscard]] AttachedRecords const& attachedTo(Slot slot) const;
    [[nodiscard]] std::vector<PhotoFacts const*> const& photosOf(Slot slot) const { return attachedTo(slot).photos; }
    [[nodiscard]] std::vector<json::Value const*> const& tagsOf(Slot slot) const { return attachedTo(slot).tags; }
    [[nodiscard]] std::vector<PhotoFacts const*> const& shownPhotosOf(Slot slot) const
    {
        return attachedTo(slot).shownPhotos;
    }
    /// The records attached to `slot`, made when missing.
    AttachedRecords& attach(Slot slot);

    /// Calls `visit(slot)` once for every non-purged item whose lower-cased name or note contains `lowerQuery`
    /// (which must not be empty nor contain a NUL byte), in no particular order.
    template <typename Visit> void forEachTextMatch(std::string_view lowerQuery, Visit const& visit) const
    {
        std::string_view const all = searchText.text;
        std::size_t at = findText(all, lowerQuery);
        while (at != std::string_view::npos) {
            auto const next = std::upper_bound(searchText.starts.begin(), searchText.starts.end(), at);
            std::size_t const entry = static_cast<std::size_t>(next - searchText.starts.begin()) - 1;
            if (searchText.slots[entry] != NoSlot)
                visit(searchText.slots[entry]);
            if (next == searchText.starts.end())
                break;
            at = findText(all, lowerQuery, *next); // one visit per item, even when name and note both match
        }
    }

    /// The pooled copy of `text`, added when missing.
    std::string_view intern(std::string_view text);

private:
    IdTable m_nodeTable;
    IdTable m_photoTable;
};

/// Builds the index of `state` (linear in the number of records, apart from sorting photos and tags). Returns
/// nullptr, soon after `stop` is requested, when the build was abandoned.
[[nodiscard]] std::shared_ptr<StateIndex> buildStateIndex(
    std::shared_ptr<data::State const> state, std::stop_token const& stop = {});

/// Moves `index` to `state` by the records that differ from the version it describes; the tables then equal
/// those buildStateIndex(state) would make. Returns false when the change is better served by a full build (a
/// rewritten collection, a loop in the parent links near the change); the index is then half-patched and must be
/// dropped.
[[nodiscard]] bool patchStateIndex(StateIndex& index, std::shared_ptr<data::State const> const& state);

/// Sorts item slots in the listing order (the names come from the index, so nothing is lower-cased again).
void sortSlots(std::vector<Slot>& slots, StateIndex const& index, ListOptions const& options);

/// The typical size of one item's entry in a listing or search answer (its record and the added members), to size
/// a big answer up front: growing a multi-megabyte string step by step copies it again and again, and each large
/// allocation makes the allocator tidy up the small blocks freed meanwhile.
inline constexpr std::size_t AnswerEntryBytes = 1280;

/// `record` (an Object) with `extra` set on it and its member `omit` (unless `extra` has it) left out: the same
/// Value as erasing `omit` from a copy and setting each member of `extra`, built in one ordered merge. `extra`
/// must be sorted by key in byte order, each key once; its values are moved out.
[[nodiscard]] json::Value withMembers(
    json::Value const& record, std::span<json::Member> extra, std::string_view omit = {});

/// Whether an ancestor of `slot` is in the Trash: an item restored alone stays under its trashed parent and shows
/// in no level, so the answers that list it say so.
[[nodiscard]] bool hasTrashedAncestor(StateIndex const& index, Slot slot);

/// Appends the compact JSON text of withMembers(record, extra, omit) to `out` without building it: the same bytes
/// as json::appendCompact of that value, for answers too big to assemble as values first.
void appendWithMembers(
    std::string& out, json::Value const& record, std::span<json::Member const> extra, std::string_view omit = {});

/// Fetches into the cache ahead of time what writing the answer entry of `slot` reads: its facts, its record's
/// members and their longer texts, its attached records and photos. A big answer visits items in an order that has
/// nothing to do with where they lie in memory, and each entry reads a chain of blocks, each found only through the
/// one before it; waiting for every link in turn was most of the time of such an answer. Stage 0 fetches the
/// first links of the chain, and each further stage the links that the stage before found, so the stages are
/// run for an entry some entries apart (forEachPrefetched).
void prefetchEntry(StateIndex const& index, Slot slot, int stage);

/// Calls `write(i)` for i from 0 to count - 1, and meanwhile the stages of prefetchEntry for the entries ahead;
/// `slotAt(i)` is the slot of entry i.
template <typename SlotAt, typename Write>
void forEachPrefetched(StateIndex const& index, std::size_t count, SlotAt const& slotAt, Write const& write)
{
    // How many entries ahead each stage runs: writing an entry takes about as long as one miss of the cache.
    static constexpr std::array<std::size_t, 4> Ahead = { 16, 11, 6, 2 };
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t stage = 0; stage < Ahead.size(); ++stage) {
            if (i + Ahead[stage] < count)
                prefetchEntry(index, slotAt(i + Ahead[stage]), static_cast<int>(stage));
        }
        write(i);
    }
}

/// A copy of the tag records, for the page.
[[nodiscard]] json::Value tagList(std::vector<json::Value const*> const& tags);

} // namespace trovefold::inventory
