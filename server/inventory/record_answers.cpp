// record_answers.cpp: what the views write of a record: the record with the view's own members merged in (as a
// value or straight into the answer text), the tag list, and the listing and photo orders.
#include "server/inventory/inventory_index.h"

#include <algorithm>

#include "server/core/values.h"

namespace trovefold::inventory {

json::Value withMembers(json::Value const& record, std::span<json::Member> extra, std::string_view omit)
{
    json::Object const& members = record.object();
    json::Object out;
    out.reserve(members.size() + extra.size());
    // Each set() lands at the end of the sorted members, so it neither shifts nor reallocates.
    auto next = extra.begin();
    for (json::Member const& member : members) {
        while (next != extra.end() && next->key.view() < member.key.view()) {
            out.set(next->key, std::move(next->value));
            ++next;
        }
        if (next != extra.end() && next->key.view() == member.key.view()) {
            out.set(next->key, std::move(next->value));
            ++next;
            continue;
        }
        if (omit.empty() || member.key != omit)
            out.set(member.key, member.value);
    }
    for (; next != extra.end(); ++next)
        out.set(next->key, std::move(next->value));
    return json::Value(std::move(out));
}

void appendWithMembers(
    std::string& out, json::Value const& record, std::span<json::Member const> extra, std::string_view omit)
{
    out.push_back('{');
    bool first = true;
    auto const write = [&](std::string_view key, json::Value const& value) {
        if (!first)
            out.push_back(',');
        first = false;
        json::appendString(out, key);
        out.push_back(':');
        json::appendCompact(out, value);
    };
    // Byte order, as the members are sorted; most keys differ in their first byte, which settles it without a call.
    auto const compare = [](std::string_view a, std::string_view b) {
        if (!a.empty() && !b.empty() && a.front() != b.front())
            return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front()) ? -1 : 1;
        return a.compare(b);
    };
    auto next = extra.begin();
    for (json::Member const& member : record.object()) {
        std::string_view const key = member.key.view();
        int order = 1;
        while (next != extra.end() && (order = compare(next->key.view(), key)) < 0) {
            write(next->key, next->value);
            ++next;
        }
        if (next != extra.end() && order == 0) {
            write(next->key, next->value);
            ++next;
            continue;
        }
        if (omit.empty() || key != omit)
            write(key, member.value);
    }
    for (; next != extra.end(); ++next)
        write(next->key, next->value);
    out.push_back('}');
}

void prefetchEntry(StateIndex const& index, Slot slot, int stage)
{
    constexpr std::size_t Line = 64;
    auto const fetch = [](void const* at) { __builtin_prefetch(at); };
    AttachedRecords const* attached = nullptr;
    switch (stage) {
    case 0:
        fetch(&index.facts[slot]);
        fetch(reinterpret_cast<char const*>(&index.facts[slot]) + Line);
        fetch(&index.attached[slot]);
        fetch(&index.flags[slot]);
        fetch(&index.liveChildren[slot]);
        fetch(&index.liveDescendants[slot]);
        return;
    case 1:
        fetch(&index.facts[slot].record.object());
        attached = index.attached[slot].get();
        if (attached != nullptr) {
            fetch(attached);
            fetch(reinterpret_cast<char const*>(attached) + Line);
        }
        return;
    case 2: {
        json::Object const& members = index.facts[slot].record.object();
        if (!members.empty()) {
            auto const* const first = reinterpret_cast<char const*>(&*members.begin());
            auto const bytes = members.size() * sizeof(json::Member);
            for (std::size_t at = 0; at < bytes; at += Line)
                fetch(first + at);
        }
        attached = index.attached[slot].get();
        if (attached != nullptr) {
            fetch(static_cast<void const*>(attached->photos.data()));
            fetch(static_cast<void const*>(attached->tags.data()));
        }
        return;
    }
    default:
        for (json::Member const& member : index.facts[slot].record.object()) {
            if (char const* text = member.value.text().data())
                fetch(text);
        }
        attached = index.attached[slot].get();
        if (attached != nullptr) {
            for (PhotoFacts const* photo : attached->photos)
                fetch(photo);
            for (json::Value const* tag : attached->tags)
                fetch(tag);
        }
        return;
    }
}

json::Value tagList(std::vector<json::Value const*> const& tags)
{
    json::Array list;
    list.reserve(tags.size());
    for (json::Value const* tag : tags)
        list.push_back(*tag);
    return json::Value(std::move(list));
}

void sortSlots(std::vector<Slot>& slots, StateIndex const& index, ListOptions const& options)
{
    std::string_view const mode = detail::resolveMode(options.sortMode);
    bool const ascending = mode == "updated" ? false : options.ascending;
    std::vector<detail::SortKey> keys(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot const slot = slots[i];
        ItemFacts const& facts = index.facts[slot];
        keys[i].favorite = index.has(slot, node::Favorite);
        keys[i].lowerName = facts.lowerName;
        keys[i].id = index.ids[slot];
        if (mode == "created")
            keys[i].key = facts.createdAt;
        else if (mode == "updated")
            keys[i].key = index.effectiveUpdated[slot];
    }
    std::vector<std::size_t> order(slots.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    detail::sortKeys(order, keys, mode, ascending, options.favoritesFirst);
    std::vector<Slot> sorted;
    sorted.reserve(slots.size());
    for (std::size_t const i : order)
        sorted.push_back(slots[i]);
    slots = std::move(sorted);
}

} // namespace trovefold::inventory
