// index_records.cpp: the per-record steps of the index: one item, photo, link, tag table or reminder table at a
// time, and the branch-wide local-only marks.
#include "server/inventory/index_records.h"

#include <algorithm>
#include <array>

#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::inventory::indexing {

namespace {

// The members `keys` (sorted in byte order) of `record`, a null Value for each one it lacks: what get() gives,
// in one pass over the members (which are sorted too) instead of a binary search per key. A build reads a handful
// of fields of every record, and the searches would touch most members anyway, out of order.
template <std::size_t N>
std::array<json::Value const*, N> fieldsOf(json::Value const& record, std::array<std::string_view, N> const& keys)
{
    static json::Value const absent;
    std::array<json::Value const*, N> out;
    out.fill(&absent);
    std::size_t next = 0;
    for (json::Member const& member : record.object()) {
        std::string_view const key(member.key);
        while (next < N && keys[next] < key)
            ++next;
        if (next == N)
            break;
        if (keys[next] == key)
            out[next++] = &member.value;
    }
    return out;
}

// Keeps `slots` in byte order of their ids, as a build iterating the state's sorted maps would list them.
void insertSorted(StateIndex const& index, SlotList& slots, Slot slot)
{
    std::string_view const id = index.ids[slot];
    if (slots.empty() || index.ids[slots.back()] < id) {
        slots.push_back(slot);
        return;
    }
    auto const at = std::lower_bound(slots.begin(), slots.end(), id,
        [&](Slot element, std::string_view value) { return index.ids[element] < value; });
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
    if (attached && attached->photoSlots.empty() && attached->links.empty() && attached->reminders.empty()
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
    static constexpr std::array<std::string_view, 8> Keys
        = { "createdAtMillis", "deleted", "favorite", "name", "note", "parentId", "purged", "updatedAtMillis" };
    auto const [createdAt, deletedField, favorite, name, note, parentId, purged, updatedAt] = fieldsOf(item, Keys);
    Slot const parent = index.nodeOf(parentId->text());
    insertSorted(index, index.allChildren[parent], slot);
    index.parents[slot] = parent;
    node::Flags& flags = index.flags[slot];
    flags &= static_cast<node::Flags>(~node::RecordBits);
    if (boolVal(*purged)) {
        flags |= node::Purged;
        return;
    }
    ItemFacts& facts = index.facts[slot];
    facts.record = item;
    facts.name = name->text(); // inside the record's container, which the copy shares and keeps alive
    facts.lowerName = text::toLower(facts.name);
    facts.lowerNote = text::toLower(note->text());
    facts.updatedAt = int64Val(*updatedAt);
    facts.createdAt = int64Val(*createdAt);
    bool const deleted = boolVal(*deletedField);
    flags |= node::Item;
    if (deleted)
        flags |= node::Deleted;
    if (boolVal(*favorite))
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
        index.facts[slot] = ItemFacts {};
    }
    index.parents[slot] = NoSlot;
    index.flags[slot] &= static_cast<node::Flags>(~node::RecordBits);
}

void addPhoto(StateIndex& index, std::uint32_t photo, json::Value const& record)
{
    static constexpr std::array<std::string_view, 6> Keys
        = { "deleted", "id", "itemId", "purged", "sortOrder", "updatedAtMillis" };
    auto const [deleted, id, itemId, purged, sortOrder, updatedAt] = fieldsOf(record, Keys);
    Slot const item = index.nodeOf(itemId->text());
    PhotoFacts& facts = index.photos[photo];
    facts.record = record;
    facts.id = id; // inside the record's container, which the copy shares and keeps alive
    facts.idText = id->text();
    facts.item = item;
    facts.sortOrder = int64Val(*sortOrder);
    facts.updatedAt = int64Val(*updatedAt);
    facts.deleted = boolVal(*deleted);
    facts.purged = boolVal(*purged);
    index.attach(item).photoSlots.push_back(photo);
}

void removePhoto(StateIndex& index, std::uint32_t photo)
{
    PhotoFacts& facts = index.photos[photo];
    if (facts.record.isNull())
        return;
    if (auto& attached = index.attached[facts.item]) {
        std::erase(attached->photoSlots, photo);
        detachWhenEmpty(index, facts.item);
    }
    facts = PhotoFacts {};
}

void refreshPhotos(StateIndex& index, Slot item)
{
    if (!index.attached[item])
        return;
    AttachedRecords& attached = *index.attached[item];
    // Photo order: sortOrder ascending, then the record's id in byte order.
    std::vector<std::uint32_t> shown;
    for (std::uint32_t const photo : attached.photoSlots) {
        if (!index.photos[photo].deleted)
            shown.push_back(photo);
    }
    std::sort(shown.begin(), shown.end(), [&](std::uint32_t a, std::uint32_t b) {
        PhotoFacts const& left = index.photos[a];
        PhotoFacts const& right = index.photos[b];
        if (left.sortOrder != right.sortOrder)
            return left.sortOrder < right.sortOrder;
        return left.idText < right.idText;
    });
    attached.shownPhotos.clear();
    attached.photos.clear();
    for (std::uint32_t const photo : shown) {
        attached.shownPhotos.push_back(&index.photos[photo]);
        if (!index.photos[photo].purged)
            attached.photos.push_back(&index.photos[photo]);
    }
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
    auto const same = std::find_if(
        links.begin(), links.end(), [&](json::Value const& candidate) { return data::recordsEqual(candidate, link); });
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
    auto const raise
        = [&](json::Value const& record) { latest = std::max(latest, int64Val(record.get("updatedAtMillis"))); };
    if (AttachedRecords const* attached = index.attached[slot].get()) {
        for (json::Value const& link : attached->links) {
            if (!boolVal(link.get("deleted")) && index.liveTags.contains(link.get("tagId").text()))
                raise(link);
        }
        for (std::uint32_t const photo : attached->photoSlots) {
            PhotoFacts const& facts = index.photos[photo];
            if (!facts.deleted && !facts.purged)
                latest = std::max(latest, facts.updatedAt);
        }
        for (json::Value const* reminder : attached->reminders)
            raise(*reminder);
    }
    index.searchModified[slot] = latest;
}

void rebuildExclusions(StateIndex& index, data::RecordMap const& exclusions)
{
    constexpr auto Marks
        = static_cast<node::Flags>(~(node::DirectlyExcluded | node::LocalOnly | node::HasExcludedDescendant));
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
        std::unordered_set<Slot> seen { root };
        Slot current = index.parents[root];
        while (current != NoSlot && current != TopSlot && seen.insert(current).second) {
            index.flags[current] |= node::HasExcludedDescendant;
            current = index.parents[current];
        }
    }
}

} // namespace trovefold::inventory::indexing
