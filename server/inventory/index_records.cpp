// index_records.cpp: the per-record steps of the index: one item, photo, link, tag table or reminder table at a
// time, and the branch-wide local-only marks.
#include "server/inventory/index_records.h"

#include <algorithm>

#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::inventory::indexing {

namespace {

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

} // namespace

// The parent of any known item, purged ones included; nullptr when `id` is not an item.
std::string_view const* parentOf(StateIndex const& index, std::string_view id)
{
    if (auto const found = index.items.find(id); found != index.items.end())
        return &found->second.parentId;
    if (auto const found = index.purgedParents.find(id); found != index.purgedParents.end())
        return &found->second;
    return nullptr;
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

} // namespace trovefold::inventory::indexing
