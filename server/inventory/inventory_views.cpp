// inventory_views.cpp: the read views: one level, quick search, Trash, tree, detail and content photos.
#include "server/inventory/inventory.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/inventory/inventory_index.h"
#include "server/inventory/stamping.h"

namespace trovefold::inventory {

bool hasTrashedAncestor(StateIndex const& index, Slot slot)
{
    // A loop of parent links ends the walk after as many steps as there are nodes.
    std::size_t steps = 0;
    for (Slot parent = index.parents[slot]; parent != TopSlot && parent != NoSlot && steps < index.size();
        parent = index.parents[parent], ++steps) {
        if (index.has(parent, node::Deleted))
            return true;
    }
    return false;
}

namespace {

// The typical size of one node of the tree answer, to size it up front.
constexpr std::size_t TreeNodeBytes = 96;

// What the listing adds to an item's record: counts, primary photo, tags and local-only flags, in byte order of
// the keys as withMembers() and appendWithMembers() want them. The record is merged with these rather than
// copied and set ten times, which would copy every member and shift the sorted members for each field: the big
// answers spend most of their time here.
std::array<json::Member, 10> decoration(StateIndex const& index, PhotoFiles::Look const& files, Slot slot, bool trash)
{
    ChildIndex const& children = trash ? index.trashChildren : index.liveChildren;
    auto const& counts = trash ? index.trashDescendants : index.liveDescendants;
    std::int64_t photoCount = 0;
    json::Value primary;
    for (PhotoFacts const* photo : index.photosOf(slot)) {
        if (!files.exists(*photo))
            continue;
        if (photoCount == 0)
            primary = json::Value(photo->idText);
        ++photoCount;
    }
    auto const& tags = index.tagsOf(slot);
    bool const direct = index.has(slot, node::DirectlyExcluded);
    bool const localOnly = index.has(slot, node::LocalOnly);
    return { {
        { "descendantCount", json::Value::integer(counts[slot]) },
        { "directChildCount", json::Value::integer(static_cast<std::int64_t>(children[slot].size())) },
        { "directlyExcluded", direct },
        { "hasExcludedDescendant", index.has(slot, node::HasExcludedDescendant) },
        { "inheritedExclusion", localOnly && !direct },
        { "localOnly", localOnly },
        { "photoCount", json::Value::integer(photoCount) },
        { "primaryPhotoId", std::move(primary) },
        { "tags", tags.empty() ? json::Value() : tagList(tags) },
        { "trashedAncestor", hasTrashedAncestor(index, slot) },
    } };
}

// The items a listing shows, in its order: a level, the quick search's hits, or the Trash.
std::vector<Slot> listedSlots(
    StateIndex const& index, std::string_view parentId, std::string_view query, bool trash, ListOptions const& options)
{
    std::string const q = text::toLower(text::trim(query));
    std::vector<Slot> selected;
    if (!q.empty() && q.find('\0') == std::string::npos) {
        index.forEachTextMatch(q, [&](Slot slot) {
            if (index.isDeleted(slot) == trash)
                selected.push_back(slot);
        });
    } else if (!q.empty()) {
        // A NUL could match across the separators of the search buffer: look at each item on its own.
        for (Slot slot = 0; slot < index.size(); ++slot) {
            if (!index.isItem(slot) || index.isDeleted(slot) != trash)
                continue;
            ItemFacts const& facts = index.facts[slot];
            if (facts.lowerName.find(q) != std::string::npos || facts.lowerNote.find(q) != std::string::npos)
                selected.push_back(slot);
        }
    } else if (trash) {
        for (Slot slot = 0; slot < index.size(); ++slot) {
            if (index.isItem(slot) && index.isDeleted(slot))
                selected.push_back(slot);
        }
    } else {
        selected = index.children(index.liveChildren, parentId);
    }
    if (trash) {
        struct Entry {
            std::int64_t deletedAt;
            Slot slot;
        };
        std::vector<Entry> entries;
        entries.reserve(selected.size());
        for (Slot const slot : selected)
            entries.push_back({ int64Val(index.facts[slot].record.get("deletedAtMillis")), slot });
        std::sort(entries.begin(), entries.end(), [&](Entry const& a, Entry const& b) {
            if (a.deletedAt != b.deletedAt)
                return a.deletedAt > b.deletedAt;
            std::string const& left = index.facts[a.slot].lowerName;
            std::string const& right = index.facts[b.slot].lowerName;
            if (left != right)
                return left < right;
            return index.ids[a.slot] < index.ids[b.slot]; // not required, but keeps the Trash stable between requests
        });
        for (std::size_t i = 0; i < entries.size(); ++i)
            selected[i] = entries[i].slot;
    } else {
        sortSlots(selected, index, q.empty() ? options : ListOptions {});
    }
    return selected;
}

// The first photo (in photo order) of `slot` whose image file exists, or nullptr.
PhotoFacts const* firstAvailablePhoto(StateIndex const& index, PhotoFiles::Look const& files, Slot slot)
{
    for (PhotoFacts const* photo : index.photosOf(slot)) {
        if (files.exists(*photo))
            return photo;
    }
    return nullptr;
}

json::Array contentPhotos(StateIndex const& index, PhotoFiles::Look const& files, Slot item, ListOptions const& options)
{
    json::Array out;
    std::unordered_set<Slot> visited { item };
    auto sortedChildren = [&](Slot parent) {
        std::vector<Slot> children = index.liveChildren[parent];
        sortSlots(children, index, options);
        return children;
    };
    std::vector<Slot> level = sortedChildren(item);
    for (std::int64_t depth = 1; !level.empty(); ++depth) {
        std::vector<Slot> processed;
        for (Slot const entry : level) {
            if (entry == TopSlot || !visited.insert(entry).second)
                continue;
            processed.push_back(entry);
            auto const& photos = index.photosOf(entry);
            if (photos.empty() || !files.exists(*photos.front()))
                continue;
            json::Value photo = photos.front()->record;
            photo.set("available", true);
            photo.set("itemId", json::Value(index.ids[entry]));
            photo.set("itemName", index.facts[entry].record.get("name"));
            photo.set("depth", json::Value::integer(depth));
            out.push_back(std::move(photo));
        }
        std::vector<Slot> next;
        for (Slot const entry : processed) {
            for (Slot const child : sortedChildren(entry)) {
                if (!visited.contains(child))
                    next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return out;
}

// Favourites first, then names. The keys are read once per child, not once per comparison: each read of an
// item's facts is likely a miss of the cache.
std::vector<Slot> sortedTreeChildren(StateIndex const& index, Slot parent)
{
    struct Key {
        Slot slot;
        bool favorite;
        std::string_view lowerName;
    };
    SlotList const& children = index.liveChildren[parent];
    std::vector<Key> keys;
    keys.reserve(children.size());
    for (Slot const child : children)
        keys.push_back({ child, index.has(child, node::Favorite), index.facts[child].lowerName });
    std::stable_sort(keys.begin(), keys.end(), [](Key const& a, Key const& b) {
        if (a.favorite != b.favorite)
            return a.favorite;
        return a.lowerName < b.lowerName;
    });
    std::vector<Slot> sorted;
    sorted.reserve(keys.size());
    for (Key const& key : keys)
        sorted.push_back(key.slot);
    return sorted;
}

} // namespace

json::Array Inventory::listSorted(
    std::string_view parentId, std::string_view query, bool trash, ListOptions const& options) const
{
    auto const index = indexFor(m_store.snapshot());
    std::vector<Slot> const selected = listedSlots(*index, parentId, query, trash, options);
    PhotoFiles::Look const files = m_photoFiles.look();
    json::Array out;
    out.reserve(selected.size());
    for (Slot const slot : selected) {
        auto added = decoration(*index, files, slot, trash);
        out.push_back(withMembers(index->facts[slot].record, added));
    }
    return out;
}

std::string Inventory::listingText(
    std::string_view parentId, std::string_view query, bool trash, ListOptions const& options) const
{
    auto const index = indexFor(m_store.snapshot());
    std::vector<Slot> const selected = listedSlots(*index, parentId, query, trash, options);
    PhotoFiles::Look const files = m_photoFiles.look();
    std::string out = "{\"items\":[";
    out.reserve(16 + selected.size() * AnswerEntryBytes);
    auto const slotAt = [&](std::size_t i) { return selected[i]; };
    forEachPrefetched(*index, selected.size(), slotAt, [&](std::size_t i) {
        if (i > 0)
            out.push_back(',');
        auto const added = decoration(*index, files, selected[i], trash);
        appendWithMembers(out, index->facts[selected[i]].record, added);
    });
    out.append("]}");
    return out;
}

std::string Inventory::treeText() const
{
    // Depth first with an explicit stack: items may be nested as deep as the data says, and neither this walk
    // nor the answer may grow the thread's stack with it. A node's key order is "children", "id", "name", so
    // its id and name are written when its children are done.
    auto const index = indexFor(m_store.snapshot());
    struct Level {
        std::vector<Slot> children;
        std::size_t next = 0;
        bool wroteAny = false;
    };
    std::vector<Level> stack;
    stack.push_back(Level { sortedTreeChildren(*index, TopSlot) });
    // Every item sits in exactly one child list and a loop of parent links cannot be reached from the top, so an
    // item can come up twice only through an item whose id is empty (its children are the top level again).
    // Only then are the items met remembered.
    bool const mayRevisit = index->isItem(TopSlot);
    std::vector<bool> seen(mayRevisit ? index->size() : 0);
    std::string out = R"({"items":[)";
    out.reserve(16 + index->size() * TreeNodeBytes);
    while (!stack.empty()) {
        if (stack.back().next == stack.back().children.size()) {
            stack.pop_back();
            if (stack.empty())
                break;
            Slot const owner = stack.back().children[stack.back().next - 1];
            out += R"(],"id":)";
            json::appendString(out, index->ids[owner]);
            out += R"(,"name":)";
            json::appendString(out, index->facts[owner].name);
            out += '}';
            continue;
        }
        Level& level = stack.back();
        Slot const child = level.children[level.next++];
        if (mayRevisit) {
            if (seen[child])
                continue;
            seen[child] = true;
        }
        if (level.wroteAny)
            out += ',';
        level.wroteAny = true;
        out += R"({"children":[)";
        stack.push_back(Level { sortedTreeChildren(*index, child) });
    }
    out += "]}";
    return out;
}

Result<json::Value> Inventory::detail(std::string_view id) const { return detailSorted(id, ListOptions {}); }

Result<json::Value> Inventory::detailSorted(std::string_view id, ListOptions const& options) const
{
    return detailOf(m_store.snapshot(), id, options);
}

Result<json::Value> Inventory::detailOf(
    std::shared_ptr<data::State const> const& state, std::string_view id, ListOptions const& options) const
{
    auto const index = indexFor(state);
    Slot const slot = index->slotOf(id);
    if (slot == NoSlot || !index->isItem(slot))
        return fail(ItemNotFoundMessage);
    ItemFacts const& facts = index->facts[slot];
    json::Value result = facts.record;
    PhotoFiles::Look const files = m_photoFiles.look();

    json::Array photos;
    for (PhotoFacts const* photo : index->shownPhotosOf(slot)) {
        json::Value copy = photo->record;
        copy.set("available", files.exists(*photo));
        photos.push_back(std::move(copy));
    }
    result.set("photos", json::Value(std::move(photos)));
    result.set("contentPhotos", json::Value(contentPhotos(*index, files, slot, options)));

    // Ancestry: every ancestor, in the Trash or not, walked up with a loop guard and then reversed.
    json::Array ancestry;
    std::unordered_set<Slot> seen { slot };
    Slot parent = index->parents[slot];
    Slot blocking = NoSlot;
    while (parent != TopSlot && seen.insert(parent).second) {
        // A purged ancestor is still shown; one that is no item at all ends the walk.
        if (index->parents[parent] == NoSlot)
            break;
        json::Value const& ancestor
            = index->isItem(parent) ? index->facts[parent].record : state->items.find(index->ids[parent])->second;
        json::Value entry = json::Value::newObject();
        entry.set("id", json::Value(index->ids[parent]));
        entry.set("name", json::Value(stringVal(ancestor.get("name"))));
        entry.set("favorite", boolVal(ancestor.get("favorite")));
        entry.set("deleted", boolVal(ancestor.get("deleted")));
        if (PhotoFacts const* photo = firstAvailablePhoto(*index, files, parent))
            entry.set("primaryPhotoId", *photo->id);
        ancestry.push_back(std::move(entry));
        if (blocking == NoSlot && index->has(parent, node::DirectlyExcluded))
            blocking = parent;
        parent = index->parents[parent];
    }
    std::reverse(ancestry.begin(), ancestry.end());
    result.set("ancestry", json::Value(std::move(ancestry)));
    result.set("tags", tagList(index->tagsOf(slot)));

    Slot const itemParent = index->parents[slot];
    if (index->isLive(itemParent)) {
        json::Value positionParent = json::Value::newObject();
        positionParent.set("id", json::Value(index->ids[itemParent]));
        positionParent.set("name", index->facts[itemParent].record.get("name"));
        // The lowest sortOrder with a file: the photo on which the page marks the position.
        if (PhotoFacts const* photo = firstAvailablePhoto(*index, files, itemParent))
            positionParent.set("photoId", *photo->id);
        result.set("positionParent", positionParent);
    }
    if (json::Value const* reminder = index->attachedTo(slot).activeReminder)
        result.set("activeReminder", *reminder);
    bool const direct = index->has(slot, node::DirectlyExcluded);
    bool const inherited = blocking != NoSlot;
    result.set("directlyExcluded", direct);
    result.set("inheritedExclusion", inherited);
    result.set("localOnly", direct || inherited);
    result.set("hasExcludedDescendant", index->has(slot, node::HasExcludedDescendant));
    if (inherited) {
        json::Value const& ancestor
            = index->isItem(blocking) ? index->facts[blocking].record : state->items.find(index->ids[blocking])->second;
        json::Value blockingEntry = json::Value::newObject();
        blockingEntry.set("id", json::Value(index->ids[blocking]));
        blockingEntry.set("name", json::Value(stringVal(ancestor.get("name"))));
        result.set("blockingExclusionAncestor", blockingEntry);
    }
    return result;
}

} // namespace trovefold::inventory
