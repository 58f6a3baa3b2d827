// tags.cpp: creating, renaming and deleting tags, and assigning them to items.
#include "server/inventory/tags.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>

#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/inventory/inventory.h"
#include "server/inventory/inventory_index.h"
#include "server/inventory/new_records.h"
#include "server/inventory/stamping.h"

namespace trovefold::inventory {

namespace {

using data::State;

bool sameName(json::Value const& tag, std::string_view normalised)
{
    return tag.get("normalizedName").text() == normalised || normalizeTagName(stringVal(tag.get("name"))) == normalised;
}

// The winner rule of synchronisation for revisioned records: 1 when `a` wins, -1 when `b` does.
int compareRevisionRecord(json::Value const& a, json::Value const& b)
{
    auto const order = [](auto const& x, auto const& y) { return x > y ? 1 : (x < y ? -1 : 0); };
    if (int c = order(int64Val(a.get("revisionCounter")), int64Val(b.get("revisionCounter"))))
        return c;
    if (int c = order(stringVal(a.get("revisionDeviceId")), stringVal(b.get("revisionDeviceId"))))
        return c;
    if (int c = order(int64Val(a.get("updatedAtMillis")), int64Val(b.get("updatedAtMillis"))))
        return c;
    bool const da = boolVal(a.get("deleted"));
    bool const db = boolVal(b.get("deleted"));
    if (da != db)
        return da ? 1 : -1;
    return order(data::jsonKey(a), data::jsonKey(b));
}

bool tagLess(json::Value const& a, json::Value const& b)
{
    std::string const left = text::toLower(stringVal(a.get("name")));
    std::string const right = text::toLower(stringVal(b.get("name")));
    if (left != right)
        return left < right;
    return a.get("id").text() < b.get("id").text();
}

bool idInUse(State const& state, std::string_view id)
{
    return std::any_of(
        state.tags.begin(), state.tags.end(), [&](json::Value const& tag) { return tag.get("id").text() == id; });
}

} // namespace

std::string normalizeTagName(std::string_view name) { return text::toLower(text::trim(name)); }

Result<> validateTagName(std::string_view name)
{
    std::string_view const trimmed = text::trim(name);
    if (trimmed.empty())
        return fail(EmptyTagNameMessage);
    if (text::utf16Length(trimmed) > 40)
        return fail(TagNameTooLongMessage);
    if (trimmed.find('|') != std::string_view::npos)
        return fail(TagNamePipeMessage);
    return {};
}

std::string namedTagId(std::string_view normalisedName)
{
    std::string digest = md5Digest("trovefold-tag:" + std::string(normalisedName));
    digest[6] = static_cast<char>((digest[6] & 0x0F) | 0x30);
    digest[8] = static_cast<char>((digest[8] & 0x3F) | 0x80);
    std::string const hex = hexLower(std::as_bytes(std::span(digest.data(), digest.size())));
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20, 12);
}

json::Array activeTagsForItem(std::string_view itemId, State const& state)
{
    std::set<std::string_view> ids;
    for (json::Value const& link : state.itemTags) {
        if (!boolVal(link.get("deleted")) && link.get("itemId").text() == itemId)
            ids.insert(link.get("tagId").text());
    }
    // One entry per id: the last live record, the one a rename acts on.
    std::map<std::string_view, json::Value const*> byId;
    for (json::Value const& tag : state.tags) {
        std::string_view const id = tag.get("id").text();
        if (!boolVal(tag.get("deleted")) && ids.contains(id))
            byId[id] = &tag;
    }
    json::Array out;
    for (auto const& [id, tag] : byId)
        out.push_back(*tag);
    std::sort(out.begin(), out.end(), tagLess);
    return out;
}

EnsuredTag ensureTagLocked(
    State& state, std::string_view name, std::int64_t colour, std::int64_t now, std::string_view deviceId)
{
    std::string const normalised = normalizeTagName(name);
    std::optional<std::size_t> revived;
    for (std::size_t i = 0; i < state.tags.size(); ++i) {
        json::Value const& tag = state.tags[i];
        if (!sameName(tag, normalised))
            continue;
        if (!boolVal(tag.get("deleted")))
            return { tag, false };
        if (!revived || compareRevisionRecord(tag, state.tags[*revived]) > 0)
            revived = i;
    }
    json::Value tag = json::Value::newObject();
    tag.set("name", json::Value(text::trim(name)));
    tag.set("normalizedName", json::Value(normalised));
    tag.set("colorArgb", json::Value::integer(colour));
    tag.set("deleted", false);
    std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
    if (revived) {
        json::Value const& old = state.tags[*revived];
        tag.set("id", old.get("id"));
        tag.set("createdAtMillis", old.get("createdAtMillis"));
        state.tags[*revived] = stampedRecord(std::move(tag), now, stamp, deviceId);
        return { state.tags[*revived], true };
    }
    // The name-derived id may already belong to a tag that was renamed since. Two records must never share
    // an id (renames, deletions and links would hit both), so the next derived id is taken; "|" cannot occur
    // in a tag name, so these ids never collide with a real name's.
    std::string id = namedTagId(normalised);
    for (int attempt = 2; idInUse(state, id); ++attempt)
        id = namedTagId(normalised + "|" + std::to_string(attempt));
    tag.set("id", json::Value(id));
    tag.set("createdAtMillis", json::Value::integer(now));
    state.tags.push_back(stampedRecord(std::move(tag), now, stamp, deviceId));
    return { state.tags.back(), true };
}

json::Value newTagLink(
    std::string_view itemId, std::string_view tagId, std::int64_t now, std::int64_t stamp, std::string_view deviceId)
{
    json::Value link = json::Value::newObject();
    link.set("itemId", json::Value(itemId));
    link.set("tagId", json::Value(tagId));
    link.set("deleted", false);
    return stampedRecord(std::move(link), now, stamp, deviceId);
}

json::Array Inventory::tags() const
{
    auto const state = m_store.snapshot();
    std::map<std::string_view, std::int64_t> counts;
    for (json::Value const& link : state->itemTags) {
        if (!boolVal(link.get("deleted")))
            ++counts[link.get("tagId").text()];
    }
    json::Array out;
    for (json::Value const& tag : state->tags) {
        if (boolVal(tag.get("deleted")))
            continue;
        json::Value copy = tag;
        auto const count = counts.find(tag.get("id").text());
        copy.set("objectCount", json::Value::integer(count == counts.end() ? 0 : count->second));
        out.push_back(std::move(copy));
    }
    std::sort(out.begin(), out.end(), tagLess);
    return out;
}

Result<json::Value> Inventory::createTag(json::Value const& input)
{
    std::string const name(text::trim(stringVal(input.get("name"))));
    TF_TRY(validateTagName(name));
    std::int64_t colour = int64Val(input.get("colorArgb"));
    if (colour == 0)
        colour = DefaultTagColor;
    json::Value result;
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        result = ensureTagLocked(state, name, colour, nowMillis(), m_deviceId).tag;
        return {};
    }));
    return result;
}

Result<json::Value> Inventory::updateTag(std::string_view tagId, json::Value const& input)
{
    std::string const name(text::trim(stringVal(input.get("name"))));
    TF_TRY(validateTagName(name));
    std::string const normalised = normalizeTagName(name);
    std::int64_t const colour = int64Val(input.get("colorArgb"));
    json::Value result;
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        std::optional<std::size_t> target;
        for (std::size_t i = 0; i < state.tags.size(); ++i) {
            json::Value const& tag = state.tags[i];
            bool const sameId = tag.get("id").text() == tagId;
            if (!sameId && sameName(tag, normalised))
                return fail(TagExistsMessage);
            if (sameId && !boolVal(tag.get("deleted")))
                target = i;
        }
        if (!target)
            return fail(TagNotFoundMessage);
        json::Value tag = state.tags[*target];
        tag.set("name", json::Value(name));
        tag.set("normalizedName", json::Value(normalised));
        if (colour != 0)
            tag.set("colorArgb", json::Value::integer(colour));
        std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
        result = stampedRecord(std::move(tag), nowMillis(), stamp, m_deviceId);
        state.tags[*target] = result;
        return {};
    }));
    return result;
}

Result<> Inventory::deleteTag(std::string_view tagId)
{
    return m_store.update([&](State& state) -> Result<> {
        std::int64_t const now = nowMillis();
        std::int64_t stamp = 0;
        // Every live record of the id goes: a second record left live would bring the deleted tag back.
        for (json::Value& tag : state.tags) {
            if (tag.get("id").text() != tagId || boolVal(tag.get("deleted")))
                continue;
            json::Value changed = tag;
            changed.set("deleted", true);
            stamp = data::Store::nextRevisionLocked(state, stamp);
            tag = stampedRecord(std::move(changed), now, stamp, m_deviceId);
        }
        if (stamp == 0)
            return fail(TagNotFoundMessage);
        for (json::Value& link : state.itemTags) {
            if (link.get("tagId").text() != tagId || boolVal(link.get("deleted")))
                continue;
            json::Value changed = link;
            changed.set("deleted", true);
            stamp = data::Store::nextRevisionLocked(state, stamp);
            link = stampedRecord(std::move(changed), now, stamp, m_deviceId);
        }
        return {};
    });
}

Result<json::Array> Inventory::setItemTags(std::string_view itemId, std::vector<std::string> const& tagIds)
{
    std::set<std::string, std::less<>> wanted;
    for (std::string const& raw : tagIds) {
        std::string_view const id = text::trim(raw);
        if (!id.empty())
            wanted.emplace(id);
    }
    if (wanted.size() > MaxTagsPerItem)
        return fail(TooManyTagsMessage);
    TF_TRY(m_store.update([&](State& state) -> Result<> {
        auto const item = state.items.find(itemId);
        if (item == state.items.end() || boolVal(item->second.get("deleted")) || boolVal(item->second.get("purged")))
            return fail(ItemNotFoundMessage);
        std::set<std::string_view> liveTagIds;
        for (json::Value const& tag : state.tags) {
            if (!boolVal(tag.get("deleted")))
                liveTagIds.insert(tag.get("id").text());
        }
        for (std::string const& id : wanted) {
            if (!liveTagIds.contains(id))
                return fail(UnknownTagMessage);
        }
        struct Noted {
            std::size_t position;
            bool live;
        };
        std::map<std::string, Noted, std::less<>> noted;
        for (std::size_t i = 0; i < state.itemTags.size(); ++i) {
            json::Value const& link = state.itemTags[i];
            if (link.get("itemId").text() == itemId)
                noted[std::string(link.get("tagId").text())] = Noted { i, !boolVal(link.get("deleted")) };
        }
        std::set<std::string, std::less<>> touched(wanted.begin(), wanted.end());
        for (auto const& [id, note] : noted)
            touched.insert(id);
        std::int64_t const now = nowMillis();
        std::int64_t stamp = 0;
        for (std::string const& tagId : touched) {
            bool const want = wanted.contains(tagId);
            auto const found = noted.find(tagId);
            if (found != noted.end() && found->second.live == want)
                continue;
            json::Value link = json::Value::newObject();
            link.set("itemId", json::Value(itemId));
            link.set("tagId", json::Value(tagId));
            link.set("deleted", !want);
            stamp = data::Store::nextRevisionLocked(state, stamp);
            json::Value stamped = stampedRecord(std::move(link), now, stamp, m_deviceId);
            if (found != noted.end())
                state.itemTags[found->second.position] = std::move(stamped);
            else
                state.itemTags.push_back(std::move(stamped));
        }
        return {};
    }));
    return activeTagsForItem(itemId, *m_store.snapshot());
}

Result<json::Array> Inventory::tagItems(std::string_view tagId) const
{
    auto const state = m_store.snapshot();
    bool const exists = std::any_of(state->tags.begin(), state->tags.end(),
        [&](json::Value const& tag) { return tag.get("id").text() == tagId && !boolVal(tag.get("deleted")); });
    if (!exists)
        return fail(TagNotFoundMessage);
    auto const index = indexFor(state);
    std::set<std::string_view> ids;
    for (json::Value const& link : state->itemTags) {
        if (link.get("tagId").text() == tagId && !boolVal(link.get("deleted"))
            && index->isLive(link.get("itemId").text()))
            ids.insert(link.get("itemId").text());
    }
    std::vector<std::string_view> ordered(ids.begin(), ids.end());
    std::sort(ordered.begin(), ordered.end(), [&](std::string_view a, std::string_view b) {
        std::string const& left = index->item(a)->lowerName;
        std::string const& right = index->item(b)->lowerName;
        if (left != right)
            return left < right;
        return a < b;
    });
    json::Array out;
    for (std::string_view const id : ordered) {
        auto detail = detailOf(state, id, ListOptions {});
        if (detail)
            out.push_back(*std::move(detail));
    }
    return out;
}

} // namespace trovefold::inventory
