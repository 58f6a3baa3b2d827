// cost.cpp: the value of the live inventory, in total and per top-level branch, with saturating sums.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_set>

#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/inventory/inventory.h"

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

} // namespace

json::Value costSummary(data::State const& state)
{
    std::int64_t total = 0;
    std::int64_t priced = 0;
    std::int64_t live = 0;
    std::map<std::string, Section, std::less<>> sections;
    // The section root of every item met, so deep trees are walked once per branch, not once per item. The views
    // point into the state's keys, which live as long as `state`.
    std::unordered_map<std::string_view, std::string_view> rootOf;
    std::vector<std::string_view> walked;
    std::unordered_set<std::string_view> visited;
    // Whether the walk has been at `id` already: a scan while the walk is short, a set once it is long, so a long
    // chain stays linear.
    auto const walkedThrough = [&](std::string_view id) {
        if (walked.size() <= 16)
            return std::find(walked.begin(), walked.end() - 1, id) != walked.end() - 1;
        if (visited.empty())
            visited.insert(walked.begin(), walked.end() - 1);
        return !visited.insert(id).second;
    };
    for (auto entry = state.items.begin(); entry != state.items.end(); ++entry) {
        json::Value const& item = entry->second;
        if (!isLive(item))
            continue;
        ++live;
        json::Value const& priceField = item.get("purchasePriceMinor");
        if (priceField.isNull())
            continue;
        std::int64_t const price = int64Val(priceField);
        if (price < 0)
            continue;
        std::int64_t quantity = int64Val(item.get("quantity"));
        if (quantity <= 0)
            quantity = 1;
        std::int64_t value = 0;
        if (price != 0 && __builtin_mul_overflow(price, quantity, &value))
            value = MaxMinor;
        total = saturatingAdd(total, value);
        ++priced;

        walked.clear();
        visited.clear();
        auto current = entry;
        std::string_view root;
        while (true) {
            if (auto const known = rootOf.find(current->first); known != rootOf.end()) {
                root = known->second;
                break;
            }
            walked.push_back(current->first);
            std::string_view const parent = current->second.get("parentId").text();
            if (parent.empty() || walkedThrough(current->first)) {
                root = current->first;
                break;
            }
            auto const parentItem = state.items.find(parent);
            if (parentItem == state.items.end() || !isLive(parentItem->second)) {
                root = current->first;
                break;
            }
            current = parentItem;
        }
        for (std::string_view const member : walked)
            rootOf.emplace(member, root);
        auto sectionSlot = sections.find(root);
        if (sectionSlot == sections.end())
            sectionSlot = sections.emplace(std::string(root), Section{}).first;
        Section& section = sectionSlot->second;
        if (section.rootId.empty()) {
            section.rootId = std::string(root);
            section.name = stringVal(state.items.find(root)->second.get("name"));
        }
        ++section.pricedCount;
        section.totalMinor = saturatingAdd(section.totalMinor, value);
    }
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
    json::Value summary = json::Value::newObject();
    summary.set("totalMinor", json::Value::integer(total));
    summary.set("pricedItemCount", json::Value::integer(priced));
    summary.set("totalItemCount", json::Value::integer(live));
    summary.set("unpricedItemCount", json::Value::integer(live - priced));
    summary.set("sections", json::Value(std::move(list)));
    return summary;
}

json::Value Inventory::costSummary() const
{
    return inventory::costSummary(*m_store.snapshot());
}

} // namespace trovefold::inventory
