// record_map.cpp: leaf search, copy on first change, splits and removals.
#include "server/data/record_map.h"

#include <algorithm>
#include <stdexcept>

namespace trovefold::data {

namespace {

// A leaf splits in two above LeafMax records; appending in order fills leaves to LeafFill, leaving room for
// inserts. Small enough that copying a leaf is cheap, large enough that the list of leaves stays short.
constexpr std::size_t LeafMax = 128;
constexpr std::size_t LeafFill = 64;

} // namespace

RecordMap::Place RecordMap::locate(std::string_view key) const noexcept
{
    // The first leaf whose last key is not below `key`; past the end the key belongs after everything.
    auto const leaf = std::partition_point(m_leaves.begin(), m_leaves.end(),
        [key](std::shared_ptr<Leaf> const& candidate) { return std::string_view(candidate->back()->first) < key; });
    if (leaf == m_leaves.end()) {
        if (m_leaves.empty())
            return { 0, 0, false };
        return { m_leaves.size() - 1, m_leaves.back()->size(), false };
    }
    auto const position = std::partition_point(
        (*leaf)->begin(), (*leaf)->end(), [key](Node const& node) { return std::string_view(node->first) < key; });
    return { static_cast<std::size_t>(leaf - m_leaves.begin()), static_cast<std::size_t>(position - (*leaf)->begin()),
        position != (*leaf)->end() && (*position)->first == key };
}

RecordMap::Leaf& RecordMap::ownLeaf(std::size_t leaf)
{
    // use_count() == 1 means no other map holds this leaf, and no other thread can be copying it from this map
    // while we hold it mutably.
    if (m_leaves[leaf].use_count() > 1)
        m_leaves[leaf] = std::make_shared<Leaf>(*m_leaves[leaf]);
    return *m_leaves[leaf];
}

RecordMap::value_type& RecordMap::ownEntry(std::size_t leaf, std::size_t position)
{
    Node& node = ownLeaf(leaf)[position];
    if (node.use_count() > 1)
        node = std::make_shared<value_type>(*node); // the record's value is itself shared until changed
    return *node;
}

RecordMap::const_iterator RecordMap::find(std::string_view key) const noexcept
{
    Place const place = locate(key);
    return place.found ? const_iterator(this, place.leaf, place.position) : end();
}

RecordMap::iterator RecordMap::find(std::string_view key) noexcept
{
    Place const place = locate(key);
    return place.found ? iterator(this, place.leaf, place.position) : end();
}

RecordMap::iterator RecordMap::insertAt(Place place, std::string_view key, json::Value value)
{
    auto node = std::make_shared<value_type>(std::string(key), std::move(value));
    ++m_size;
    if (m_leaves.empty()) {
        m_leaves.push_back(std::make_shared<Leaf>(Leaf { std::move(node) }));
        return { this, 0, 0 };
    }
    Leaf& leaf = ownLeaf(place.leaf);
    leaf.insert(leaf.begin() + static_cast<std::ptrdiff_t>(place.position), std::move(node));
    if (leaf.size() <= LeafMax)
        return { this, place.leaf, place.position };
    std::size_t const half = leaf.size() / 2;
    auto upper = std::make_shared<Leaf>(
        std::make_move_iterator(leaf.begin() + static_cast<std::ptrdiff_t>(half)), std::make_move_iterator(leaf.end()));
    leaf.resize(half);
    m_leaves.insert(m_leaves.begin() + static_cast<std::ptrdiff_t>(place.leaf) + 1, std::move(upper));
    if (place.position < half)
        return { this, place.leaf, place.position };
    return { this, place.leaf + 1, place.position - half };
}

json::Value const& RecordMap::at(std::string_view key) const
{
    auto const found = find(key);
    if (found == end())
        throw std::out_of_range("RecordMap::at: no record under the key");
    return found->second;
}

json::Value& RecordMap::at(std::string_view key)
{
    auto const found = find(key);
    if (found == end())
        throw std::out_of_range("RecordMap::at: no record under the key");
    return found->second;
}

json::Value& RecordMap::operator[](std::string_view key)
{
    Place const place = locate(key);
    if (place.found)
        return ownEntry(place.leaf, place.position).second;
    return insertAt(place, key, json::Value())->second;
}

std::pair<RecordMap::iterator, bool> RecordMap::emplace(std::string_view key, json::Value value)
{
    Place const place = locate(key);
    if (place.found)
        return { iterator(this, place.leaf, place.position), false };
    return { insertAt(place, key, std::move(value)), true };
}

RecordMap::iterator RecordMap::emplace_hint(const_iterator, std::string_view key, json::Value value)
{
    if (!m_leaves.empty() && std::string_view(m_leaves.back()->back()->first) < key) {
        if (m_leaves.back()->size() >= LeafFill)
            m_leaves.push_back(std::make_shared<Leaf>());
        Leaf& last = ownLeaf(m_leaves.size() - 1);
        last.reserve(LeafFill);
        last.push_back(std::make_shared<value_type>(std::string(key), std::move(value)));
        ++m_size;
        return { this, m_leaves.size() - 1, last.size() - 1 };
    }
    return emplace(key, std::move(value)).first;
}

std::pair<RecordMap::iterator, bool> RecordMap::insert_or_assign(std::string_view key, json::Value value)
{
    Place const place = locate(key);
    if (place.found) {
        ownEntry(place.leaf, place.position).second = std::move(value);
        return { iterator(this, place.leaf, place.position), false };
    }
    return { insertAt(place, key, std::move(value)), true };
}

std::size_t RecordMap::erase(std::string_view key)
{
    Place const place = locate(key);
    if (!place.found)
        return 0;
    erase(const_iterator(this, place.leaf, place.position));
    return 1;
}

RecordMap::iterator RecordMap::erase(const_iterator position)
{
    Leaf& leaf = ownLeaf(position.m_leaf);
    leaf.erase(leaf.begin() + static_cast<std::ptrdiff_t>(position.m_position));
    --m_size;
    if (leaf.empty()) {
        m_leaves.erase(m_leaves.begin() + static_cast<std::ptrdiff_t>(position.m_leaf));
        return { this, position.m_leaf, 0 };
    }
    if (position.m_position == leaf.size())
        return { this, position.m_leaf + 1, 0 };
    return { this, position.m_leaf, position.m_position };
}

bool operator==(RecordMap const& a, RecordMap const& b) noexcept
{
    if (a.size() != b.size())
        return false;
    return std::equal(a.begin(), a.end(), b.begin(),
        [](auto const& left, auto const& right) { return left.first == right.first && left.second == right.second; });
}

} // namespace trovefold::data
