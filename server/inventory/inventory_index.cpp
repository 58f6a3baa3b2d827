// inventory_index.cpp: building the per-state indexes the views share, and moving them to a newer state.
//
// The build and the patch share the per-record steps (adding or removing one item, photo or link and redoing the
// tables of the items it touches); they differ only in the tables that depend on whole branches. A build counts
// descendants and effective times leaves-first over everything (with guarded walks for loops); a patch redoes
// only the changed items and their ancestors, deepest first, and gives up on a loop.
#include "server/inventory/inventory_index.h"

#include "server/inventory/index_records.h"

#include <algorithm>
#include <deque>

#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::inventory {

using namespace indexing;

namespace {

std::vector<std::string_view> const NoIds;
std::vector<json::Value const*> const NoRecords;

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
    return data::RecordMap::forEachDifference(before, after,
        [&](std::string_view id, json::Value const* left, json::Value const* right) {
            if (left != nullptr && right != nullptr && sharesContent(*left, *right))
                return true;
            out.push_back({id, left, right});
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
void applyItemChanges(StateIndex& index, std::vector<MapChange> const& changes, IdSet& touched,
    std::vector<std::string_view>& changedItems, std::vector<std::string_view>& formerParents)
{
    for (MapChange const& change : changes) {
        std::string_view const id = index.intern(change.id);
        if (std::string_view const* parent = parentOf(index, id))
            formerParents.push_back(*parent);
        removeItem(index, id);
        if (change.after != nullptr)
            addItem(index, id, *change.after);
        changedItems.push_back(id);
        touched.insert(id);
    }
}

/// Replaces the changed photos and redoes the photo lists of the items they left or joined.
void applyPhotoChanges(StateIndex& index, std::vector<MapChange> const& changes, IdSet& touched)
{
    IdSet photoItems;
    for (MapChange const& change : changes) {
        std::string_view const id = index.intern(change.id);
        if (auto const old = index.photoRecords.find(id); old != index.photoRecords.end())
            photoItems.insert(index.intern(old->second.get("itemId").text()));
        removePhoto(index, id);
        if (change.after != nullptr) {
            addPhoto(index, id, *change.after);
            photoItems.insert(index.intern(change.after->get("itemId").text()));
        }
    }
    for (std::string_view const item : photoItems) {
        refreshPhotos(index, item);
        touched.insert(item);
    }
}

/// Replaces the changed links and redoes the tag lists they touch; a tag edit can reorder or empty the lists of
/// every item carrying it, so it redoes them all.
void applyLinkAndTagChanges(
    StateIndex& index, StateDiff const& diff, std::vector<json::Value> const& tags, IdSet& touched)
{
    IdSet linkItems;
    for (json::Value const* link : diff.removedLinks) {
        linkItems.insert(index.intern(link->get("itemId").text()));
        removeLink(index, *link);
    }
    for (json::Value const* link : diff.addedLinks) {
        linkItems.insert(index.intern(link->get("itemId").text()));
        addLink(index, *link);
    }
    if (!diff.removedTags.empty() || !diff.addedTags.empty()) {
        rebuildTagTables(index, tags);
        for (auto const& [item, links] : index.linksByItem)
            linkItems.insert(item);
        for (auto const& [item, itemTags] : index.tagsByItem)
            linkItems.insert(item);
    }
    for (std::string_view const item : linkItems) {
        refreshTags(index, item);
        touched.insert(item);
    }
}

// Redoes descendant counts and effective times of `changed` items and of everything above them, deepest first.
// Returns false on a loop in the parent links: its counts need the guarded walks of a full build.
bool refreshBranchTotals(StateIndex& index, std::vector<std::string_view> const& changed,
    std::vector<std::string_view> const& formerParents)
{
    std::unordered_map<std::string_view, std::size_t> depthOf;
    auto const climb = [&](std::string_view start) {
        // The chain from `start` up to the top (or to an id that is not a live or deleted item).
        std::vector<std::string_view> chain;
        IdSet seen;
        for (std::string_view current = start; !current.empty();) {
            ItemFacts const* facts = index.item(current);
            if (facts == nullptr)
                break;
            if (!seen.insert(current).second)
                return false;
            chain.push_back(current);
            current = facts->parentId;
        }
        for (std::size_t i = 0; i < chain.size(); ++i)
            depthOf[chain[i]] = chain.size() - i;
        return true;
    };
    for (std::string_view const id : changed) {
        if (!climb(id))
            return false;
    }
    for (std::string_view const parent : formerParents) {
        if (!climb(parent))
            return false;
    }
    for (std::string_view const id : changed) {
        if (index.item(id) == nullptr) {
            index.liveDescendants.erase(id);
            index.trashDescendants.erase(id);
            if (auto const found = index.effectiveUpdated.find(id); found != index.effectiveUpdated.end())
                index.effectiveUpdated.erase(found);
        }
    }
    std::vector<std::pair<std::size_t, std::string_view>> order;
    order.reserve(depthOf.size());
    for (auto const& [id, depth] : depthOf)
        order.emplace_back(depth, id);
    std::sort(order.begin(), order.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    for (auto const& entry : order) {
        std::string_view const id = entry.second;
        ItemFacts const& facts = index.items.find(id)->second;
        auto const sum = [&](ChildIndex const& children, auto const& counts) {
            std::int64_t total = 0;
            for (std::string_view const child : index.children(children, id)) {
                auto const found = counts.find(child);
                total += (found == counts.end() ? 0 : found->second) + 1;
            }
            return total;
        };
        if (facts.deleted) {
            index.liveDescendants.erase(id);
            index.trashDescendants[id] = sum(index.trashChildren, index.trashDescendants);
        } else {
            index.trashDescendants.erase(id);
            index.liveDescendants[id] = sum(index.liveChildren, index.liveDescendants);
        }
        std::int64_t latest = facts.updatedAt;
        for (ChildIndex const* children : {&index.liveChildren, &index.trashChildren}) {
            for (std::string_view const child : index.children(*children, id)) {
                if (auto const found = index.effectiveUpdated.find(child); found != index.effectiveUpdated.end())
                    latest = std::max(latest, found->second);
            }
        }
        auto const slot = index.effectiveUpdated.find(id);
        if (slot == index.effectiveUpdated.end())
            index.effectiveUpdated.emplace(std::string(id), latest);
        else
            slot->second = latest;
    }
    return true;
}

// The table effectiveUpdatedAtByItem(state.items) gives, from the index's own tables: leaves first, each item
// final once its live and deleted children are. Reading the state again would search its map once per item and
// re-read every record's fields, which made this a fifth of a whole build. Items on a loop of parent links need
// the guarded walk of effectiveUpdatedAtByItem, so a loop anywhere hands the whole table back to it.
EffectiveTimes effectiveTimesOf(StateIndex const& index)
{
    struct Slot {
        std::int64_t time;
        std::size_t pending;
    };
    std::unordered_map<std::string_view, Slot> slots;
    slots.reserve(index.items.size());
    std::vector<std::string_view> ready;
    for (auto const& [id, facts] : index.items) {
        std::size_t const pending
            = index.children(index.liveChildren, id).size() + index.children(index.trashChildren, id).size();
        slots.emplace(id, Slot{facts.updatedAt, pending});
        if (pending == 0)
            ready.push_back(id);
    }
    std::size_t done = 0;
    while (!ready.empty()) {
        std::string_view const id = ready.back();
        ready.pop_back();
        ++done;
        std::string_view const parent = index.items.find(id)->second.parentId;
        if (parent.empty())
            continue;
        auto const parentSlot = slots.find(parent);
        if (parentSlot == slots.end())
            continue;
        parentSlot->second.time = std::max(parentSlot->second.time, slots.find(id)->second.time);
        if (--parentSlot->second.pending == 0)
            ready.push_back(parent);
    }
    if (done != slots.size())
        return effectiveUpdatedAtByItem(index.state->items);
    EffectiveTimes result;
    result.reserve(slots.size());
    for (auto const& [id, slot] : slots)
        result.emplace(std::string(id), slot.time);
    return result;
}

} // namespace

std::string_view StateIndex::intern(std::string_view text)
{
    if (auto const found = idPool.find(text); found != idPool.end())
        return *found;
    return *idPool.emplace(text).first;
}

std::vector<std::string_view> const& StateIndex::children(ChildIndex const& index, std::string_view id) const
{
    auto const found = index.find(id);
    return found == index.end() ? NoIds : found->second;
}

std::vector<json::Value const*> const& StateIndex::photosOf(std::string_view id) const
{
    auto const found = photosByItem.find(id);
    return found == photosByItem.end() ? NoRecords : found->second;
}

std::vector<json::Value const*> const& StateIndex::tagsOf(std::string_view id) const
{
    auto const found = tagsByItem.find(id);
    return found == tagsByItem.end() ? NoRecords : found->second;
}

std::vector<json::Value const*> const& StateIndex::shownPhotosOf(std::string_view id) const
{
    auto const found = shownPhotosByItem.find(id);
    return found == shownPhotosByItem.end() ? NoRecords : found->second;
}

std::unordered_map<std::string_view, std::int64_t> countDescendants(ChildIndex const& children,
    std::vector<std::string_view> const& members, std::unordered_map<std::string_view, ItemFacts> const& items)
{
    std::unordered_map<std::string_view, std::int64_t> counts;
    std::unordered_map<std::string_view, std::size_t> pending;
    counts.reserve(members.size());
    pending.reserve(members.size());
    std::deque<std::string_view> ready;
    for (std::string_view const id : members) {
        auto const found = children.find(id);
        std::size_t const count = found == children.end() ? 0 : found->second.size();
        pending[id] = count;
        counts[id] = 0;
        if (count == 0)
            ready.push_back(id);
    }
    // Leaves first; each finished item adds itself and its count to its parent.
    while (!ready.empty()) {
        std::string_view const id = ready.front();
        ready.pop_front();
        std::string_view const parent = items.at(id).parentId;
        auto const parentPending = pending.find(parent);
        if (parent.empty() || parentPending == pending.end())
            continue;
        counts[parent] += counts[id] + 1;
        if (--parentPending->second == 0)
            ready.push_back(parent);
    }
    // Whatever did not finish lies on a loop: count what a guarded walk reaches.
    for (auto const& [id, left] : pending) {
        if (left == 0)
            continue;
        std::int64_t reached = 0;
        forEachDescendant(children, id, [&reached](std::string_view) { ++reached; });
        counts[id] = reached;
    }
    return counts;
}

std::shared_ptr<StateIndex> buildStateIndex(std::shared_ptr<data::State const> state, std::stop_token const& stop)
{
    auto index = std::make_shared<StateIndex>();
    index->state = std::move(state);
    data::State const& s = *index->state;

    index->items.reserve(s.items.size());
    index->idPool.reserve(s.items.size() + s.photos.size());
    // Checked every few thousand items and between the phases, so a stopped build ends within milliseconds.
    std::size_t sinceCheck = 0;
    for (auto const& [id, item] : s.items) {
        addItem(*index, index->intern(id), item);
        if (++sinceCheck == 4096) {
            if (stop.stop_requested())
                return nullptr;
            sinceCheck = 0;
        }
    }
    if (stop.stop_requested())
        return nullptr;
    std::vector<std::string_view> live;
    std::vector<std::string_view> trash;
    for (auto const& [id, facts] : index->items)
        (facts.deleted ? trash : live).push_back(id);
    index->liveDescendants = countDescendants(index->liveChildren, live, index->items);
    index->trashDescendants = countDescendants(index->trashChildren, trash, index->items);

    if (stop.stop_requested())
        return nullptr;
    index->photoRecords.reserve(s.photos.size());
    for (auto const& [id, photo] : s.photos)
        addPhoto(*index, index->intern(id), photo);
    for (auto const& [item, photos] : index->photoIdsByItem)
        refreshPhotos(*index, item);

    if (stop.stop_requested())
        return nullptr;
    rebuildReminderTables(*index, s.reminders);
    rebuildTagTables(*index, s.tags);
    for (json::Value const& link : s.itemTags)
        addLink(*index, link);
    for (auto const& [item, links] : index->linksByItem)
        refreshTags(*index, item);

    if (stop.stop_requested())
        return nullptr;
    rebuildExclusions(*index, s.exclusions);
    index->effectiveUpdated = effectiveTimesOf(*index);
    index->searchModified.reserve(index->items.size());
    for (auto const& [id, facts] : index->items)
        refreshSearchModified(*index, id);
    return index;
}

bool patchStateIndex(StateIndex& index, std::shared_ptr<data::State const> const& state)
{
    auto const previous = index.state; // keeps the old records alive while the patch reads them
    data::State const& after = *state;
    StateDiff diff;
    if (!diffStates(*previous, after, diff))
        return false;

    // Items whose search time may move; ids come from the pool so they outlive the records they were read from.
    IdSet touched;
    std::vector<std::string_view> changedItems;
    std::vector<std::string_view> formerParents;
    applyItemChanges(index, diff.items, touched, changedItems, formerParents);
    applyPhotoChanges(index, diff.photos, touched);
    if (!diff.removedReminders.empty() || !diff.addedReminders.empty()) {
        for (auto const* list : {&diff.removedReminders, &diff.addedReminders}) {
            for (json::Value const* reminder : *list)
                touched.insert(index.intern(reminder->get("itemId").text()));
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
    for (std::string_view const id : touched)
        refreshSearchModified(index, id);
    return true;
}

} // namespace trovefold::inventory
