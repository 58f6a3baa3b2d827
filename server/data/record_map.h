// record_map.h: the records of one collection sorted by key; a copy shares everything and costs O(n / 64).
//
// The store copies the whole state for every change. With a node-per-record tree that copy allocates every node
// again (hundreds of thousands at 100,000 items), so this map keeps its records in shared leaves of a few dozen
// entries each: copying the map copies the short list of leaves, and the first change to a leaf or record that a
// copy still shares replaces just that leaf and that record. The interface is the subset of std::map the program
// uses; like std::map, references to records stay valid while other keys come and go (each record has its own
// node), but iterators do not survive an insertion or erasure. As with json::Value, a reference taken before the
// map was copied reaches a record both copies share: take references after copying, never across a copy.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/json.h"

namespace trovefold::data {

class RecordMap {
public:
    using key_type = std::string;
    using mapped_type = json::Value;
    using value_type = std::pair<std::string const, json::Value>;
    using size_type = std::size_t;

private:
    using Node = std::shared_ptr<value_type>;
    using Leaf = std::vector<Node>;

    template <bool IsConst> class Iterator {
        using Map = std::conditional_t<IsConst, RecordMap const, RecordMap>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RecordMap::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<IsConst, value_type const&, value_type&>;
        using pointer = std::conditional_t<IsConst, value_type const*, value_type*>;

        Iterator() = default;
        Iterator(Map* map, std::size_t leaf, std::size_t position) : m_map(map), m_leaf(leaf), m_position(position) { }
        // A mutable iterator converts to a constant one, as std::map's does.
        template <bool OtherConst>
            requires(IsConst && !OtherConst)
        Iterator(Iterator<OtherConst> const& other) // NOLINT(google-explicit-constructor)
            : m_map(other.m_map)
            , m_leaf(other.m_leaf)
            , m_position(other.m_position)
        {
        }

        /// A mutable iterator gives its record a node of its own first, so the change reaches no other copy.
        reference operator*() const
        {
            if constexpr (IsConst)
                return *(*m_map->m_leaves[m_leaf])[m_position];
            else
                return m_map->ownEntry(m_leaf, m_position);
        }
        pointer operator->() const { return &**this; }

        Iterator& operator++()
        {
            if (++m_position == m_map->m_leaves[m_leaf]->size()) {
                ++m_leaf;
                m_position = 0;
            }
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }

        template <bool OtherConst> bool operator==(Iterator<OtherConst> const& other) const noexcept
        {
            return m_leaf == other.m_leaf && m_position == other.m_position;
        }

    private:
        template <bool> friend class Iterator;
        friend class RecordMap;

        Map* m_map = nullptr;
        std::size_t m_leaf = 0;
        std::size_t m_position = 0;
    };

public:
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    RecordMap() = default;

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    [[nodiscard]] bool empty() const noexcept { return m_size == 0; }
    void clear() noexcept
    {
        m_leaves.clear();
        m_size = 0;
    }

    [[nodiscard]] const_iterator begin() const noexcept { return { this, 0, 0 }; }
    [[nodiscard]] const_iterator end() const noexcept { return { this, m_leaves.size(), 0 }; }
    [[nodiscard]] const_iterator cbegin() const noexcept { return begin(); }
    [[nodiscard]] const_iterator cend() const noexcept { return end(); }
    [[nodiscard]] iterator begin() noexcept { return { this, 0, 0 }; }
    [[nodiscard]] iterator end() noexcept { return { this, m_leaves.size(), 0 }; }

    [[nodiscard]] const_iterator find(std::string_view key) const noexcept;
    [[nodiscard]] iterator find(std::string_view key) noexcept;
    [[nodiscard]] bool contains(std::string_view key) const noexcept { return find(key) != end(); }
    [[nodiscard]] std::size_t count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }

    /// The record under `key`; throws std::out_of_range when absent, as std::map does (tests lean on that).
    [[nodiscard]] json::Value const& at(std::string_view key) const;
    [[nodiscard]] json::Value& at(std::string_view key);
    /// The record under `key`, inserted as null when absent.
    json::Value& operator[](std::string_view key);
    std::pair<iterator, bool> emplace(std::string_view key, json::Value value);
    std::pair<iterator, bool> try_emplace(std::string_view key, json::Value value = {})
    {
        return emplace(key, std::move(value));
    }
    /// Like emplace; appending keys in ascending order (as a file is read) costs no search.
    iterator emplace_hint(const_iterator hint, std::string_view key, json::Value value);
    std::pair<iterator, bool> insert_or_assign(std::string_view key, json::Value value);
    std::size_t erase(std::string_view key);
    /// Removes the record at `position`; returns the iterator to the record after it.
    iterator erase(const_iterator position);

    /// Removes every record for which `predicate(entry)` holds (what std::erase_if does for std::map); returns how
    /// many went.
    template <typename Predicate> std::size_t eraseIf(Predicate predicate)
    {
        std::size_t removed = 0;
        for (const_iterator it = cbegin(); it != cend();) {
            if (predicate(*it)) {
                it = erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }

    /// True when both hold the same keys with equal records (in the same order, as both are sorted).
    friend bool operator==(RecordMap const& a, RecordMap const& b) noexcept;

    /// Calls `visit(leaf, entries)` for every leaf, in key order. `leaf` owns the leaf: while anybody holds it, the
    /// next change to the leaf copies it first, so the address of a held leaf always stands for the same records
    /// (a writer can key texts made of a whole leaf on it). `entries` is the leaf's records, each a pointer to a
    /// (key, record) pair.
    template <typename Visit> void forEachLeaf(Visit visit) const
    {
        for (auto const& leaf : m_leaves)
            visit(std::shared_ptr<void const>(leaf), std::span<Node const>(*leaf));
    }

    /// Calls `visit(key, beforeRecord, afterRecord)` for every key whose entry may differ between two versions of
    /// a map, in key order; a pointer is null where the key is absent. Leaves and records the two versions still
    /// share are the same by construction and are skipped without being read, so after a change of a few records
    /// the walk costs about one step per changed leaf. Records that merely sit in different nodes (copied by a
    /// mutable access) are visited too: the caller compares their content. Stops and returns false as soon as
    /// `visit` returns false.
    template <typename Visit>
    static bool forEachDifference(RecordMap const& before, RecordMap const& after, Visit visit)
    {
        Cursor left { before };
        Cursor right { after };
        while (!left.atEnd() || !right.atEnd()) {
            if (left.atLeafStart() && right.atLeafStart() && !left.atEnd() && !right.atEnd()
                && left.leaf() == right.leaf()) {
                left.skipLeaf();
                right.skipLeaf();
                continue;
            }
            if (right.atEnd() || (!left.atEnd() && left.key() < right.key())) {
                if (!visit(left.key(), &left.node()->second, static_cast<json::Value const*>(nullptr)))
                    return false;
                left.next();
            } else if (left.atEnd() || right.key() < left.key()) {
                if (!visit(right.key(), static_cast<json::Value const*>(nullptr), &right.node()->second))
                    return false;
                right.next();
            } else {
                if (left.node() != right.node() && !visit(right.key(), &left.node()->second, &right.node()->second))
                    return false;
                left.next();
                right.next();
            }
        }
        return true;
    }

private:
    struct Place {
        std::size_t leaf;
        std::size_t position;
        bool found;
    };

    // A read position for forEachDifference: a leaf and a record in it.
    struct Cursor {
        RecordMap const& map;
        std::size_t leafIndex = 0;
        std::size_t position = 0;

        [[nodiscard]] bool atEnd() const noexcept { return leafIndex == map.m_leaves.size(); }
        [[nodiscard]] bool atLeafStart() const noexcept { return position == 0; }
        [[nodiscard]] Leaf const* leaf() const noexcept { return map.m_leaves[leafIndex].get(); }
        [[nodiscard]] Node const& node() const noexcept { return (*map.m_leaves[leafIndex])[position]; }
        [[nodiscard]] std::string_view key() const noexcept { return node()->first; }
        void skipLeaf() noexcept { ++leafIndex; }
        void next() noexcept
        {
            if (++position == map.m_leaves[leafIndex]->size()) {
                ++leafIndex;
                position = 0;
            }
        }
    };

    [[nodiscard]] Place locate(std::string_view key) const noexcept;
    Leaf& ownLeaf(std::size_t leaf);
    value_type& ownEntry(std::size_t leaf, std::size_t position);
    iterator insertAt(Place place, std::string_view key, json::Value value);

    std::vector<std::shared_ptr<Leaf>> m_leaves; // never an empty leaf; keys ascend across and within leaves
    std::size_t m_size = 0;
};

} // namespace trovefold::data
