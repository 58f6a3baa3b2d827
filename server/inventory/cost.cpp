// cost.cpp: the value of the live inventory, in total and per top-level branch, with saturating sums.
#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/inventory/inventory.h"
#include "server/inventory/inventory_index.h"
#include "server/inventory/item_value.h"

namespace trovefold::inventory {

namespace {

struct Section {
    std::string rootId;
    std::string name;
    std::int64_t pricedCount = 0;
    std::int64_t totalMinor = 0;
};

// The section root of items: the topmost live ancestor, or on a loop of parent links the member where the walk
// comes back to itself. Every item met is remembered, so deep trees are walked once per branch, not once per
// item. `Items` names the items by its Key (an id of the state or a slot of the index) and tells what the summary
// needs of each.
template <typename Items> class SectionRoots {
public:
    using Key = typename Items::Key;

    explicit SectionRoots(Items const& items) : m_items(items), m_roots(items.newMemo()) { }

    Key rootOf(Key id, Key parent)
    {
        m_walked.clear();
        m_visited.clear();
        Key root;
        while (true) {
            if (Key const* known = Items::remembered(m_roots, id)) {
                root = *known;
                break;
            }
            m_walked.push_back(id);
            if (m_items.isTop(parent) || walkedThrough(id)) {
                root = id;
                break;
            }
            auto const facts = m_items.factsOf(parent);
            if (!facts.live) {
                root = id;
                break;
            }
            id = parent;
            parent = facts.parent;
        }
        for (Key const member : m_walked)
            Items::remember(m_roots, member, root);
        return root;
    }

private:
    // Whether the walk has been at `id` already: a scan while the walk is short, a set once it is long, so a long
    // chain stays linear.
    bool walkedThrough(Key id)
    {
        if (m_walked.size() <= 16)
            return std::find(m_walked.begin(), m_walked.end() - 1, id) != m_walked.end() - 1;
        if (m_visited.empty())
            m_visited.insert(m_walked.begin(), m_walked.end() - 1);
        return !m_visited.insert(id).second;
    }

    Items const& m_items;
    typename Items::Memo m_roots;
    std::vector<Key> m_walked;
    std::unordered_set<Key> m_visited;
};

// The items of a state, by id, in id order.
struct StateItems {
    using Key = std::string_view;
    using Memo = std::unordered_map<Key, Key>;
    struct Facts {
        json::Value const* record = nullptr;
        bool live = false;
        Key parent;
    };

    data::State const& state;

    Facts factsOf(Key id) const
    {
        auto const found = state.items.find(id);
        if (found == state.items.end())
            return {};
        json::Value const& item = found->second;
        return { &item, isLiveItem(item), item.get("parentId").text() };
    }
    static bool isTop(Key parent) { return parent.empty(); }
    static std::string_view idOf(Key id) { return id; }
    template <typename Visit> void forEach(Visit const& visit) const
    {
        for (auto const& entry : state.items)
            visit(std::string_view(entry.first));
    }
    Memo newMemo() const { return {}; }
    static Key const* remembered(Memo const& memo, Key id)
    {
        auto const found = memo.find(id);
        return found == memo.end() ? nullptr : &found->second;
    }
    static void remember(Memo& memo, Key id, Key root) { memo.emplace(id, root); }
};

// The items of an index, by slot: the index knows every item's parent and state already, so a parent is one step
// away instead of a walk down the ordered map, and the memo is a vector.
struct IndexItems {
    using Key = Slot;
    using Memo = std::vector<Slot>;
    struct Facts {
        json::Value const* record = nullptr;
        bool live = false;
        Key parent = NoSlot;
    };

    StateIndex const& index;

    Facts factsOf(Key slot) const
    {
        if (!index.isItem(slot))
            return {}; // purged or no item at all: never live, and only live items are read
        return { &index.facts[slot].record, index.isLive(slot), index.parents[slot] };
    }
    static bool isTop(Key parent) { return parent == TopSlot; }
    std::string_view idOf(Key slot) const { return index.ids[slot]; }
    // The section root of a loop depends on where its walk starts, which is the item first in id order; slots are
    // in id order only until a patch appends one, so with a loop they are put in id order first.
    template <typename Visit> void forEach(Visit const& visit) const
    {
        std::vector<Slot> order;
        order.reserve(index.size());
        for (Slot slot = 0; slot < index.size(); ++slot) {
            if (index.isLive(slot))
                order.push_back(slot);
        }
        if (index.hasParentLoop)
            std::sort(order.begin(), order.end(), [&](Slot a, Slot b) { return index.ids[a] < index.ids[b]; });
        for (Slot const slot : order)
            visit(slot);
    }
    Memo newMemo() const { return Memo(index.size(), NoSlot); }
    static Key const* remembered(Memo const& memo, Key slot) { return memo[slot] == NoSlot ? nullptr : &memo[slot]; }
    static void remember(Memo& memo, Key slot, Key root)
    {
        if (memo[slot] == NoSlot)
            memo[slot] = root;
    }
};

// The sections, largest total first, then by name.
json::Value sectionList(std::map<std::string, Section, std::less<>>& sections)
{
    std::vector<Section> ordered;
    ordered.reserve(sections.size());
    for (auto& [root, section] : sections)
        ordered.push_back(std::move(section));
    std::sort(ordered.begin(), ordered.end(), [](Section const& a, Section const& b) {
        if (a.totalMinor != b.totalMinor)
            return a.totalMinor > b.totalMinor;
        return text::toLower(a.name) < text::toLower(b.name);
    });
    json::Array list;
    for (Section const& section : ordered) {
        json::Value entry = json::Value::newObject();
        entry.set("rootId", json::Value(section.rootId));
        entry.set("name", json::Value(section.name));
        entry.set("pricedCount", json::Value::integer(section.pricedCount));
        entry.set("totalMinor", json::Value::integer(section.totalMinor));
        list.push_back(std::move(entry));
    }
    return json::Value(std::move(list));
}

// The summary over `items` in their order (id order, which decides which member of a parent loop becomes its
// section root).
template <typename Items> json::Value summarise(Items const& items)
{
    std::int64_t total = 0;
    std::int64_t priced = 0;
    std::int64_t live = 0;
    std::map<std::string, Section, std::less<>> sections;
    SectionRoots<Items> roots(items);
    items.forEach([&](typename Items::Key entryId) {
        auto const entry = items.factsOf(entryId);
        if (!entry.live)
            return;
        ++live;
        std::optional<std::int64_t> const value = pricedValue(*entry.record);
        if (!value)
            return;
        total = saturatingAdd(total, *value);
        ++priced;

        auto const root = roots.rootOf(entryId, entry.parent);
        std::string_view const rootId = items.idOf(root);
        auto sectionSlot = sections.find(rootId);
        if (sectionSlot == sections.end())
            sectionSlot = sections.emplace(std::string(rootId), Section {}).first;
        Section& section = sectionSlot->second;
        if (section.rootId.empty()) {
            section.rootId = std::string(rootId);
            section.name = stringVal(items.factsOf(root).record->get("name"));
        }
        ++section.pricedCount;
        section.totalMinor = saturatingAdd(section.totalMinor, *value);
    });
    json::Value summary = json::Value::newObject();
    summary.set("totalMinor", json::Value::integer(total));
    summary.set("pricedItemCount", json::Value::integer(priced));
    summary.set("totalItemCount", json::Value::integer(live));
    summary.set("unpricedItemCount", json::Value::integer(live - priced));
    summary.set("sections", sectionList(sections));
    return summary;
}

} // namespace

json::Value costSummary(data::State const& state) { return summarise(StateItems { state }); }

json::Value Inventory::costSummary() const
{
    // A summary reads every item, which at 100,000 items costs far more than the page may wait each time it
    // shows the cost view; the answer only changes with the state, so it is kept for the version it describes.
    auto const snapshot = m_store.snapshot();
    {
        std::lock_guard const lock(m_costMutex);
        if (m_costState.lock() == snapshot)
            return m_cost;
    }
    auto const index = indexFor(snapshot);
    json::Value summary = summarise(IndexItems { *index });
    std::lock_guard const lock(m_costMutex);
    m_costState = snapshot;
    m_cost = summary;
    return summary;
}

std::optional<std::int64_t> pricedValue(json::Value const& item)
{
    json::Value const& priceField = item.get("purchasePriceMinor");
    if (priceField.isNull())
        return std::nullopt;
    std::int64_t const price = int64Val(priceField);
    if (price < 0)
        return std::nullopt;
    std::int64_t quantity = int64Val(item.get("quantity"));
    if (quantity <= 0)
        quantity = 1;
    std::int64_t value = 0;
    if (price != 0 && __builtin_mul_overflow(price, quantity, &value))
        value = MaxMinorUnits;
    return value;
}

bool isLiveItem(json::Value const& item) { return !boolVal(item.get("deleted")) && !boolVal(item.get("purged")); }

} // namespace trovefold::inventory
