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

namespace trovefold::inventory {

namespace {

constexpr std::int64_t MaxMinor = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingAdd(std::int64_t total, std::int64_t value)
{
    if (value > 0 && total > MaxMinor - value)
        return MaxMinor;
    return total + value;
}

struct Section {
    std::string rootId;
    std::string name;
    std::int64_t pricedCount = 0;
    std::int64_t totalMinor = 0;
};

bool isLive(json::Value const& item)
{
    return !boolVal(item.get("deleted")) && !boolVal(item.get("purged"));
}

// What the summary reads of an item: the record, whether it is live, and its parent id.
struct CostFacts {
    json::Value const* record = nullptr;
    bool live = false;
    std::string_view parentId;
};

// The value of one item (price times quantity, saturating), or nullopt when it has no price to count.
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
        value = MaxMinor;
    return value;
}

// The section root of items: the topmost live ancestor, or on a loop of parent links the member where the walk
// comes back to itself. Every item met is remembered, so deep trees are walked once per branch, not once per
// item. The views point into the state's keys or the index's pool, which live as long as the summary.
template <typename FactsOf>
class SectionRoots {
public:
    explicit SectionRoots(FactsOf const& factsOf) : m_factsOf(factsOf) { }

    std::string_view rootOf(std::string_view id, std::string_view parentId)
    {
        m_walked.clear();
        m_visited.clear();
        std::string_view root;
        while (true) {
            if (auto const known = m_roots.find(id); known != m_roots.end()) {
                root = known->second;
                break;
            }
            m_walked.push_back(id);
            if (parentId.empty() || walkedThrough(id)) {
                root = id;
                break;
            }
            CostFacts const parent = m_factsOf(parentId);
            if (!parent.live) {
                root = id;
                break;
            }
            id = parentId;
            parentId = parent.parentId;
        }
        for (std::string_view const member : m_walked)
            m_roots.emplace(member, root);
        return root;
    }

private:
    // Whether the walk has been at `id` already: a scan while the walk is short, a set once it is long, so a long
    // chain stays linear.
    bool walkedThrough(std::string_view id)
    {
        if (m_walked.size() <= 16)
            return std::find(m_walked.begin(), m_walked.end() - 1, id) != m_walked.end() - 1;
        if (m_visited.empty())
            m_visited.insert(m_walked.begin(), m_walked.end() - 1);
        return !m_visited.insert(id).second;
    }

    FactsOf const& m_factsOf;
    std::unordered_map<std::string_view, std::string_view> m_roots;
    std::vector<std::string_view> m_walked;
    std::unordered_set<std::string_view> m_visited;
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

// The summary over the items of `state` in id order (the order decides which member of a parent loop becomes its
// section root); `factsOf(id)` tells what the summary needs of an item, with a null record for a missing one.
template <typename FactsOf>
json::Value summarise(data::State const& state, FactsOf const& factsOf)
{
    std::int64_t total = 0;
    std::int64_t priced = 0;
    std::int64_t live = 0;
    std::map<std::string, Section, std::less<>> sections;
    SectionRoots<FactsOf> roots(factsOf);
    for (auto const& slot : state.items) {
        std::string_view const entryId = slot.first;
        CostFacts const entry = factsOf(entryId);
        if (!entry.live)
            continue;
        ++live;
        std::optional<std::int64_t> const value = pricedValue(*entry.record);
        if (!value)
            continue;
        total = saturatingAdd(total, *value);
        ++priced;

        std::string_view const root = roots.rootOf(entryId, entry.parentId);
        auto sectionSlot = sections.find(root);
        if (sectionSlot == sections.end())
            sectionSlot = sections.emplace(std::string(root), Section{}).first;
        Section& section = sectionSlot->second;
        if (section.rootId.empty()) {
            section.rootId = std::string(root);
            section.name = stringVal(factsOf(root).record->get("name"));
        }
        ++section.pricedCount;
        section.totalMinor = saturatingAdd(section.totalMinor, *value);
    }
    json::Value summary = json::Value::newObject();
    summary.set("totalMinor", json::Value::integer(total));
    summary.set("pricedItemCount", json::Value::integer(priced));
    summary.set("totalItemCount", json::Value::integer(live));
    summary.set("unpricedItemCount", json::Value::integer(live - priced));
    summary.set("sections", sectionList(sections));
    return summary;
}

} // namespace

json::Value costSummary(data::State const& state)
{
    return summarise(state, [&state](std::string_view id) {
        auto const found = state.items.find(id);
        if (found == state.items.end())
            return CostFacts{};
        json::Value const& item = found->second;
        return CostFacts{&item, isLive(item), item.get("parentId").text()};
    });
}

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
    // The index knows every item's parent and state already and finds a parent by hash rather than by a walk
    // down the ordered map, which is most of the work at 100,000 items.
    auto const index = indexFor(snapshot);
    data::State const& state = *index->state;
    json::Value summary = summarise(state, [&](std::string_view id) {
        if (ItemFacts const* facts = index->item(id))
            return CostFacts{&facts->record, !facts->deleted, facts->parentId};
        if (auto const found = state.items.find(id); found != state.items.end())
            return CostFacts{&found->second, false, {}}; // purged: never live
        return CostFacts{};
    });
    std::lock_guard const lock(m_costMutex);
    m_costState = snapshot;
    m_cost = summary;
    return summary;
}

} // namespace trovefold::inventory
