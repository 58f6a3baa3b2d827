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

namespace {

// What the listing adds to an item's record: counts, primary photo, tags and local-only flags, in byte order of
// the keys as withMembers() and appendWithMembers() want them. The record is merged with these rather than
// copied and set ten times, which would copy every member and shift the sorted members for each field: the big
// answers spend most of their time here.
std::array<json::Member, 9> decoration(StateIndex const& index, data::Store const& store, std::string_view id,
    bool trash)
{
    ChildIndex const& children = trash ? index.trashChildren : index.liveChildren;
    auto const& counts = trash ? index.trashDescendants : index.liveDescendants;
    auto const count = counts.find(id);
    std::int64_t photoCount = 0;
    json::Value primary;
    for (json::Value const* photo : index.photosOf(id)) {
        if (!store.imageExists(photo->get("id").text()))
            continue;
        if (photoCount == 0)
            primary = json::Value(photo->get("id").text());
        ++photoCount;
    }
    auto const& tags = index.tagsOf(id);
    bool const direct = index.directlyExcluded.contains(id);
    bool const localOnly = index.localOnly.contains(id);
    return {{
        {"descendantCount", json::Value::integer(count == counts.end() ? 0 : count->second)},
        {"directChildCount",
            json::Value::integer(static_cast<std::int64_t>(index.children(children, id).size()))},
        {"directlyExcluded", direct},
        {"hasExcludedDescendant", index.hasExcludedDescendant.contains(id)},
        {"inheritedExclusion", localOnly && !direct},
        {"localOnly", localOnly},
        {"photoCount", json::Value::integer(photoCount)},
        {"primaryPhotoId", std::move(primary)},
        {"tags", tags.empty() ? json::Value() : tagList(tags)},
    }};
}

// The ids a listing shows, in its order: a level, the quick search's hits, or the Trash.
std::vector<std::string_view> listedIds(StateIndex const& index, std::string_view parentId, std::string_view query,
    bool trash, ListOptions const& options)
{
    std::string const q = text::toLower(text::trim(query));
    std::vector<std::string_view> selected;
    if (!q.empty() && q.find('\0') == std::string::npos) {
        index.forEachTextMatch(q, [&](std::string_view id) {
            if (index.items.find(id)->second.deleted == trash)
                selected.push_back(id);
        });
    } else if (!q.empty()) {
        // A NUL could match across the separators of the search buffer: look at each item on its own.
        for (auto const& [id, facts] : index.items) {
            if (facts.deleted != trash)
                continue;
            if (facts.lowerName.find(q) != std::string::npos || facts.lowerNote.find(q) != std::string::npos)
                selected.push_back(id);
        }
    } else if (trash) {
        for (auto const& [id, facts] : index.items) {
            if (facts.deleted)
                selected.push_back(id);
        }
    } else {
        selected = index.children(index.liveChildren, parentId);
    }
    if (trash) {
        std::sort(selected.begin(), selected.end(), [&](std::string_view a, std::string_view b) {
            ItemFacts const& left = index.items.at(a);
            ItemFacts const& right = index.items.at(b);
            std::int64_t const l = int64Val(left.record.get("deletedAtMillis"));
            std::int64_t const r = int64Val(right.record.get("deletedAtMillis"));
            if (l != r)
                return l > r;
            if (left.lowerName != right.lowerName)
                return left.lowerName < right.lowerName;
            return a < b; // not required, but keeps the Trash stable between requests
        });
    } else {
        sortIds(selected, index, q.empty() ? options : ListOptions{});
    }
    return selected;
}

// The first photo (in photo order) of `id` whose image file exists, or nullptr.
json::Value const* firstAvailablePhoto(StateIndex const& index, data::Store const& store, std::string_view id)
{
    for (json::Value const* photo : index.photosOf(id)) {
        if (store.imageExists(photo->get("id").text()))
            return photo;
    }
    return nullptr;
}

json::Array contentPhotos(StateIndex const& index, data::Store const& store, std::string_view id,
    ListOptions const& options)
{
    json::Array out;
    std::unordered_set<std::string_view> visited{id};
    auto sortedChildren = [&](std::string_view parent) {
        std::vector<std::string_view> children = index.children(index.liveChildren, parent);
        sortIds(children, index, options);
        return children;
    };
    std::vector<std::string_view> level = sortedChildren(id);
    for (std::int64_t depth = 1; !level.empty(); ++depth) {
        std::vector<std::string_view> processed;
        for (std::string_view const entry : level) {
            if (entry.empty() || !visited.insert(entry).second)
                continue;
            processed.push_back(entry);
            auto const& photos = index.photosOf(entry);
            if (photos.empty() || !store.imageExists(photos.front()->get("id").text()))
                continue;
            json::Value photo = *photos.front();
            photo.set("available", true);
            photo.set("itemId", json::Value(entry));
            photo.set("itemName", index.items.at(entry).record.get("name"));
            photo.set("depth", json::Value::integer(depth));
            out.push_back(std::move(photo));
        }
        std::vector<std::string_view> next;
        for (std::string_view const entry : processed) {
            for (std::string_view const child : sortedChildren(entry)) {
                if (!visited.contains(child))
                    next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return out;
}

struct TreeChild {
    std::string_view id;
    ItemFacts const* facts;
};

// Favourites first, then names; facts are looked up once per child, not once per comparison.
std::vector<TreeChild> sortedTreeChildren(StateIndex const& index, std::string_view parent)
{
    std::vector<TreeChild> children;
    for (std::string_view const child : index.children(index.liveChildren, parent))
        children.push_back(TreeChild{child, &index.items.find(child)->second});
    std::stable_sort(children.begin(), children.end(), [](TreeChild const& a, TreeChild const& b) {
        if (a.facts->favorite != b.facts->favorite)
            return a.facts->favorite;
        return a.facts->lowerName < b.facts->lowerName;
    });
    return children;
}

} // namespace

json::Array Inventory::listSorted(std::string_view parentId, std::string_view query, bool trash,
    ListOptions const& options) const
{
    auto const index = indexFor(m_store.snapshot());
    std::vector<std::string_view> const selected = listedIds(*index, parentId, query, trash, options);
    json::Array out;
    out.reserve(selected.size());
    for (std::string_view const id : selected) {
        auto added = decoration(*index, m_store, id, trash);
        out.push_back(withMembers(index->items.at(id).record, added));
    }
    return out;
}

std::string Inventory::listingText(std::string_view parentId, std::string_view query, bool trash,
    ListOptions const& options) const
{
    auto const index = indexFor(m_store.snapshot());
    std::vector<std::string_view> const selected = listedIds(*index, parentId, query, trash, options);
    std::string out = "{\"items\":[";
    for (std::string_view const id : selected) {
        if (out.back() != '[')
            out.push_back(',');
        auto const added = decoration(*index, m_store, id, trash);
        appendWithMembers(out, index->items.at(id).record, added);
    }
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
        std::vector<TreeChild> children;
        std::size_t next = 0;
        bool wroteAny = false;
    };
    std::vector<Level> stack;
    stack.push_back(Level{sortedTreeChildren(*index, "")});
    // Every item sits in exactly one child list and a loop of parent links cannot be reached from the top, so an
    // item can come up twice only through an item whose id is empty (its children are the top level again).
    // Only then are the items met remembered.
    bool const mayRevisit = index->items.contains("");
    std::unordered_set<std::string_view> seen;
    std::string out = R"({"items":[)";
    while (!stack.empty()) {
        if (stack.back().next == stack.back().children.size()) {
            stack.pop_back();
            if (stack.empty())
                break;
            TreeChild const& owner = stack.back().children[stack.back().next - 1];
            out += R"(],"id":)";
            json::appendString(out, owner.id);
            out += R"(,"name":)";
            json::appendString(out, owner.facts->name);
            out += '}';
            continue;
        }
        Level& level = stack.back();
        TreeChild const child = level.children[level.next++];
        if (mayRevisit && !seen.insert(child.id).second)
            continue;
        if (level.wroteAny)
            out += ',';
        level.wroteAny = true;
        out += R"({"children":[)";
        stack.push_back(Level{sortedTreeChildren(*index, child.id)});
    }
    out += "]}";
    return out;
}

Result<json::Value> Inventory::detail(std::string_view id) const
{
    return detailSorted(id, ListOptions{});
}

Result<json::Value> Inventory::detailSorted(std::string_view id, ListOptions const& options) const
{
    return detailOf(m_store.snapshot(), id, options);
}

Result<json::Value> Inventory::detailOf(std::shared_ptr<data::State const> const& state, std::string_view id,
    ListOptions const& options) const
{
    auto const index = indexFor(state);
    ItemFacts const* facts = index->item(id);
    if (facts == nullptr)
        return fail(std::string(ItemNotFoundMessage));
    json::Value result = facts->record;

    json::Array photos;
    for (json::Value const* photo : index->shownPhotosOf(id)) {
        json::Value copy = *photo;
        copy.set("available", m_store.imageExists(photo->get("id").text()));
        photos.push_back(std::move(copy));
    }
    result.set("photos", json::Value(std::move(photos)));
    result.set("contentPhotos", json::Value(contentPhotos(*index, m_store, id, options)));

    // Ancestry: every ancestor, in the Trash or not, walked up with a loop guard and then reversed.
    json::Array ancestry;
    std::unordered_set<std::string_view> seen{id};
    std::string_view parent = facts->parentId;
    std::string_view blockingId;
    bool inherited = false;
    while (!parent.empty() && seen.insert(parent).second) {
        auto const found = state->items.find(parent);
        if (found == state->items.end())
            break;
        json::Value const& ancestor = found->second;
        json::Value entry = json::Value::newObject();
        entry.set("id", json::Value(parent));
        entry.set("name", json::Value(stringVal(ancestor.get("name"))));
        entry.set("favorite", boolVal(ancestor.get("favorite")));
        if (json::Value const* photo = firstAvailablePhoto(*index, m_store, parent))
            entry.set("primaryPhotoId", photo->get("id"));
        ancestry.push_back(std::move(entry));
        if (!inherited && index->directlyExcluded.contains(parent)) {
            inherited = true;
            blockingId = parent;
        }
        parent = ancestor.get("parentId").text();
    }
    std::reverse(ancestry.begin(), ancestry.end());
    result.set("ancestry", json::Value(std::move(ancestry)));
    result.set("tags", tagList(index->tagsOf(id)));

    if (index->isLive(facts->parentId)) {
        json::Value positionParent = json::Value::newObject();
        positionParent.set("id", json::Value(facts->parentId));
        positionParent.set("name", index->items.at(facts->parentId).record.get("name"));
        // The lowest sortOrder with a file: the photo on which the page marks the position.
        if (json::Value const* photo = firstAvailablePhoto(*index, m_store, facts->parentId))
            positionParent.set("photoId", photo->get("id"));
        result.set("positionParent", positionParent);
    }
    if (auto const reminder = index->activeReminder.find(id); reminder != index->activeReminder.end())
        result.set("activeReminder", *reminder->second);
    bool const direct = index->directlyExcluded.contains(id);
    result.set("directlyExcluded", direct);
    result.set("inheritedExclusion", inherited);
    result.set("localOnly", direct || inherited);
    result.set("hasExcludedDescendant", index->hasExcludedDescendant.contains(id));
    if (inherited) {
        json::Value blocking = json::Value::newObject();
        blocking.set("id", json::Value(blockingId));
        blocking.set("name", json::Value(stringVal(state->items.find(blockingId)->second.get("name"))));
        result.set("blockingExclusionAncestor", blocking);
    }
    return result;
}

} // namespace trovefold::inventory
