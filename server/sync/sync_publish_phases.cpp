// sync_publish_phases.cpp: the publishing end of a synchronisation run: photo files up (and checked in the cloud),
// this device's snapshot and the rewrites that take local-only branches out of the others', and the removal of photo
// files nothing uses any more.
#include "server/sync/sync_engine.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/sync/photo_transfer.h"
#include "server/sync/snapshot.h"
#include "server/sync/sync_log.h"
#include "server/sync/sync_run.h"

namespace trovefold::sync {

Result<> SyncEngine::uploadMissingPhotos(Run& run)
{
    TF_TRY(checkCancellation());
    setProgress(true, 68, "saving");
    logStage("upload_images");
    cloud::CloudTransport& cloud = *run.transport;
    cloud::RemoteImages const listed = TF_TRY(cloud.listImages());
    for (auto const& [hash, size] : listed)
        run.cloudHashes.insert(hash);
    TF_TRY(checkCancellation());

    std::vector<PhotoUploadJob> jobs;
    std::set<std::string, std::less<>> taken;
    for (auto const& photo : run.orderedPhotos) {
        std::string hash = stringVal(photo.get("imageHash"));
        // Photos of branches kept on this computer never go to the cloud.
        if (boolVal(photo.get("deleted")) || hash.empty() || taken.contains(hash)
            || run.excludedBranch.contains(stringVal(photo.get("itemId"))))
            continue;
        std::string const id = stringVal(photo.get("id"));
        if (auto const remote = listed.find(hash); remote != listed.end()) {
            // A file of the wrong size in the cloud (cut short, or acknowledged and never stored) is replaced by
            // a device that has the right one; otherwise nobody could ever repair it.
            std::error_code error;
            auto const localSize = std::filesystem::file_size(m_store.imagePath(id), error);
            if (!remote->second || error || static_cast<std::int64_t>(localSize) == *remote->second
                || !localImageMatches(id, hash))
                continue;
            m_logger->log("photo_file_mismatch",
                fieldsOf({ { "hash", hash }, { "remoteBytes", json::Value::integer(*remote->second) },
                    { "localBytes", json::Value::integer(static_cast<std::int64_t>(localSize)) } }));
        }
        // A hash is taken only with a job: a first photo whose file is missing or damaged must not keep a later,
        // healthy photo of the same content from being uploaded.
        auto bytes = m_store.readImage(id);
        if (bytes && sha256Hex(*bytes) == hash) {
            taken.insert(hash);
            jobs.push_back({ std::move(hash), std::move(*bytes) });
        }
    }
    if (jobs.empty())
        return {};
    auto const total = std::ssize(jobs);
    setProgress(true, 70, "uploading_photos", 0, total);
    TransferOutcome const outcome = uploadPhotos(cloud, jobs, run.hooks);
    run.summary.uploadedImages = outcome.count;
    TF_TRY(outcome.status);
    TF_TRY(checkCancellation());
    TF_TRY(verifyUploadedPhotos(run, jobs));
    setProgress(true, 85, "uploading_photos", total, total);
    return {};
}

Result<> SyncEngine::verifyUploadedPhotos(Run& run, std::vector<PhotoUploadJob> const& jobs)
{
    // A server on a full disk or with a read-only folder may acknowledge a write it never did. One listing shows
    // what it holds; the snapshot must not name a file that is not whole in the cloud.
    cloud::RemoteImages const stored = TF_TRY(run.transport->listImages());
    // Only a listing that tells sizes can be checked; without sizes, a listing may also lag behind the uploads.
    bool const checkable = std::ranges::any_of(stored, [](auto const& entry) { return entry.second.has_value(); });
    for (auto const& job : jobs) {
        auto const found = stored.find(job.hash);
        bool const whole = found == stored.end()
            ? !checkable
            : !found->second || *found->second == static_cast<std::int64_t>(job.payload.size());
        if (!whole) {
            m_logger->log("photo_upload_not_stored",
                fieldsOf({ { "hash", job.hash }, { "bytes", json::Value::integer(std::ssize(job.payload)) },
                    { "storedBytes",
                        found == stored.end() || !found->second ? json::Value()
                                                                : json::Value::integer(*found->second) } }));
            return fail(PhotoNotStoredMessage);
        }
        run.cloudHashes.insert(job.hash);
    }
    return {};
}

Result<> SyncEngine::publishSnapshots(Run& run)
{
    // This device's own snapshot leaves out the branches it keeps for itself.
    run.stored = m_store.snapshot();
    data::State const& stored = *run.stored;
    Records const storedItems = valuesOf(stored.items);
    Records const storedExclusions = valuesOf(stored.exclusions);
    IdSet const localExcludedRoots = excludedRootsOf(storedExclusions);
    run.localExcludedBranch = data::collectBranchIds(localExcludedRoots, storedItems);
    IdSet const& ownBranch = run.localExcludedBranch;
    // The store may have gained photos since the upload walk; one whose file is not in the cloud yet waits for the
    // next run, so that no device ever reads a photo it cannot fetch.
    Records photos;
    for (auto const& [id, photo] : stored.photos) {
        std::string const hash = stringVal(photo.get("imageHash"));
        if (boolVal(photo.get("deleted")) || hash.empty() || run.cloudHashes.contains(hash))
            photos.push_back(photo);
    }
    run.own = makeSnapshot(m_deviceId, without(storedItems, "id", ownBranch), without(photos, "itemId", ownBranch),
        without(stored.reminders, "itemId", ownBranch), storedExclusions, stored.tags,
        without(stored.itemTags, "itemId", ownBranch));

    logStage("upload_snapshots", fieldsOf({ { "remoteSnapshots", json::Value::integer(std::ssize(run.downloaded)) } }));
    std::int64_t const snapshotTotal = std::ssize(run.downloaded) + 1;
    setProgress(true, 87, "uploading_snapshots", 0, snapshotTotal);

    // Another device's snapshot is rewritten only to take out a branch kept on one computer, never to publish its
    // records again, and only while it is still the version this run read: bytes written over a newer version
    // would undo what its owner published.
    cloud::CloudTransport& cloud = *run.transport;
    run.rewritten.reserve(run.downloaded.size());
    for (std::size_t k = 0; k < run.downloaded.size(); ++k) {
        TF_TRY(checkCancellation());
        Snapshot const& original = run.downloaded[k];
        IdSet branch = data::collectBranchIds(localExcludedRoots, original.items);
        if (original.deviceId == m_deviceId || branch.empty()) {
            // This device's own is published from the store below; its branch still names the photo files that
            // leaving the cloud may free.
            run.rewritten.push_back(original.deviceId == m_deviceId ? run.own : original);
            run.downloadedBranches.push_back(original.deviceId == m_deviceId ? std::move(branch) : IdSet {});
            continue;
        }
        Snapshot document = makeSnapshot(original.deviceId, without(original.items, "id", branch),
            without(original.photos, "itemId", branch), without(original.reminders, "itemId", branch), storedExclusions,
            original.tags, without(original.itemTags, "itemId", branch));
        bool const replaced = TF_TRY(cloud.replaceSnapshot(
            document.deviceId, encodeSnapshot(document), run.downloadedFiles[k], run.downloadedDigests[k]));
        if (!replaced) {
            m_logger->log("snapshot_rewrite_skipped",
                fieldsOf({ { "file", run.downloadedFiles[k].name }, { "reason", "published_meanwhile" } }));
            run.peerPublishedMeanwhile = true;
            run.rewritten.push_back(original);
            run.downloadedBranches.emplace_back();
            continue;
        }
        run.replaced.insert(document.deviceId);
        run.rewritten.push_back(std::move(document));
        run.downloadedBranches.push_back(std::move(branch));
        setProgress(true, 87 + static_cast<int>((static_cast<std::int64_t>(k) * 10 + 10) / snapshotTotal),
            "uploading_snapshots", static_cast<std::int64_t>(k + 1), snapshotTotal);
    }

    TF_TRY(checkCancellation());
    // A run with nothing to do writes nothing: the own snapshot goes up only when its records differ from what
    // the cloud holds (the time of writing alone does not count).
    bool unchanged = false;
    if (run.ownPublished) {
        Snapshot probe = run.own;
        probe.generatedAtMillis = run.ownPublishedAt;
        unchanged = encodeSnapshot(probe) == *run.ownPublished;
    }
    if (!unchanged)
        TF_TRY(cloud.uploadSnapshot(m_deviceId, encodeSnapshot(run.own)));
    setProgress(true, 97, "uploading_snapshots", snapshotTotal, snapshotTotal);
    return {};
}

Result<> SyncEngine::removeUnusedPhotos(Run& run)
{
    // Candidates: photo files the removed branches used.
    std::set<std::string, std::less<>> candidates;
    auto addHash = [](std::set<std::string, std::less<>>& to, json::Value const& record) {
        std::string hash = stringVal(record.get("imageHash"));
        if (!hash.empty())
            to.insert(std::move(hash));
    };
    for (std::size_t k = 0; k < run.downloaded.size(); ++k) {
        for (auto const& photo : run.downloaded[k].photos) {
            if (run.downloadedBranches[k].contains(stringVal(photo.get("itemId"))))
                addHash(candidates, photo);
        }
        for (auto const& item : run.downloaded[k].items) {
            if (run.downloadedBranches[k].contains(stringVal(item.get("id"))))
                addHash(candidates, item);
        }
    }
    // Kept: every file a live record of a published snapshot still names, and every file of this device's own
    // branches that is not safely here (the cloud copy is the only one).
    std::set<std::string, std::less<>> referenced;
    for (auto const& [id, photo] : run.stored->photos) {
        if (!run.localExcludedBranch.contains(stringVal(photo.get("itemId"))))
            continue;
        addHash(candidates, photo);
        std::string const hash = stringVal(photo.get("imageHash"));
        if (!hash.empty() && !boolVal(photo.get("deleted")) && !localImageMatches(id, hash))
            referenced.insert(hash);
    }
    auto addReferenced = [&](Snapshot const& document) {
        for (auto const& photo : document.photos) {
            if (!boolVal(photo.get("deleted")))
                addHash(referenced, photo);
        }
        for (auto const& item : document.items) {
            if (!boolVal(item.get("deleted")))
                addHash(referenced, item);
        }
    };
    for (auto const& document : run.rewritten)
        addReferenced(document);
    addReferenced(run.own);

    logStage("cleanup_images");
    setProgress(true, 98, "cleanup");
    // A snapshot published meanwhile, or one that could not be read, may name any of them; a later run cleans up.
    if (run.peerPublishedMeanwhile || !run.damagedPeers.empty())
        return {};
    std::erase_if(candidates, [&](std::string const& hash) { return referenced.contains(hash); });
    if (candidates.empty() || TF_TRY(snapshotsChangedSinceRead(run)))
        return {};
    for (auto const& hash : candidates) {
        TF_TRY(checkCancellation());
        static_cast<void>(run.transport->deleteImage(hash)); // a file left behind costs space, never data
    }
    return {};
}

Result<bool> SyncEngine::snapshotsChangedSinceRead(Run& run)
{
    // Only asked before deleting: a run that deletes nothing needs no second listing. The files this run wrote
    // itself (its own, and those it took a branch out of) have changed by its own hand.
    std::vector<cloud::RemoteFile> const now = TF_TRY(run.transport->listSnapshots());
    std::string const ownName = text::toLower(cloud::snapshotFileName(m_deviceId));
    for (auto const& file : now) {
        if (text::toLower(file.name) == ownName)
            continue;
        auto const read = std::ranges::find(run.downloadedFiles, file.url, &cloud::RemoteFile::url);
        if (read == run.downloadedFiles.end()) {
            if (std::ranges::find(run.damagedPeers, file.name) == run.damagedPeers.end())
                return true; // a device that published for the first time meanwhile
            continue;
        }
        auto const k = static_cast<std::size_t>(read - run.downloadedFiles.begin());
        if (!run.replaced.contains(run.downloaded[k].deviceId) && (read->etag != file.etag || read->size != file.size))
            return true;
    }
    return false;
}

} // namespace trovefold::sync
