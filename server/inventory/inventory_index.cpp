// inventory_index.cpp: building the per-state indexes the views share, and moving them to a newer state.
//
// The build and the patch share the per-record steps (adding or removing one item, photo or link and redoing the
// tables of the items it touches); they differ only in the tables that depend on whole branches. A build counts
// descendants and effective times leaves-first over everything (with guarded walks for loops); a patch redoes
// only the changed items and their ancestors, deepest first, and gives up on a loop.
#include "server/inventory/inventory_index.h"

#include <algorithm>
#include <deque>

#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::inventory {

namespace {

std::vector<std::string_view> const NoIds;
std::vector<json::Value const*> const NoRecords;

// A patch that touches more records than this rebuilds instead: per record it costs a few hash lookups, so the
// break-even lies well above this, and anything bigger is a sync or an import rather than an edit.
constexpr std::size_t MaxPatchedRecords = 4096;

// Marks every item of the branches below `roots` (the roots included) in `out`, each once.
void markBranches(IdSet const& roots, ChildIndex const& allChildren, IdSet& out)
{
    std::deque<std::string_view> queue(roots.begin(), roots.end());
    for (std::string_view const root : roots)
        out.insert(root);
    while (!queue.empty()) {
        std::string_view const current = queue.front();
        queue.pop_front();
        auto const found = allChildren.find(current);
        if (found == allChildren.end())
            continue;
        for (std::string_view const child : found->second) {
            if (out.insert(child).second)
                queue.push_back(child);
        }
    }
}

// Keeps `ids` in byte order of the ids, as a build iterating the state's sorted maps would list them.
void insertSorted(std::vector<std::string_view>& ids, std::string_view id)
{
    if (ids.empty() || ids.back() < id) {
        ids.push_back(id);
        return;
    }
    auto const at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id)
        ids.insert(at, id);
}

void eraseSorted(ChildIndex& index, std::string_view parent, std::string_view id)
{
    auto const found = index.find(parent);
    if (found == index.end())
        return;
    auto& ids = found->second;
    auto const at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at != ids.end() && *at == id)
        ids.erase(at);
    if (ids.empty())
        index.erase(found);
}

// The parent of any known item, purged ones included; nullptr when `id` is not an item.
std::string_view const* parentOf(StateIndex const& index, std::string_view id)
{
    if (auto const found = index.items.find(id); found != index.items.end())
        return &found->second.parentId;
    if (auto const found = index.purgedParents.find(id); found != index.purgedParents.end())
        return &found->second;
    return nullptr;
}

void addSearchSlot(StateIndex::SearchText& search, std::string_view id, ItemFacts const& facts)
{
    search.slotOf[id] = search.ids.size();
    search.starts.push_back(search.text.size());
    search.ids.push_back(id);
    search.text.append(facts.lowerName).push_back('\0');
    search.text.append(facts.lowerNote).push_back('\0');
}

void removeSearchSlot(StateIndex::SearchText& search, std::string_view id)
{
    auto const found = search.slotOf.find(id);
    if (found == search.slotOf.end())
        return;
    search.ids[found->second] = {};
    ++search.dead;
    search.slotOf.erase(found);
}

// Rewrites the search buffer without blank slots once they make up a third of it.
void compactSearchText(StateIndex& index)
{
    StateIndex::SearchText& search = index.searchText;
    if (search.dead < 1024 || search.dead * 3 < search.ids.size())
        return;
    StateIndex::SearchText compacted;
    compacted.text.reserve(search.text.size());
    compacted.starts.reserve(search.ids.size() - search.dead);
    compacted.ids.reserve(search.ids.size() - search.dead);
    for (std::string_view const id : search.ids) {
        if (!id.empty())
            addSearchSlot(compacted, id, index.items.find(id)->second);
    }
    search = std::move(compacted);
}

void addItem(StateIndex& index, std::string_view id, json::Value const& item)
{
    std::string_view const parent = index.intern(item.get("parentId").text());
    insertSorted(index.allChildren[parent], id);
    if (boolVal(item.get("purged"))) {
        index.purgedParents[id] = parent;
        return;
    }
    ItemFacts facts;
    facts.record = item;
    facts.parentId = parent;
    facts.name = facts.record.get("name").text();
    facts.lowerName = text::toLower(facts.name);
    facts.lowerNote = text::toLower(item.get("note").text());
    facts.updatedAt = int64Val(item.get("updatedAtMillis"));
    facts.deleted = boolVal(item.get("deleted"));
    facts.favorite = boolVal(item.get("favorite"));
    insertSorted((facts.deleted ? index.trashChildren : index.liveChildren)[parent], id);
    addSearchSlot(index.searchText, id, facts);
    index.items.insert_or_assign(id, std::move(facts));
}

void removeItem(StateIndex& index, std::string_view id)
{
    if (auto const found = index.items.find(id); found != index.items.end()) {
        eraseSorted(index.allChildren, found->second.parentId, id);
        eraseSorted(found->second.deleted ? index.trashChildren : index.liveChildren, found->second.parentId, id);
        removeSearchSlot(index.searchText, id);
        index.items.erase(found);
    } else if (auto const purged = index.purgedParents.find(id); purged != index.purgedParents.end()) {
        eraseSorted(index.allChildren, purged->second, id);
        index.purgedParents.erase(purged);
    }
}

void addPhoto(StateIndex& index, std::string_view id, json::Value const& photo)
{
    // A replaced record keeps its node, so the photo lists' pointers to it stay valid.
    index.photoRecords.insert_or_assign(id, photo);
    insertSorted(index.photoIdsByItem[index.intern(photo.get("itemId").text())], id);
}

void removePhoto(StateIndex& index, std::string_view id)
{
    auto const found = index.photoRecords.find(id);
    if (found == index.photoRecords.end())
        return;
    auto const item = index.photoIdsByItem.find(found->second.get("itemId").text());
    if (item != index.photoIdsByItem.end()) {
        std::erase(item->second, id);
        if (item->second.empty())
            index.photoIdsByItem.erase(item);
    }
    index.photoRecords.erase(found);
}

// Redoes both photo lists of one item from its photo records.
void refreshPhotos(StateIndex& index, std::string_view item)
{
    std::vector<json::Value const*> shown;
    std::vector<json::Value const*> live;
    if (auto const ids = index.photoIdsByItem.find(item); ids != index.photoIdsByItem.end()) {
        for (std::string_view const photoId : ids->second) {
            json::Value const& photo = index.photoRecords.find(photoId)->second;
            if (boolVal(photo.get("deleted")))
                continue;
            shown.push_back(&photo);
            if (!boolVal(photo.get("purged")))
                live.push_back(&photo);
        }
    }
    auto const byPhotoOrder = [](json::Value const* a, json::Value const* b) { return photoBefore(*a, *b); };
    auto const store = [&](auto& table, std::vector<json::Value const*> list) {
        if (list.empty()) {
            table.erase(item);
            return;
        }
        std::sort(list.begin(), list.end(), byPhotoOrder);
        table.insert_or_assign(item, std::move(list));
    };
    store(index.shownPhotosByItem, std::move(shown));
    store(index.photosByItem, std::move(live));
}

// Redoes the tag list of one item from its link records and the live tags.
void refreshTags(StateIndex& index, std::string_view item)
{
    std::vector<json::Value const*> tags;
    if (auto const links = index.linksByItem.find(item); links != index.linksByItem.end()) {
        for (json::Value const& link : links->second) {
            if (boolVal(link.get("deleted")))
                continue;
            auto const tag = index.liveTags.find(link.get("tagId").text());
            if (tag != index.liveTags.end() && std::find(tags.begin(), tags.end(), tag->second) == tags.end())
                tags.push_back(tag->second);
        }
    }
    if (tags.empty()) {
        index.tagsByItem.erase(item);
        return;
    }
    std::sort(tags.begin(), tags.end(), [&](json::Value const* a, json::Value const* b) {
        std::string const& left = index.tagLowerNames.find(a->get("id").text())->second;
        std::string const& right = index.tagLowerNames.find(b->get("id").text())->second;
        if (left != right)
            return left < right;
        return a->get("id").text() < b->get("id").text();
    });
    index.tagsByItem.insert_or_assign(item, std::move(tags));
}

// Redoes the live tag tables from the tag records (the links are left alone).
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
    index.linksByItem[index.intern(link.get("itemId").text())].push_back(link);
}

void removeLink(StateIndex& index, json::Value const& link)
{
    auto const found = index.linksByItem.find(link.get("itemId").text());
    if (found == index.linksByItem.end())
        return;
    auto& links = found->second;
    auto const same = std::find_if(links.begin(), links.end(),
        [&](json::Value const& candidate) { return data::mapsEqual(candidate, link); });
    if (same != links.end())
        links.erase(same);
    if (links.empty())
        index.linksByItem.erase(found);
}

// Redoes every reminder table from the reminder records (there are few reminders, so this is cheap).
void rebuildReminderTables(StateIndex& index, std::vector<json::Value> const& reminders)
{
    index.reminderRecords = reminders;
    index.remindersByItem.clear();
    index.activeReminder.clear();
    index.withReminder.clear();
    for (json::Value const& reminder : index.reminderRecords) {
        if (boolVal(reminder.get("deleted")))
            continue;
        std::string_view const item = index.intern(reminder.get("itemId").text());
        index.remindersByItem[item].push_back(&reminder);
        index.withReminder.insert(item);
        if (stringVal(reminder.get("status")) == "ACTIVE")
            index.activeReminder.emplace(item, &reminder);
    }
}

// The search's modification time of one item from its record, live links, photos and reminders.
void refreshSearchModified(StateIndex& index, std::string_view id)
{
    auto const facts = index.items.find(id);
    if (facts == index.items.end()) {
        index.searchModified.erase(id);
        return;
    }
    std::int64_t latest = facts->second.updatedAt;
    auto const raise = [&](json::Value const& record) {
        latest = std::max(latest, int64Val(record.get("updatedAtMillis")));
    };
    if (auto const links = index.linksByItem.find(id); links != index.linksByItem.end()) {
        for (json::Value const& link : links->second) {
            if (!boolVal(link.get("deleted")) && index.liveTags.contains(link.get("tagId").text()))
                raise(link);
        }
    }
    for (json::Value const* photo : index.photosOf(id))
        raise(*photo);
    if (auto const reminders = index.remindersByItem.find(id); reminders != index.remindersByItem.end()) {
        for (json::Value const* reminder : reminders->second)
            raise(*reminder);
    }
    index.searchModified[id] = latest;
}

// The local-only marks depend on whole branches, but exclusions are few and their branches small.
void rebuildExclusions(StateIndex& index, data::RecordMap const& exclusions)
{
    index.directlyExcluded.clear();
    index.localOnly.clear();
    index.hasExcludedDescendant.clear();
    for (auto const& [root, exclusion] : exclusions) {
        if (boolVal(exclusion.get("excluded")))
            index.directlyExcluded.insert(index.intern(root));
    }
    markBranches(index.directlyExcluded, index.allChildren, index.localOnly);
    for (std::string_view const root : index.directlyExcluded) {
        // Walk up from the root's parent; the walk ends at the top, at an unknown id or on a loop.
        IdSet seen{root};
        std::string_view const* parent = parentOf(index, root);
        std::string_view current = parent == nullptr ? std::string_view{} : *parent;
        while (!current.empty() && seen.insert(current).second) {
            index.hasExcludedDescendant.insert(current);
            parent = parentOf(index, current);
            if (parent == nullptr)
                break;
            current = *parent;
        }
    }
}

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

bool photoBefore(json::Value const& a, json::Value const& b)
{
    std::int64_t const left = int64Val(a.get("sortOrder"));
    std::int64_t const right = int64Val(b.get("sortOrder"));
    if (left != right)
        return left < right;
    return a.get("id").text() < b.get("id").text();
}

json::Value withMembers(json::Value const& record, std::span<json::Member> extra, std::string_view omit)
{
    json::Object const& members = record.object();
    json::Object out;
    out.reserve(members.size() + extra.size());
    // Each set() lands at the end of the sorted members, so it neither shifts nor reallocates.
    auto next = extra.begin();
    for (json::Member const& member : members) {
        while (next != extra.end() && next->key < member.key) {
            out.set(next->key, std::move(next->value));
            ++next;
        }
        if (next != extra.end() && next->key == member.key) {
            out.set(next->key, std::move(next->value));
            ++next;
            continue;
        }
        if (omit.empty() || member.key != omit)
            out.set(member.key, member.value);
    }
    for (; next != extra.end(); ++next)
        out.set(next->key, std::move(next->value));
    return json::Value(std::move(out));
}

void appendWithMembers(std::string& out, json::Value const& record, std::span<json::Member const> extra,
    std::string_view omit)
{
    out.push_back('{');
    bool first = true;
    auto const write = [&](std::string const& key, json::Value const& value) {
        if (!first)
            out.push_back(',');
        first = false;
        json::appendString(out, key);
        out.push_back(':');
        json::appendCompact(out, value);
    };
    auto next = extra.begin();
    for (json::Member const& member : record.object()) {
        while (next != extra.end() && next->key < member.key) {
            write(next->key, next->value);
            ++next;
        }
        if (next != extra.end() && next->key == member.key) {
            write(next->key, next->value);
            ++next;
            continue;
        }
        if (omit.empty() || member.key != omit)
            write(member.key, member.value);
    }
    for (; next != extra.end(); ++next)
        write(next->key, next->value);
    out.push_back('}');
}

json::Value tagList(std::vector<json::Value const*> const& tags)
{
    json::Array list;
    list.reserve(tags.size());
    for (json::Value const* tag : tags)
        list.push_back(*tag);
    return json::Value(std::move(list));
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

void sortIds(std::vector<std::string_view>& ids, StateIndex const& index, ListOptions const& options)
{
    std::string_view const mode = detail::resolveMode(options.sortMode);
    bool const ascending = mode == "updated" ? false : options.ascending;
    std::vector<detail::SortKey> keys(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ItemFacts const& facts = index.items.at(ids[i]);
        keys[i].favorite = facts.favorite;
        keys[i].lowerName = facts.lowerName;
        keys[i].id = ids[i];
        if (mode == "created") {
            keys[i].key = int64Val(facts.record.get("createdAtMillis"));
        } else if (mode == "updated") {
            auto const found = index.effectiveUpdated.find(ids[i]);
            keys[i].key = found == index.effectiveUpdated.end() ? 0 : found->second;
        }
    }
    std::vector<std::size_t> order(ids.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    detail::sortKeys(order, keys, mode, ascending, options.favoritesFirst);
    std::vector<std::string_view> sorted;
    sorted.reserve(ids.size());
    for (std::size_t const i : order)
        sorted.push_back(ids[i]);
    ids = std::move(sorted);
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
    data::State const& before = *previous;
    data::State const& after = *state;

    std::vector<MapChange> itemChanges;
    std::vector<MapChange> photoChanges;
    std::vector<json::Value const*> removedLinks;
    std::vector<json::Value const*> addedLinks;
    std::vector<json::Value const*> removedReminders;
    std::vector<json::Value const*> addedReminders;
    std::vector<json::Value const*> removedTags;
    std::vector<json::Value const*> addedTags;
    if (!diffMaps(before.items, after.items, itemChanges) || !diffMaps(before.photos, after.photos, photoChanges)
        || !diffLists(before.itemTags, after.itemTags, removedLinks, addedLinks)
        || !diffLists(before.reminders, after.reminders, removedReminders, addedReminders)
        || !diffLists(before.tags, after.tags, removedTags, addedTags))
        return false;
    std::vector<MapChange> exclusionChanges;
    if (!diffMaps(before.exclusions, after.exclusions, exclusionChanges))
        return false;

    // Items whose search time may move; ids come from the pool so they outlive the records they were read from.
    IdSet touched;
    std::vector<std::string_view> changedItems;
    std::vector<std::string_view> formerParents;
    for (MapChange const& change : itemChanges) {
        std::string_view const id = index.intern(change.id);
        if (std::string_view const* parent = parentOf(index, id))
            formerParents.push_back(*parent);
        removeItem(index, id);
        if (change.after != nullptr)
            addItem(index, id, *change.after);
        changedItems.push_back(id);
        touched.insert(id);
    }

    IdSet photoItems;
    for (MapChange const& change : photoChanges) {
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

    if (!removedReminders.empty() || !addedReminders.empty()) {
        for (auto const* list : {&removedReminders, &addedReminders}) {
            for (json::Value const* reminder : *list)
                touched.insert(index.intern(reminder->get("itemId").text()));
        }
        rebuildReminderTables(index, after.reminders);
    }

    IdSet linkItems;
    for (json::Value const* link : removedLinks) {
        linkItems.insert(index.intern(link->get("itemId").text()));
        removeLink(index, *link);
    }
    for (json::Value const* link : addedLinks) {
        linkItems.insert(index.intern(link->get("itemId").text()));
        addLink(index, *link);
    }
    if (!removedTags.empty() || !addedTags.empty()) {
        // A tag edit can reorder or empty the lists of every item carrying it: redo them all.
        rebuildTagTables(index, after.tags);
        for (auto const& [item, links] : index.linksByItem)
            linkItems.insert(item);
        for (auto const& [item, tags] : index.tagsByItem)
            linkItems.insert(item);
    }
    for (std::string_view const item : linkItems) {
        refreshTags(index, item);
        touched.insert(item);
    }

    compactSearchText(index);
    index.state = state;
    if (!itemChanges.empty() || !exclusionChanges.empty())
        rebuildExclusions(index, after.exclusions);
    if (!refreshBranchTotals(index, changedItems, formerParents))
        return false;
    for (std::string_view const id : touched)
        refreshSearchModified(index, id);
    return true;
}

} // namespace trovefold::inventory
