// sync_run.h: what the phases of one synchronisation share: the working lists and the record of one run.
// Internal to the sync engine's sources.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/sync/photo_transfer.h"
#include "server/sync/snapshot.h"
#include "server/sync/sync_engine.h"

namespace trovefold::sync {

using IdSet = std::set<std::string, std::less<>>;
using Records = std::vector<json::Value>;

inline Records valuesOf(data::RecordMap const& map)
{
    Records records;
    records.reserve(map.size());
    for (auto const& [key, record] : map)
        records.push_back(record);
    return records;
}

/// The records whose `key` text is not in `ids`.
inline Records without(Records const& records, std::string_view key, IdSet const& ids)
{
    Records kept;
    kept.reserve(records.size());
    for (auto const& record : records) {
        if (!ids.contains(stringVal(record.get(key))))
            kept.push_back(record);
    }
    return kept;
}

/// The roots of branches kept on one computer: exclusions with "excluded" true.
inline IdSet excludedRootsOf(Records const& exclusions)
{
    IdSet roots;
    for (auto const& exclusion : exclusions) {
        if (boolVal(exclusion.get("excluded")))
            roots.insert(stringVal(exclusion.get("rootId")));
    }
    return roots;
}

/// The working lists of one side of the merge.
struct Lists {
    Records items;
    Records photos;
    Records exclusions;
    Records reminders;
    Records tags;
    Records itemTags;
};

inline Lists listsOf(data::State const& state)
{
    return { valuesOf(state.items), valuesOf(state.photos), valuesOf(state.exclusions), state.reminders, state.tags,
        state.itemTags };
}

inline json::Object fieldsOf(std::initializer_list<std::pair<std::string_view, json::Value>> members)
{
    json::Object fields;
    for (auto const& [key, value] : members)
        fields.set(key, value);
    return fields;
}

/// What one run carries from phase to phase.
struct SyncEngine::Run {
    std::shared_ptr<cloud::CloudTransport> transport;
    TransferHooks hooks;
    SyncSummary summary;

    // Read: the local state at the start (again after foreign branches left) and every device's snapshot.
    std::shared_ptr<data::State const> localState;
    Lists local;
    std::vector<Snapshot> downloaded;
    std::vector<cloud::RemoteFile> downloadedFiles; ///< the file each downloaded snapshot was read from
    std::vector<std::string> downloadedDigests;     ///< SHA-256 of the bytes each downloaded snapshot was read from
    std::optional<std::string> ownPublished;        ///< this device's snapshot as the cloud held it, when readable
    std::int64_t ownPublishedAt = 0;                ///< its "generatedAtMillis"
    std::vector<std::string> damagedPeers;          ///< snapshot files of other devices that could not be read
    Lists remote;                                   ///< every downloaded snapshot's lists, concatenated
    IdSet seenDevices;

    // Merged.
    data::RecordMap exclusions;
    IdSet excludedBranch;             ///< items under an excluded root, whoever keeps them
    IdSet foreignBranch;              ///< of these, the items other devices keep for themselves
    data::RecordMap provisionalItems; ///< all items merged, before excluded branches are set aside
    data::RecordMap items;
    data::RecordMap photos;
    data::RecordMap reminders;
    data::RecordMap tags;
    data::RecordMap itemTags;
    IdSet purged;
    std::int64_t ceiling = 0;                       ///< the highest revision counter seen or handed out
    Records orderedPhotos;                          ///< the merged photos in item, sort order, id order
    std::set<std::string, std::less<>> cloudHashes; ///< photo files in the cloud: listed, or uploaded by this run

    // Published.
    std::shared_ptr<data::State const> stored; ///< the store after the merge was applied
    IdSet localExcludedBranch;                 ///< what this device's snapshot leaves out
    Snapshot own;
    std::vector<Snapshot> rewritten;       ///< the downloaded snapshots as uploaded again
    std::vector<IdSet> downloadedBranches; ///< per downloaded snapshot, the items its rewrite left out
    bool peerPublishedMeanwhile = false;   ///< a snapshot changed in the cloud after this run read it
    IdSet replaced;                        ///< devices whose snapshot this run rewrote

    /// What the run could not mend and the user should know: entries of the status record's "warnings".
    std::vector<json::Value> warnings;
};

} // namespace trovefold::sync
