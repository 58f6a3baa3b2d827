// backup_merge.cpp: how imported records join the store's: stamps of this device, tombstones for what the archive
// drops, and the nesting check of the merged tree.
#include <map>
#include <unordered_map>

#include "server/backup/backup_manager.h"
#include "server/core/values.h"
#include "server/data/records.h"

namespace trovefold::backup {

using IdSet = std::set<std::string, std::less<>>;

void fixTimes(json::Value& record, std::int64_t now)
{
    // Each time is judged by itself: created 5, updated 0 and now 100 give 5 and 100.
    for (std::string_view key : { "createdAtMillis", "updatedAtMillis" })
        if (int64Val(record.get(key)) <= 0)
            record.set(key, json::Value::integer(now));
}

std::int64_t MergeClock::next()
{
    // The last stamp goes in as the floor and the result replaces it, so all merges of one import
    // must share the same clock.
    counter = data::Store::nextRevisionLocked(state, counter);
    return counter;
}

void MergeClock::stamp(json::Value& record)
{
    record.set("revisionCounter", json::Value::integer(next()));
    record.set("revisionDeviceId", json::Value(deviceId));
}

json::Value MergeClock::tombstone(json::Value record)
{
    // Works on its own copy, so the caller has to store the result. The fields that form the merge
    // key stay, which lets the tombstone be found under the same key.
    record.set("deleted", json::Value(true));
    record.set("updatedAtMillis", json::Value::integer(now));
    stamp(record);
    return record;
}

Result<> validateBackupHierarchy(data::RecordMap const& items)
{
    // This pass has to come first: the walk below dereferences the lookup of a parent without
    // testing it.
    for (auto const& [id, item] : items) {
        std::string parent = stringVal(item.get("parentId"));
        if (!parent.empty() && !items.contains(parent))
            return fail(formatMessage(ParentMissingMessage, id));
    }
    // Items already known to reach a root; each walk stops at one, so the whole check stays linear.
    std::unordered_map<std::string, bool> reachesRoot;
    for (auto const& [id, item] : items) {
        std::vector<std::string> walk;
        IdSet visited;
        std::string current = id;
        while (!current.empty() && !reachesRoot.contains(current)) {
            // Meeting an id twice within one walk means a loop: a under b under a fails on the
            // second a, and an item that is its own parent fails at once. The id reported is where
            // the walk began, which may hang below the loop.
            if (!visited.insert(current).second)
                return fail(formatMessage(CycleMessage, id));
            walk.push_back(current);
            current = stringVal(items.find(current)->second.get("parentId"));
        }
        // Marked only after the walk has ended well, so no member of a loop is ever taken as
        // reaching a root.
        for (auto& step : walk)
            reachesRoot.emplace(std::move(step), true);
    }
    return {};
}

std::string backupRecordKey(json::Value const& record, std::string_view keyName)
{
    if (!keyName.empty())
        return stringVal(record.get(keyName));
    std::string key = stringVal(record.get("itemId"));
    // The separator keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise give the
    // same key.
    key.push_back('\0');
    key += stringVal(record.get("tagId"));
    return key;
}

// With i1 the only imported item, stored links i1/t1, i1/t2 and i2/t1 and archive links i1/t2 and
// i1/t3 give a tombstone for i1/t1, a replaced i1/t2, an untouched i2/t1 and an appended i1/t3.
void mergeBackupRevisionRecords(std::vector<json::Value>& stored, std::vector<json::Value> const& imported,
    IdSet const& importedItems, std::string_view keyName, MergeClock& clock)
{
    std::map<std::string, json::Value const*, std::less<>> incoming;
    std::vector<std::string> order;
    for (json::Value const& record : imported) {
        if (!importedItems.contains(stringVal(record.get("itemId"))))
            continue;
        std::string key = backupRecordKey(record, keyName);
        // The first record with a key wins and later ones are ignored. The separate list keeps the
        // archive's order, which the map would lose, for stamping and appending.
        if (incoming.emplace(key, &record).second)
            order.push_back(key);
    }
    std::map<std::string, std::size_t, std::less<>> positions;
    for (std::size_t index = 0; index < stored.size(); ++index) {
        json::Value& record = stored[index];
        std::string key = backupRecordKey(record, keyName);
        // Recorded for every stored record, even one that is skipped below, so an incoming record
        // with the same key replaces it instead of being added twice.
        positions.emplace(key, index);
        // Records of other items stay as they are, those with an incoming match are replaced
        // further down, and existing tombstones keep their old stamp.
        if (!importedItems.contains(stringVal(record.get("itemId"))) || incoming.contains(key)
            || boolVal(record.get("deleted")))
            continue;
        record = data::normalizeRevisionRecord(clock.tombstone(record));
    }
    for (std::string const& key : order) {
        // A copy, because the imported list is read-only. It replaces the stored record whole;
        // fields are not merged.
        json::Value record = *incoming.find(key)->second;
        fixTimes(record, clock.now);
        clock.stamp(record);
        record = data::normalizeRevisionRecord(record);
        if (auto found = positions.find(key); found != positions.end()) {
            stored[found->second] = std::move(record);
        } else {
            positions.emplace(key, stored.size());
            stored.push_back(std::move(record));
        }
    }
}

void mergeBackupTags(std::vector<json::Value>& stored, std::vector<json::Value> const& imported, MergeClock& clock)
{
    std::map<std::string, std::size_t, std::less<>> positions;
    for (std::size_t index = 0; index < stored.size(); ++index)
        positions.emplace(stringVal(stored[index].get("id")), index);
    // Copied by value so that stamping leaves the imported list alone.
    for (json::Value record : imported) {
        fixTimes(record, clock.now);
        clock.stamp(record);
        record = data::normalizeRevisionRecord(record);
        std::string id = stringVal(record.get("id"));
        if (auto found = positions.find(id); found != positions.end()) {
            stored[found->second] = std::move(record);
        } else {
            // Remembering the new position makes a repeated id overwrite the tag just appended, so
            // here the last one wins, unlike in mergeBackupRevisionRecords.
            positions.emplace(id, stored.size());
            stored.push_back(std::move(record));
        }
    }
}

} // namespace trovefold::backup
