// merge.cpp: winner rules and the merge of record versions.
#include "server/sync/merge.h"

#include <cstdint>

#include "server/core/values.h"

namespace trovefold::sync {

namespace {

template <typename T> int compareValues(T const& a, T const& b)
{
    if (a > b)
        return 1;
    if (a < b)
        return -1;
    return 0;
}

/// `stringVal` of a field without copying when it is a string or a number (by far the common cases); `storage`
/// holds the text of the rare other kinds.
std::string_view textOf(json::Value const& value, std::string& storage)
{
    if (value.isString() || value.isNumber())
        return value.text();
    storage = stringVal(value);
    return storage;
}

/// The field is read as text and compared byte-wise (std::string_view compares as unsigned char, i.e. by byte).
int compareText(json::Value const& a, json::Value const& b, std::string_view key)
{
    std::string leftStorage;
    std::string rightStorage;
    return compareValues(textOf(a.get(key), leftStorage), textOf(b.get(key), rightStorage));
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
    // Equal values always encode to equal text. Identical copies of a record arrive in every snapshot of every
    // device, so this cheap structural test spares encoding both sides in the common case.
    if (a == b)
        return 0;
    return compareValues(json::toCompact(a), json::toCompact(b));
}

/// Keeps `record` under `identity` unless the version already kept wins or ties.
void offer(data::RecordMap& merged, std::string_view identity, json::Value const& record, WinnerRule rule)
{
    if (identity.empty())
        return;
    // Look up before inserting: most identities are already present, and a lookup by view allocates nothing.
    if (auto const kept = merged.find(identity); kept != merged.end()) {
        if (rule(record, kept->second) > 0)
            kept->second = record;
        return;
    }
    merged.emplace(std::string(identity), record);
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
    std::string storageA;
    std::string storageB;
    std::string_view const hashA = textOf(a.get("imageHash"), storageA);
    std::string_view const hashB = textOf(b.get("imageHash"), storageB);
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

data::RecordMap mergeById(std::span<json::Value const> records, std::string_view key, WinnerRule rule)
{
    data::RecordMap merged;
    std::string storage;
    for (auto const& record : records)
        offer(merged, textOf(record.get(key), storage), record, rule);
    return merged;
}

data::RecordMap mergeByKey(std::span<json::Value const> records,
    std::function<std::string(json::Value const&)> const& identity, WinnerRule rule)
{
    data::RecordMap merged;
    for (auto const& record : records)
        offer(merged, identity(record), record, rule);
    return merged;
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
