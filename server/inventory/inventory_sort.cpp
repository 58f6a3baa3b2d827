// inventory_sort.cpp: the listing order and the effective ("updated inside") times it uses.
#include "server/inventory/inventory_sort.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::inventory {

namespace detail {

std::string_view resolveMode(std::string_view mode) noexcept
{
    if (mode == "created" || mode == "updated")
        return mode;
    return "name";
}

void sortKeys(std::vector<std::size_t>& order, std::vector<SortKey> const& keys, std::string_view mode, bool ascending,
    bool favoritesFirst)
{
    bool const byName = mode == "name";
    // The names lie wherever their items do, so comparing them reads memory that is rarely in a cache, and a sort
    // compares each name about log2(n) times. The first sixteen bytes of every name are read once, as two numbers
    // in the order of the bytes (zeros past the end); when they differ they decide, else the whole names do.
    struct Prefix {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        auto operator<=>(Prefix const&) const = default;
    };
    std::vector<Prefix> prefixes(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string_view const name = keys[i].lowerName;
        auto const bytes = [&](std::size_t from) {
            std::uint64_t number = 0;
            for (std::size_t k = from; k < from + 8; ++k)
                number = number << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0U);
            return number;
        };
        prefixes[i] = { bytes(0), bytes(8) };
    }
    auto const nameOrder = [&](std::size_t left, std::size_t right) {
        if (prefixes[left] != prefixes[right])
            return prefixes[left] < prefixes[right] ? -1 : 1;
        return keys[left].lowerName.compare(keys[right].lowerName);
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        SortKey const& a = keys[left];
        SortKey const& b = keys[right];
        if (favoritesFirst && a.favorite != b.favorite)
            return a.favorite;
        if (!byName && a.key != b.key)
            return ascending ? a.key < b.key : a.key > b.key;
        int const names = nameOrder(left, right);
        // The tie-breaks stay ascending in a descending list, so equal keys always read alphabetically.
        if (names != 0)
            return byName && !ascending ? names > 0 : names < 0;
        return a.id < b.id;
    });
}

} // namespace detail

EffectiveTimes effectiveUpdatedAtByItem(data::RecordMap const& items)
{
    std::unordered_map<std::string_view, std::vector<std::string_view>> children;
    std::unordered_map<std::string_view, std::size_t> pending;
    EffectiveTimes result;
    result.reserve(items.size());
    for (auto const& [id, item] : items) {
        if (boolVal(item.get("purged")))
            continue;
        children[item.get("parentId").text()].push_back(id);
        result[id] = int64Val(item.get("updatedAtMillis"));
    }
    // Leaves first: an item is final once all its children are. Whatever is left over lies on a loop.
    std::deque<std::string_view> ready;
    for (auto const& [id, time] : result) {
        auto const found = children.find(id);
        std::size_t const count = found == children.end() ? 0 : found->second.size();
        pending[id] = count;
        if (count == 0)
            ready.push_back(id);
    }
    while (!ready.empty()) {
        std::string_view const id = ready.front();
        ready.pop_front();
        auto const self = items.find(id);
        std::string_view const parent = self->second.get("parentId").text();
        auto const parentPending = pending.find(parent);
        if (parent.empty() || parentPending == pending.end())
            continue;
        std::int64_t const childTime = result.find(id)->second;
        auto& parentTime = result.find(parent)->second;
        parentTime = std::max(parentTime, childTime);
        if (--parentPending->second == 0)
            ready.push_back(parent);
    }
    for (auto const& [id, left] : pending) {
        if (left == 0)
            continue;
        // On a loop: the latest own time of everything reachable downward.
        std::int64_t latest = 0;
        std::unordered_set<std::string_view> seen { id };
        std::deque<std::string_view> queue { id };
        while (!queue.empty()) {
            std::string_view const current = queue.front();
            queue.pop_front();
            latest = std::max(latest, int64Val(items.find(current)->second.get("updatedAtMillis")));
            auto const found = children.find(current);
            if (found == children.end())
                continue;
            for (std::string_view const child : found->second) {
                if (seen.insert(child).second)
                    queue.push_back(child);
            }
        }
        auto& time = result.find(id)->second;
        time = std::max(time, latest);
    }
    return result;
}

void sortInventoryObjectsWithEffective(std::vector<json::Value>& list, data::RecordMap const& items,
    EffectiveTimes const* effective, ListOptions const& options)
{
    std::string_view const mode = detail::resolveMode(options.sortMode);
    bool const ascending = mode == "updated" ? false : options.ascending;
    EffectiveTimes computed;
    if (mode == "updated" && effective == nullptr) {
        computed = effectiveUpdatedAtByItem(items);
        effective = &computed;
    }
    std::vector<std::string> lowerNames;
    lowerNames.reserve(list.size());
    for (json::Value const& item : list)
        lowerNames.push_back(text::toLower(stringVal(item.get("name"))));
    std::vector<detail::SortKey> keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        json::Value const& item = list[i];
        keys[i].favorite = boolVal(item.get("favorite"));
        keys[i].lowerName = lowerNames[i];
        keys[i].id = item.get("id").text();
        if (mode == "created") {
            keys[i].key = int64Val(item.get("createdAtMillis"));
        } else if (mode == "updated") {
            auto const found = effective->find(keys[i].id);
            keys[i].key = found == effective->end() ? 0 : found->second;
        }
    }
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    detail::sortKeys(order, keys, mode, ascending, options.favoritesFirst);
    std::vector<json::Value> sorted;
    sorted.reserve(list.size());
    for (std::size_t const index : order)
        sorted.push_back(list[index]);
    list = std::move(sorted);
}

} // namespace trovefold::inventory
