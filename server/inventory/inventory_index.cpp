// inventory_index.cpp: building the per-state indexes the views share.
#include "server/inventory/inventory_index.h"

#include <algorithm>
#include <deque>

#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::inventory {

namespace {

std::vector<std::string_view> const NoIds;
std::vector<json::Value const*> const NoRecords;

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

} // namespace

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
        IdSet seen{id};
        std::deque<std::string_view> queue{id};
        std::int64_t reached = 0;
        while (!queue.empty()) {
            std::string_view const current = queue.front();
            queue.pop_front();
            auto const found = children.find(current);
            if (found == children.end())
                continue;
            for (std::string_view const child : found->second) {
                if (seen.insert(child).second) {
                    ++reached;
                    queue.push_back(child);
                }
            }
        }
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
            keys[i].key = int64Val(facts.record->get("createdAtMillis"));
        } else if (mode == "updated") {
            auto const found = index.effectiveUpdated.find(std::string(ids[i]));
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

std::shared_ptr<StateIndex const> buildStateIndex(std::shared_ptr<data::State const> state)
{
    auto index = std::make_shared<StateIndex>();
    index->state = std::move(state);
    data::State const& s = *index->state;

    std::vector<std::string_view> live;
    std::vector<std::string_view> trash;
    index->items.reserve(s.items.size());
    for (auto const& [id, item] : s.items) {
        std::string_view const parent = item.get("parentId").text();
        index->allChildren[parent].push_back(id);
        if (boolVal(item.get("purged")))
            continue;
        ItemFacts facts;
        facts.record = &item;
        facts.parentId = parent;
        facts.lowerName = text::toLower(item.get("name").text());
        facts.lowerNote = text::toLower(item.get("note").text());
        facts.deleted = boolVal(item.get("deleted"));
        facts.favorite = boolVal(item.get("favorite"));
        (facts.deleted ? trash : live).push_back(id);
        (facts.deleted ? index->trashChildren : index->liveChildren)[parent].push_back(id);
        index->items.emplace(id, std::move(facts));
    }
    index->liveDescendants = countDescendants(index->liveChildren, live, index->items);
    index->trashDescendants = countDescendants(index->trashChildren, trash, index->items);

    for (auto const& [id, photo] : s.photos) {
        if (boolVal(photo.get("deleted")))
            continue;
        index->shownPhotosByItem[photo.get("itemId").text()].push_back(&photo);
        if (!boolVal(photo.get("purged")))
            index->photosByItem[photo.get("itemId").text()].push_back(&photo);
    }
    auto const byPhotoOrder = [](json::Value const* a, json::Value const* b) { return photoBefore(*a, *b); };
    for (auto& [item, photos] : index->photosByItem)
        std::sort(photos.begin(), photos.end(), byPhotoOrder);
    for (auto& [item, photos] : index->shownPhotosByItem)
        std::sort(photos.begin(), photos.end(), byPhotoOrder);
    for (json::Value const& reminder : s.reminders) {
        if (!boolVal(reminder.get("deleted")) && stringVal(reminder.get("status")) == "ACTIVE")
            index->activeReminder.emplace(reminder.get("itemId").text(), &reminder);
    }

    for (json::Value const& tag : s.tags) {
        if (boolVal(tag.get("deleted")))
            continue;
        std::string_view const id = tag.get("id").text();
        index->liveTags[id] = &tag;
        index->tagLowerNames[id] = text::toLower(tag.get("name").text());
    }
    std::unordered_map<std::string_view, IdSet> seenTags;
    for (json::Value const& link : s.itemTags) {
        if (boolVal(link.get("deleted")))
            continue;
        std::string_view const tagId = link.get("tagId").text();
        auto const tag = index->liveTags.find(tagId);
        if (tag == index->liveTags.end())
            continue;
        std::string_view const itemId = link.get("itemId").text();
        if (seenTags[itemId].insert(tagId).second)
            index->tagsByItem[itemId].push_back(tag->second);
    }
    for (auto& [item, tags] : index->tagsByItem) {
        std::sort(tags.begin(), tags.end(), [&](json::Value const* a, json::Value const* b) {
            std::string const& left = index->tagLowerNames[a->get("id").text()];
            std::string const& right = index->tagLowerNames[b->get("id").text()];
            if (left != right)
                return left < right;
            return a->get("id").text() < b->get("id").text();
        });
    }

    for (auto const& [root, exclusion] : s.exclusions) {
        if (boolVal(exclusion.get("excluded")))
            index->directlyExcluded.insert(root);
    }
    markBranches(index->directlyExcluded, index->allChildren, index->localOnly);
    for (std::string_view const root : index->directlyExcluded) {
        // Walk up from the root's parent; the walk ends at the top, at an unknown id or on a loop.
        IdSet seen{root};
        auto found = s.items.find(root);
        std::string_view current = found == s.items.end() ? std::string_view{} : found->second.get("parentId").text();
        while (!current.empty() && seen.insert(current).second) {
            index->hasExcludedDescendant.insert(current);
            found = s.items.find(current);
            if (found == s.items.end())
                break;
            current = found->second.get("parentId").text();
        }
    }
    index->effectiveUpdated = effectiveUpdatedAtByItem(s.items);

    for (auto const& [id, facts] : index->items)
        index->searchModified[id] = int64Val(facts.record->get("updatedAtMillis"));
    auto const raise = [&](std::string_view itemId, json::Value const& record) {
        auto const found = index->searchModified.find(itemId);
        if (found != index->searchModified.end())
            found->second = std::max(found->second, int64Val(record.get("updatedAtMillis")));
    };
    for (json::Value const& link : s.itemTags) {
        if (!boolVal(link.get("deleted")) && index->liveTags.contains(link.get("tagId").text()))
            raise(link.get("itemId").text(), link);
    }
    for (auto const& [item, photos] : index->photosByItem) {
        for (json::Value const* photo : photos)
            raise(item, *photo);
    }
    for (json::Value const& reminder : s.reminders) {
        if (boolVal(reminder.get("deleted")))
            continue;
        index->withReminder.insert(reminder.get("itemId").text());
        raise(reminder.get("itemId").text(), reminder);
    }
    return index;
}

} // namespace trovefold::inventory
