// index_records.cpp: the per-record steps of the index: one item, photo, link, tag table or reminder table at a
// time, and the branch-wide local-only marks.
#include "server/inventory/index_records.h"

#include <algorithm>

#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::inventory::indexing {

namespace {

// Keeps `slots` in byte order of their ids, as a build iterating the state's sorted maps would list them.
void insertSorted(StateIndex const& index, SlotList& slots, Slot slot)
{
    std::string_view const id = index.ids[slot];
    if (slots.empty() || index.ids[slots.back()] < id) {
        slots.push_back(slot);
        return;
    }
    auto const at = std::lower_bound(
        slots.begin(), slots.end(), id, [&](Slot element, std::string_view value) { return index.ids[element] < value; });
    if (at == slots.end() || *at != slot)
        slots.insert(at, slot);
}

void eraseSorted(StateIndex const& index, SlotList& slots, Slot slot)
{
    auto const at = std::lower_bound(slots.begin(), slots.end(), index.ids[slot],
        [&](Slot element, std::string_view value) { return index.ids[element] < value; });
    if (at != slots.end() && *at == slot)
        slots.erase(at);
}

void addSearchEntry(StateIndex::SearchText& search, Slot slot, ItemFacts const& facts)
{
    search.entryOf[slot] = search.slots.size();
    search.starts.push_back(search.text.size());
    search.slots.push_back(slot);
    search.text.append(facts.lowerName).push_back('\0');
    search.text.append(facts.lowerNote).push_back('\0');
}

void removeSearchEntry(StateIndex::SearchText& search, Slot slot)
{
    std::size_t& entry = search.entryOf[slot];
    if (entry == StateIndex::SearchText::NoEntry)
        return;
    search.slots[entry] = NoSlot;
    ++search.dead;
    entry = StateIndex::SearchText::NoEntry;
}

// Drops the attached records of `slot` once nothing is left in them.
void detachWhenEmpty(StateIndex& index, Slot slot)
{
    auto& attached = index.attached[slot];
    if (attached && attached->photoIds.empty() && attached->links.empty() && attached->reminders.empty()
        && attached->tags.empty() && attached->photos.empty() && attached->shownPhotos.empty())
        attached.reset();
}

} // namespace

void compactSearchText(StateIndex& index)
{
    StateIndex::SearchText& search = index.searchText;
    if (search.dead < 1024 || search.dead * 3 < search.slots.size())
        return;
    StateIndex::SearchText compacted;
    compacted.text.reserve(search.text.size());
    compacted.starts.reserve(search.slots.size() - search.dead);
    compacted.slots.reserve(search.slots.size() - search.dead);
    compacted.entryOf.assign(search.entryOf.size(), StateIndex::SearchText::NoEntry);
    for (Slot const slot : search.slots) {
        if (slot != NoSlot)
            addSearchEntry(compacted, slot, index.facts[slot]);
    }
    search = std::move(compacted);
}

void addItem(StateIndex& index, Slot slot, json::Value const& item)
{
    Slot const parent = index.nodeOf(item.get("parentId").text());
    insertSorted(index, index.allChildren[parent], slot);
    index.parents[slot] = parent;
    node::Flags& flags = index.flags[slot];
    flags &= static_cast<node::Flags>(~node::RecordBits);
    if (boolVal(item.get("purged"))) {
        flags |= node::Purged;
        return;
    }
    ItemFacts& facts = index.facts[slot];
    facts.record = item;
    facts.name = facts.record.get("name").text();
    facts.lowerName = text::toLower(facts.name);
    facts.lowerNote = text::toLower(item.get("note").text());
    facts.updatedAt = int64Val(item.get("updatedAtMillis"));
    facts.createdAt = int64Val(item.get("createdAtMillis"));
    bool const deleted = boolVal(item.get("deleted"));
    flags |= node::Item;
    if (deleted)
        flags |= node::Deleted;
    if (boolVal(item.get("favorite")))
        flags |= node::Favorite;
    insertSorted(index, (deleted ? index.trashChildren : index.liveChildren)[parent], slot);
    addSearchEntry(index.searchText, slot, facts);
}

void removeItem(StateIndex& index, Slot slot)
{
    Slot const parent = index.parents[slot];
    if (parent == NoSlot)
        return;
    eraseSorted(index, index.allChildren[parent], slot);
    if (index.isItem(slot)) {
        eraseSorted(index, (index.isDeleted(slot) ? index.trashChildren : index.liveChildren)[parent], slot);
        removeSearchEntry(index.searchText, slot);
        index.facts[slot] = ItemFacts{};
    }
    index.parents[slot] = NoSlot;
    index.flags[slot] &= static_cast<node::Flags>(~node::RecordBits);
}

void addPhoto(StateIndex& index, std::string_view id, json::Value const& photo)
{
    // A replaced record keeps its node, so the photo lists' pointers to it stay valid.
    index.photoRecords.insert_or_assign(id, photo);
    auto& photoIds = index.attach(index.nodeOf(photo.get("itemId").text())).photoIds;
    if (photoIds.empty() || photoIds.back() < id) {
        photoIds.push_back(id);
        return;
    }
    auto const at = std::lower_bound(photoIds.begin(), photoIds.end(), id);
    if (at == photoIds.end() || *at != id)
        photoIds.insert(at, id);
}

void removePhoto(StateIndex& index, std::string_view id)
{
    auto const found = index.photoRecords.find(id);
    if (found == index.photoRecords.end())
        return;
    Slot const item = index.slotOf(found->second.get("itemId").text());
    if (item != NoSlot && index.attached[item]) {
        std::erase(index.attached[item]->photoIds, id);
        detachWhenEmpty(index, item);
    }
    index.photoRecords.erase(found);
}

void refreshPhotos(StateIndex& index, Slot item)
{
    if (!index.attached[item])
        return;
    AttachedRecords& attached = *index.attached[item];
    attached.shownPhotos.clear();
    attached.photos.clear();
    for (std::string_view const photoId : attached.photoIds) {
        json::Value const& photo = index.photoRecords.find(photoId)->second;
        if (boolVal(photo.get("deleted")))
            continue;
        attached.shownPhotos.push_back(&photo);
        if (!boolVal(photo.get("purged")))
            attached.photos.push_back(&photo);
    }
    auto const byPhotoOrder = [](json::Value const* a, json::Value const* b) { return photoBefore(*a, *b); };
    std::sort(attached.shownPhotos.begin(), attached.shownPhotos.end(), byPhotoOrder);
    std::sort(attached.photos.begin(), attached.photos.end(), byPhotoOrder);
    if (attached.photos.empty())
        index.flags[item] &= static_cast<node::Flags>(~node::WithPhotos);
    else
        index.flags[item] |= node::WithPhotos;
    detachWhenEmpty(index, item);
}

void refreshTags(StateIndex& index, Slot item)
{
    if (!index.attached[item])
        return;
    AttachedRecords& attached = *index.attached[item];
    attached.tags.clear();
    for (json::Value const& link : attached.links) {
        if (boolVal(link.get("deleted")))
            continue;
        auto const tag = index.liveTags.find(link.get("tagId").text());
        if (tag != index.liveTags.end()
            && std::find(attached.tags.begin(), attached.tags.end(), tag->second) == attached.tags.end())
            attached.tags.push_back(tag->second);
    }
    std::sort(attached.tags.begin(), attached.tags.end(), [&](json::Value const* a, json::Value const* b) {
        std::string const& left = index.tagLowerNames.find(a->get("id").text())->second;
        std::string const& right = index.tagLowerNames.find(b->get("id").text())->second;
        if (left != right)
            return left < right;
        return a->get("id").text() < b->get("id").text();
    });
    detachWhenEmpty(index, item);
}

void rebuildTagTables(StateIndex& index, std::vector<json::Value> const& tags)
{
    index.tagRecords = tags;
    index.liveTags.clear();
    index.tagLowerNames.clear();
    for (json::Value const& tag : index.tagRecords) {
        if (boolVal(tag.get("deleted")))
            continue;
        std::string_view const id = index.intern(tag.get("id").text());
        index.liveTags[id] = &tag;
        index.tagLowerNames[id] = text::toLower(tag.get("name").text());
    }
}

void addLink(StateIndex& index, json::Value const& link)
{
    index.attach(index.nodeOf(link.get("itemId").text())).links.push_back(link);
}

void removeLink(StateIndex& index, json::Value const& link)
{
    Slot const item = index.slotOf(link.get("itemId").text());
    if (item == NoSlot || !index.attached[item])
        return;
    auto& links = index.attached[item]->links;
    auto const same = std::find_if(links.begin(), links.end(),
        [&](json::Value const& candidate) { return data::mapsEqual(candidate, link); });
    if (same != links.end())
        links.erase(same);
    detachWhenEmpty(index, item);
}

void rebuildReminderTables(StateIndex& index, std::vector<json::Value> const& reminders)
{
    for (Slot slot = 0; slot < index.size(); ++slot) {
        index.flags[slot] &= static_cast<node::Flags>(~node::WithReminder);
        if (auto& attached = index.attached[slot]) {
            attached->reminders.clear();
            attached->activeReminder = nullptr;
            detachWhenEmpty(index, slot);
        }
    }
    index.reminderRecords = reminders;
    for (json::Value const& reminder : index.reminderRecords) {
        if (boolVal(reminder.get("deleted")))
            continue;
        Slot const item = index.nodeOf(reminder.get("itemId").text());
        AttachedRecords& attached = index.attach(item);
        attached.reminders.push_back(&reminder);
        index.flags[item] |= node::WithReminder;
        if (attached.activeReminder == nullptr && stringVal(reminder.get("status")) == "ACTIVE")
            attached.activeReminder = &reminder;
    }
}

void refreshSearchModified(StateIndex& index, Slot slot)
{
    if (!index.isItem(slot)) {
        index.searchModified[slot] = 0;
        return;
    }
    std::int64_t latest = index.facts[slot].updatedAt;
    auto const raise = [&](json::Value const& record) {
        latest = std::max(latest, int64Val(record.get("updatedAtMillis")));
    };
    if (AttachedRecords const* attached = index.attached[slot].get()) {
        for (json::Value const& link : attached->links) {
            if (!boolVal(link.get("deleted")) && index.liveTags.contains(link.get("tagId").text()))
                raise(link);
        }
        for (json::Value const* photo : attached->photos)
            raise(*photo);
        for (json::Value const* reminder : attached->reminders)
            raise(*reminder);
    }
    index.searchModified[slot] = latest;
}

void rebuildExclusions(StateIndex& index, data::RecordMap const& exclusions)
{
    constexpr auto Marks = static_cast<node::Flags>(
        ~(node::DirectlyExcluded | node::LocalOnly | node::HasExcludedDescendant));
    for (node::Flags& flags : index.flags)
        flags &= Marks;
    std::vector<Slot> roots;
    for (auto const& [root, exclusion] : exclusions) {
        if (!boolVal(exclusion.get("excluded")))
            continue;
        Slot const slot = index.nodeOf(root);
        if (!index.has(slot, node::DirectlyExcluded)) {
            index.flags[slot] |= node::DirectlyExcluded;
            roots.push_back(slot);
        }
    }
    // Every node of the branches below the roots (the roots included), each once.
    std::deque<Slot> queue(roots.begin(), roots.end());
    for (Slot const root : roots)
        index.flags[root] |= node::LocalOnly;
    while (!queue.empty()) {
        Slot const current = queue.front();
        queue.pop_front();
        for (Slot const child : index.allChildren[current]) {
            if (!index.has(child, node::LocalOnly)) {
                index.flags[child] |= node::LocalOnly;
                queue.push_back(child);
            }
        }
    }
    for (Slot const root : roots) {
        // Walk up from the root's parent; the walk ends at the top, at an unknown id or on a loop.
        std::unordered_set<Slot> seen{root};
        Slot current = index.parents[root];
        while (current != NoSlot && current != TopSlot && seen.insert(current).second) {
            index.flags[current] |= node::HasExcludedDescendant;
            current = index.parents[current];
        }
    }
}

} // namespace trovefold::inventory::indexing
