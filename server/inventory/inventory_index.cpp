// inventory_index.cpp: building the per-state indexes the views share, and moving them to a newer state.
//
// The build and the patch share the per-record steps (adding or removing one item, photo or link and redoing the
// tables of the items it touches); they differ only in the tables that depend on whole branches. A build counts
// descendants and effective times leaves-first over everything (with guarded walks for loops); a patch redoes
// only the changed items and their ancestors, deepest first, and gives up on a loop.
#include "server/inventory/inventory_index.h"

#include "server/inventory/index_records.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::inventory {

using namespace indexing;

namespace {

SlotList const NoSlots;

using SlotSet = std::unordered_set<Slot>;

// A patch that touches more records than this rebuilds instead: per record it costs a few hash lookups, so the
// break-even lies well above this, and anything bigger is a sync or an import rather than an edit.
constexpr std::size_t MaxPatchedRecords = 4096;

// One record of a sorted map that differs between two versions: `before` and/or `after` is null when absent.
struct MapChange {
    std::string_view id;
    json::Value const* before = nullptr;
    json::Value const* after = nullptr;
};

bool sharesContent(json::Value const& a, json::Value const& b)
{
    // Unchanged records share their content between versions; a record rewritten to equal text counts as
    // changed, which costs a little work and changes no answer.
    return a.identity() != nullptr && a.identity() == b.identity();
}

// The records of `before` and `after` that differ. The two versions share every leaf a change did not touch, so
// this costs about one step per changed leaf, not one per record. Stops early (returning false) once more than
// MaxPatchedRecords differ.
bool diffMaps(data::RecordMap const& before, data::RecordMap const& after, std::vector<MapChange>& out)
{
    return data::RecordMap::forEachDifference(
        before, after, [&](std::string_view id, json::Value const* left, json::Value const* right) {
            if (left != nullptr && right != nullptr && sharesContent(*left, *right))
                return true;
            out.push_back({ id, left, right });
            return out.size() <= MaxPatchedRecords;
        });
}

// Positions where two record lists differ: the records that left and the ones that came. A list rewritten from
// the front shows up as many changes and is refused (false) beyond MaxPatchedRecords.
bool diffLists(std::vector<json::Value> const& before, std::vector<json::Value> const& after,
    std::vector<json::Value const*>& removed, std::vector<json::Value const*>& added)
{
    std::size_t const common = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!sharesContent(before[i], after[i])) {
            removed.push_back(&before[i]);
            added.push_back(&after[i]);
            if (added.size() > MaxPatchedRecords)
                return false;
        }
    }
    for (std::size_t i = common; i < before.size(); ++i)
        removed.push_back(&before[i]);
    for (std::size_t i = common; i < after.size(); ++i)
        added.push_back(&after[i]);
    return removed.size() + added.size() <= 2 * MaxPatchedRecords;
}

/// The records two state versions differ in, collection by collection.
struct StateDiff {
    std::vector<MapChange> items;
    std::vector<MapChange> photos;
    std::vector<MapChange> exclusions;
    std::vector<json::Value const*> removedLinks;
    std::vector<json::Value const*> addedLinks;
    std::vector<json::Value const*> removedReminders;
    std::vector<json::Value const*> addedReminders;
    std::vector<json::Value const*> removedTags;
    std::vector<json::Value const*> addedTags;
};

/// False when the versions differ in more than a patch should take on.
bool diffStates(data::State const& before, data::State const& after, StateDiff& diff)
{
    return diffMaps(before.items, after.items, diff.items) && diffMaps(before.photos, after.photos, diff.photos)
        && diffLists(before.itemTags, after.itemTags, diff.removedLinks, diff.addedLinks)
        && diffLists(before.reminders, after.reminders, diff.removedReminders, diff.addedReminders)
        && diffLists(before.tags, after.tags, diff.removedTags, diff.addedTags)
        && diffMaps(before.exclusions, after.exclusions, diff.exclusions);
}

/// Replaces the changed items; notes each one and the parent it had, whose branch totals move with it.
void applyItemChanges(StateIndex& index, std::vector<MapChange> const& changes, SlotSet& touched,
    std::vector<Slot>& changedItems, std::vector<Slot>& formerParents)
{
    for (MapChange const& change : changes) {
        Slot const slot = index.nodeOf(change.id);
        if (index.parents[slot] != NoSlot)
            formerParents.push_back(index.parents[slot]);
        removeItem(index, slot);
        if (change.after != nullptr)
            addItem(index, slot, *change.after);
        changedItems.push_back(slot);
        touched.insert(slot);
    }
}

/// Replaces the changed photos and redoes the photo lists of the items they left or joined.
void applyPhotoChanges(StateIndex& index, std::vector<MapChange> const& changes, SlotSet& touched)
{
    SlotSet photoItems;
    for (MapChange const& change : changes) {
        std::uint32_t const photo = index.photoNumberOf(change.id);
        if (!index.photos[photo].record.isNull())
            photoItems.insert(index.photos[photo].item);
        removePhoto(index, photo);
        if (change.after != nullptr) {
            addPhoto(index, photo, *change.after);
            photoItems.insert(index.photos[photo].item);
        }
    }
    for (Slot const item : photoItems) {
        refreshPhotos(index, item);
        touched.insert(item);
    }
}

/// Replaces the changed links and redoes the tag lists they touch; a tag edit can reorder or empty the lists of
/// every item carrying it, so it redoes them all.
void applyLinkAndTagChanges(
    StateIndex& index, StateDiff const& diff, std::vector<json::Value> const& tags, SlotSet& touched)
{
    SlotSet linkItems;
    for (json::Value const* link : diff.removedLinks) {
        linkItems.insert(index.nodeOf(link->get("itemId").text()));
        removeLink(index, *link);
    }
    for (json::Value const* link : diff.addedLinks) {
        linkItems.insert(index.nodeOf(link->get("itemId").text()));
        addLink(index, *link);
    }
    if (!diff.removedTags.empty() || !diff.addedTags.empty()) {
        rebuildTagTables(index, tags);
        for (Slot slot = 0; slot < index.size(); ++slot) {
            if (index.attached[slot])
                linkItems.insert(slot);
        }
    }
    for (Slot const item : linkItems) {
        refreshTags(index, item);
        touched.insert(item);
    }
}

// Redoes descendant counts and effective times of `changed` items and of everything above them, deepest first.
// Returns false on a loop in the parent links: its counts need the guarded walks of a full build.
bool refreshBranchTotals(StateIndex& index, std::vector<Slot> const& changed, std::vector<Slot> const& formerParents)
{
    std::unordered_map<Slot, std::size_t> depthOf;
    auto const climb = [&](Slot start) {
        // The chain from `start` up to the top (or to a node that is not a live or deleted item).
        std::vector<Slot> chain;
        SlotSet seen;
        for (Slot current = start; current != TopSlot && index.isItem(current);) {
            if (!seen.insert(current).second)
                return false;
            chain.push_back(current);
            current = index.parents[current];
        }
        for (std::size_t i = 0; i < chain.size(); ++i)
            depthOf[chain[i]] = chain.size() - i;
        return true;
    };
    for (Slot const slot : changed) {
        if (!climb(slot))
            return false;
    }
    for (Slot const parent : formerParents) {
        if (!climb(parent))
            return false;
    }
    for (Slot const slot : changed) {
        if (!index.isItem(slot)) {
            index.liveDescendants[slot] = 0;
            index.trashDescendants[slot] = 0;
            index.effectiveUpdated[slot] = 0;
        }
    }
    std::vector<std::pair<std::size_t, Slot>> order;
    order.reserve(depthOf.size());
    for (auto const& [slot, depth] : depthOf)
        order.emplace_back(depth, slot);
    std::sort(order.begin(), order.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    for (auto const& entry : order) {
        Slot const slot = entry.second;
        auto const sum = [&](ChildIndex const& children, std::vector<std::int64_t> const& counts) {
            std::int64_t total = 0;
            for (Slot const child : children[slot])
                total += counts[child] + 1;
            return total;
        };
        if (index.isDeleted(slot)) {
            index.liveDescendants[slot] = 0;
            index.trashDescendants[slot] = sum(index.trashChildren, index.trashDescendants);
        } else {
            index.trashDescendants[slot] = 0;
            index.liveDescendants[slot] = sum(index.liveChildren, index.liveDescendants);
        }
        std::int64_t latest = index.facts[slot].updatedAt;
        for (ChildIndex const* children : { &index.liveChildren, &index.trashChildren }) {
            for (Slot const child : (*children)[slot])
                latest = std::max(latest, index.effectiveUpdated[child]);
        }
        index.effectiveUpdated[slot] = latest;
    }
    return true;
}

// Counts, for every item of one kind (live or deleted), the items below it in `children`, each once: leaves first,
// each finished item adding itself and its count to its parent. An item on a loop of parent links is counted by a
// guarded walk, so loops give finite counts.
void countDescendants(
    StateIndex const& index, ChildIndex const& children, bool deleted, std::vector<std::int64_t>& counts)
{
    counts.assign(index.size(), 0);
    std::vector<std::uint32_t> pending(index.size(), 0);
    auto const member = [&](Slot slot) { return index.isItem(slot) && index.isDeleted(slot) == deleted; };
    std::vector<Slot> ready;
    for (Slot slot = 0; slot < index.size(); ++slot) {
        if (!member(slot))
            continue;
        pending[slot] = static_cast<std::uint32_t>(children[slot].size());
        if (pending[slot] == 0)
            ready.push_back(slot);
    }
    while (!ready.empty()) {
        Slot const slot = ready.back();
        ready.pop_back();
        Slot const parent = index.parents[slot];
        if (parent == TopSlot || !member(parent))
            continue;
        counts[parent] += counts[slot] + 1;
        if (--pending[parent] == 0)
            ready.push_back(parent);
    }
    // Whatever did not finish lies on a loop: count what a guarded walk reaches.
    for (Slot slot = 0; slot < index.size(); ++slot) {
        if (pending[slot] == 0 || !member(slot))
            continue;
        std::int64_t reached = 0;
        forEachDescendant(children, slot, [&reached](Slot) { ++reached; });
        counts[slot] = reached;
    }
}

// The table effectiveUpdatedAtByItem(state.items) gives, from the index's own tables: leaves first, each item
// final once its live and deleted children are. Reading the state again would search its map once per item and
// re-read every record's fields. Items on a loop of parent links need the guarded walk of
// effectiveUpdatedAtByItem, so a loop anywhere hands the whole table back to it. Returns false on a loop.
bool computeEffectiveTimes(StateIndex& index)
{
    std::vector<std::int64_t>& times = index.effectiveUpdated;
    times.assign(index.size(), 0);
    std::vector<std::uint32_t> pending(index.size(), 0);
    std::vector<Slot> ready;
    std::size_t items = 0;
    for (Slot slot = 0; slot < index.size(); ++slot) {
        if (!index.isItem(slot))
            continue;
        ++items;
        times[slot] = index.facts[slot].updatedAt;
        pending[slot] = static_cast<std::uint32_t>(index.liveChildren[slot].size() + index.trashChildren[slot].size());
        if (pending[slot] == 0)
            ready.push_back(slot);
    }
    std::size_t done = 0;
    while (!ready.empty()) {
        Slot const slot = ready.back();
        ready.pop_back();
        ++done;
        Slot const parent = index.parents[slot];
        if (parent == TopSlot || !index.isItem(parent))
            continue;
        times[parent] = std::max(times[parent], times[slot]);
        if (--pending[parent] == 0)
            ready.push_back(parent);
    }
    if (done == items)
        return true;
    EffectiveTimes const walked = effectiveUpdatedAtByItem(index.state->items);
    for (auto const& [id, time] : walked)
        times[index.slotOf(id)] = time;
    return false;
}

} // namespace

namespace {

// How common a byte is in lower-cased Russian and English names and notes, roughly: lower is rarer.
int commonness(unsigned char byte)
{
    if (byte == 0xD0 || byte == 0xD1)
        return 6; // the lead byte of every Cyrillic letter
    if (byte == ' ')
        return 5;
    if (byte >= 'a' && byte <= 'z')
        return 4;
    if (byte >= '0' && byte <= '9')
        return 3;
    if (byte >= 0x80 && byte <= 0xBF)
        return 2; // the second byte of a Cyrillic letter: one letter's worth
    return 1;
}

} // namespace

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from)
{
    std::size_t anchor = needle.size() - 1;
    for (std::size_t k = needle.size(); k-- > 0;) {
        if (commonness(static_cast<unsigned char>(needle[k])) < commonness(static_cast<unsigned char>(needle[anchor])))
            anchor = k;
    }
    char const* const data = text.data();
    for (std::size_t at = from + anchor; at < text.size();) {
        void const* const hit = std::memchr(data + at, needle[anchor], text.size() - at);
        if (hit == nullptr)
            return std::string_view::npos;
        std::size_t const stop = static_cast<std::size_t>(static_cast<char const*>(hit) - data);
        std::size_t const start = stop - anchor;
        if (start + needle.size() <= text.size() && std::memcmp(data + start, needle.data(), needle.size()) == 0)
            return start;
        at = stop + 1;
    }
    return std::string_view::npos;
}

std::string_view StateIndex::intern(std::string_view text)
{
    if (auto const found = idPool.find(text); found != idPool.end())
        return *found;
    return *idPool.emplace(text).first;
}

namespace {

std::uint32_t hashOf(std::string_view id) { return static_cast<std::uint32_t>(std::hash<std::string_view> {}(id)); }

} // namespace

Slot IdTable::find(std::string_view id, std::vector<std::string_view> const& ids) const
{
    if (m_table.empty())
        return NoSlot;
    std::uint32_t const hash = hashOf(id);
    std::size_t const mask = m_table.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        std::uint64_t const entry = m_table[at];
        if (entry == 0)
            return NoSlot;
        if (static_cast<std::uint32_t>(entry >> 32) == hash) {
            auto const number = static_cast<Slot>(entry) - 1;
            if (ids[number] == id)
                return number;
        }
    }
}

Slot IdTable::insert(std::string_view id, std::vector<std::string_view>& ids, bool& added)
{
    added = false;
    // Kept at most half full, so a probe ends after a step or two.
    if ((ids.size() + 1) * 2 > m_table.size()) {
        std::vector<std::uint64_t> table(std::max<std::size_t>(64, m_table.size() * 2), 0);
        std::size_t const mask = table.size() - 1;
        for (std::uint64_t const entry : m_table) {
            if (entry == 0)
                continue;
            std::size_t at = (entry >> 32) & mask;
            while (table[at] != 0)
                at = (at + 1) & mask;
            table[at] = entry;
        }
        m_table = std::move(table);
    }
    std::uint32_t const hash = hashOf(id);
    std::size_t const mask = m_table.size() - 1;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        std::uint64_t const entry = m_table[at];
        if (entry == 0)
            break;
        if (static_cast<std::uint32_t>(entry >> 32) == hash) {
            auto const number = static_cast<Slot>(entry) - 1;
            if (ids[number] == id)
                return number;
        }
    }
    constexpr std::size_t BlockSize = 64 * 1024;
    if (id.size() > m_left) {
        std::size_t const size = std::max(BlockSize, id.size());
        m_blocks.push_back(std::make_unique<char[]>(size));
        m_next = m_blocks.back().get();
        m_left = size;
    }
    char* const text = m_next;
    std::copy(id.begin(), id.end(), text);
    m_next += id.size();
    m_left -= id.size();
    auto const number = static_cast<Slot>(ids.size());
    m_table[at] = (std::uint64_t { hash } << 32) | (number + 1);
    ids.emplace_back(text, id.size());
    added = true;
    return number;
}

Slot StateIndex::slotOf(std::string_view id) const { return m_nodeTable.find(id, ids); }

Slot StateIndex::nodeOf(std::string_view id)
{
    bool added = false;
    Slot const slot = m_nodeTable.insert(id, ids, added);
    if (!added)
        return slot;
    parents.push_back(NoSlot);
    flags.push_back(0);
    facts.emplace_back();
    liveChildren.emplace_back();
    trashChildren.emplace_back();
    allChildren.emplace_back();
    liveDescendants.push_back(0);
    trashDescendants.push_back(0);
    effectiveUpdated.push_back(0);
    searchModified.push_back(0);
    attached.emplace_back();
    searchText.entryOf.push_back(SearchText::NoEntry);
    return slot;
}

std::uint32_t StateIndex::photoNumberOf(std::string_view id)
{
    bool added = false;
    std::uint32_t const number = m_photoTable.insert(id, photoIds, added);
    if (added)
        photos.emplace_back();
    return number;
}

SlotList const& StateIndex::children(ChildIndex const& index, std::string_view id) const
{
    Slot const slot = slotOf(id);
    return slot == NoSlot ? NoSlots : index[slot];
}

AttachedRecords const& StateIndex::attachedTo(Slot slot) const
{
    static AttachedRecords const none;
    return attached[slot] ? *attached[slot] : none;
}

AttachedRecords& StateIndex::attach(Slot slot)
{
    if (!attached[slot])
        attached[slot] = std::make_unique<AttachedRecords>();
    return *attached[slot];
}

void StateIndex::reserve(std::size_t nodes)
{
    ids.reserve(nodes);
    parents.reserve(nodes);
    flags.reserve(nodes);
    facts.reserve(nodes);
    liveChildren.reserve(nodes);
    trashChildren.reserve(nodes);
    allChildren.reserve(nodes);
    liveDescendants.reserve(nodes);
    trashDescendants.reserve(nodes);
    effectiveUpdated.reserve(nodes);
    searchModified.reserve(nodes);
    attached.reserve(nodes);
    searchText.entryOf.reserve(nodes);
    searchText.starts.reserve(nodes);
    searchText.slots.reserve(nodes);
}

std::shared_ptr<StateIndex> buildStateIndex(std::shared_ptr<data::State const> state, std::stop_token const& stop)
{
    auto index = std::make_shared<StateIndex>();
    index->state = std::move(state);
    data::State const& s = *index->state;

    index->reserve(s.items.size() + 1);
    static_cast<void>(index->nodeOf("")); // TopSlot
    // Checked every few thousand items and between the phases, so a stopped build ends within milliseconds.
    std::size_t sinceCheck = 0;
    for (auto const& [id, item] : s.items) {
        addItem(*index, index->nodeOf(id), item);
        if (++sinceCheck == 4096) {
            if (stop.stop_requested())
                return nullptr;
            sinceCheck = 0;
        }
    }
    if (stop.stop_requested())
        return nullptr;
    countDescendants(*index, index->liveChildren, false, index->liveDescendants);
    countDescendants(*index, index->trashChildren, true, index->trashDescendants);

    if (stop.stop_requested())
        return nullptr;
    index->photoIds.reserve(s.photos.size());
    for (auto const& [id, photo] : s.photos)
        addPhoto(*index, index->photoNumberOf(id), photo);
    for (Slot slot = 0; slot < index->size(); ++slot)
        refreshPhotos(*index, slot);

    if (stop.stop_requested())
        return nullptr;
    rebuildReminderTables(*index, s.reminders);
    rebuildTagTables(*index, s.tags);
    for (json::Value const& link : s.itemTags)
        addLink(*index, link);
    for (Slot slot = 0; slot < index->size(); ++slot)
        refreshTags(*index, slot);

    if (stop.stop_requested())
        return nullptr;
    rebuildExclusions(*index, s.exclusions);
    index->hasParentLoop = !computeEffectiveTimes(*index);
    for (Slot slot = 0; slot < index->size(); ++slot)
        refreshSearchModified(*index, slot);
    return index;
}

bool patchStateIndex(StateIndex& index, std::shared_ptr<data::State const> const& state)
{
    auto const previous = index.state; // keeps the old records alive while the patch reads them
    data::State const& after = *state;
    StateDiff diff;
    if (!diffStates(*previous, after, diff))
        return false;

    // Items whose search time may move.
    SlotSet touched;
    std::vector<Slot> changedItems;
    std::vector<Slot> formerParents;
    applyItemChanges(index, diff.items, touched, changedItems, formerParents);
    applyPhotoChanges(index, diff.photos, touched);
    if (!diff.removedReminders.empty() || !diff.addedReminders.empty()) {
        for (auto const* list : { &diff.removedReminders, &diff.addedReminders }) {
            for (json::Value const* reminder : *list)
                touched.insert(index.nodeOf(reminder->get("itemId").text()));
        }
        rebuildReminderTables(index, after.reminders);
    }
    applyLinkAndTagChanges(index, diff, after.tags, touched);

    compactSearchText(index);
    index.state = state;
    if (!diff.items.empty() || !diff.exclusions.empty())
        rebuildExclusions(index, after.exclusions);
    if (!refreshBranchTotals(index, changedItems, formerParents))
        return false;
    for (Slot const slot : touched)
        refreshSearchModified(index, slot);
    return true;
}

} // namespace trovefold::inventory
