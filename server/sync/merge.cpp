// merge.cpp: winner rules and the merge of record versions.
#include "server/sync/merge.h"

#include <cstdint>

#include "server/core/values.h"

namespace trovefold::sync {

namespace {

template <typename T>
int compareValues(T const& a, T const& b)
{
    if (a > b)
        return 1;
    if (a < b)
        return -1;
    return 0;
}

/// The field is read as text and compared byte-wise (std::string compares as unsigned char, i.e. by byte).
int compareText(json::Value const& a, json::Value const& b, std::string_view key)
{
    json::Value const& left = a.get(key);
    json::Value const& right = b.get(key);
    // Strings are by far the common case; compare them in place instead of copying through stringVal.
    if (left.isString() && right.isString())
        return compareValues(std::string_view(left.text()), std::string_view(right.text()));
    return compareValues(stringVal(left), stringVal(right));
}

int compareInteger(json::Value const& a, json::Value const& b, std::string_view key)
{
    return compareValues(int64Val(a.get(key)), int64Val(b.get(key)));
}

/// A set flag beats an unset one; equal flags tie.
int compareFlag(json::Value const& a, json::Value const& b, std::string_view key)
{
    return compareValues(boolVal(a.get(key)), boolVal(b.get(key)));
}

/// Counter, then device, then wall-clock time: the stamp every revisioned record carries.
int compareStamp(json::Value const& a, json::Value const& b)
{
    if (int const byCounter = compareInteger(a, b, "revisionCounter"))
        return byCounter;
    if (int const byDevice = compareText(a, b, "revisionDeviceId"))
        return byDevice;
    return compareInteger(a, b, "updatedAtMillis");
}

/// The last resort that makes every rule total: the canonical text (the compact writer is what data::jsonKey
/// produces), which is equal only for equal records.
int compareCanonical(json::Value const& a, json::Value const& b)
{
    if (a.identity() != nullptr && a.identity() == b.identity())
        return 0; // the very same container, so the same text; skips encoding both
    return compareValues(json::toCompact(a), json::toCompact(b));
}

template <typename IdentityOf>
data::RecordMap mergeWith(std::span<json::Value const> records, IdentityOf const& identityOf, WinnerRule rule)
{
    data::RecordMap merged;
    for (auto const& record : records) {
        std::string identity = identityOf(record);
        if (identity.empty())
            continue;
        auto [position, inserted] = merged.try_emplace(std::move(identity), record);
        if (!inserted && rule(record, position->second) > 0)
            position->second = record;
    }
    return merged;
}

} // namespace

int compareRevisionRecord(json::Value const& a, json::Value const& b)
{
    if (int const byStamp = compareStamp(a, b))
        return byStamp;
    if (int const byDeletion = compareFlag(a, b, "deleted"))
        return byDeletion;
    return compareCanonical(a, b);
}

int compareItems(json::Value const& a, json::Value const& b)
{
    // A purge is final: no later edit on another device may bring the item back.
    if (int const byPurge = compareFlag(a, b, "purged"))
        return byPurge;
    if (int const byStamp = compareStamp(a, b))
        return byStamp;
    std::string const hashA = stringVal(a.get("imageHash"));
    std::string const hashB = stringVal(b.get("imageHash"));
    if (hashA != hashB) {
        if (hashA.empty() || hashB.empty())
            return hashA.empty() ? -1 : 1;
        return compareValues(hashA, hashB);
    }
    return compareCanonical(a, b);
}

int comparePhotos(json::Value const& a, json::Value const& b)
{
    if (int const byStamp = compareStamp(a, b))
        return byStamp;
    return compareCanonical(a, b);
}

int compareExclusions(json::Value const& a, json::Value const& b)
{
    if (int const byStamp = compareStamp(a, b))
        return byStamp;
    if (int const byExcluded = compareFlag(a, b, "excluded"))
        return byExcluded;
    return compareText(a, b, "ownerDeviceId");
}

data::RecordMap mergeByID(std::span<json::Value const> records, std::string_view key, WinnerRule rule)
{
    return mergeWith(records, [key](json::Value const& record) { return stringVal(record.get(key)); }, rule);
}

data::RecordMap mergeByKey(std::span<json::Value const> records,
    std::function<std::string(json::Value const&)> const& identity, WinnerRule rule)
{
    return mergeWith(records, identity, rule);
}

std::string itemTagKey(json::Value const& link)
{
    std::string itemId = stringVal(link.get("itemId"));
    std::string const tagId = stringVal(link.get("tagId"));
    if (itemId.empty() || tagId.empty())
        return {};
    itemId += '\0';
    itemId += tagId;
    return itemId;
}

} // namespace trovefold::sync
