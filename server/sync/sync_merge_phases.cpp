// sync_merge_phases.cpp: the middle of a synchronisation run: branches kept on one computer, the merge of every
// record kind, photo files fetched for the merged photos, and the merge applied to the store.
#include "server/sync/sync_engine.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/sync/merge.h"
#include "server/sync/photo_transfer.h"
#include "server/sync/sync_run.h"

namespace trovefold::sync {

namespace {

Records concat(Records const& first, Records const& second)
{
    Records all;
    all.reserve(first.size() + second.size());
    all.insert(all.end(), first.begin(), first.end());
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

std::int64_t maxCounter(std::int64_t current, Records const& records)
{
    for (auto const& record : records)
        current = std::max(current, int64Val(record.get("revisionCounter")));
    return current;
}

std::int64_t maxCounter(std::int64_t current, data::RecordMap const& records)
{
    for (auto const& [key, record] : records)
        current = std::max(current, int64Val(record.get("revisionCounter")));
    return current;
}

/// A tombstone stamp above every counter seen so far.
void stampDeleted(json::Value& record, std::int64_t& ceiling, std::string const& deviceId)
{
    std::int64_t const now = nowMillis();
    ceiling = std::max(data::stampAfter(ceiling), now);
    record.set("deleted", true);
    record.set("updatedAtMillis", json::Value::integer(now));
    record.set("revisionCounter", json::Value::integer(ceiling));
    record.set("revisionDeviceId", deviceId);
}

/// Whether two versions of a record are equal (`recordsEqual`), trying the cheap tests first: both sides are usually
/// the same record read from two places, so the canonical texts are built only when the structures differ.
bool sameRecord(json::Value const& a, json::Value const& b)
{
    if (a.identity() != nullptr && a.identity() == b.identity())
        return true;
    return a == b || data::recordsEqual(a, b);
}

/// The record to store for one identity: the merge result, unless the stored record was changed by a local edit
/// after the run read the store; then the two meet under the winner rule like any other pair of versions, so an
/// edit made while a run was under way is not overwritten by the older version the run started from.
json::Value settle(
    json::Value const& merged, json::Value const* stored, json::Value const* readAtStart, WinnerRule rule)
{
    if (stored == nullptr)
        return merged;
    bool const unchanged = readAtStart != nullptr
        && (stored->identity() == readAtStart->identity() || data::recordsEqual(*stored, *readAtStart));
    if (unchanged) {
        // An unchanged record keeps the stored container, so the store's writer reuses the text it already has
        // for it instead of encoding every record again after a run that changed nothing.
        return merged == *stored ? *stored : merged;
    }
    return rule(*stored, merged) > 0 ? *stored : merged;
}

/// Replaces a record list by the merged records, keeping stored records the merge did not see (those of branches
/// kept on this computer, and records added while the run was under way) and settling concurrent edits.
Records settleList(data::RecordMap const& merged, Records const& stored, Records const& readAtStart,
    std::function<std::string(json::Value const&)> const& identity, WinnerRule rule)
{
    std::map<std::string, json::Value const*, std::less<>> startByKey;
    for (auto const& record : readAtStart)
        startByKey.emplace(identity(record), &record);
    std::map<std::string, json::Value const*, std::less<>> storedByKey;
    Records result;
    for (auto const& record : stored) {
        std::string key = identity(record);
        if (key.empty())
            continue;
        if (!merged.contains(key))
            result.push_back(record); // the merge did not produce it: keep it as it is
        storedByKey.emplace(std::move(key), &record);
    }
    for (auto const& [key, record] : merged) {
        auto const storedRecord = storedByKey.find(key);
        auto const start = startByKey.find(key);
        result.push_back(settle(record, storedRecord == storedByKey.end() ? nullptr : storedRecord->second,
            start == startByKey.end() ? nullptr : start->second, rule));
    }
    return result;
}

void settleMap(
    data::RecordMap& target, data::RecordMap const& merged, data::RecordMap const& readAtStart, WinnerRule rule)
{
    for (auto const& [key, record] : merged) {
        auto const stored = target.find(key);
        auto const start = readAtStart.find(key);
        target[key] = settle(record, stored == target.end() ? nullptr : &stored->second,
            start == readAtStart.end() ? nullptr : &start->second, rule);
    }
}

std::string idKey(json::Value const& record) { return stringVal(record.get("id")); }

} // namespace

/// How long after its last change a photo file is hashed again on every run (a generous bound on the tick of file
/// times).
constexpr std::int64_t RecentChangeNanos = 100'000'000;

bool SyncEngine::localImageMatches(std::string const& photoId, std::string const& hash)
{
    // Hashing every photo file on every run costs more than all the rest of a run that finds nothing to do. A file
    // keeps its verdict while the file system reports the same file, size and times: the store replaces a file
    // by renaming a new one over it (a new inode), and any write in place moves the change time, which no caller
    // can set back.
    std::string const path = m_store.imagePath(photoId).string();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        m_verifiedImages.erase(path);
        return false;
    }
    auto const nanos = [](timespec const& time) {
        return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
    };
    VerifiedImage seen { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size), nanos(info.st_mtim), nanos(info.st_ctim), hash };
    if (auto const known = m_verifiedImages.find(path); known != m_verifiedImages.end()) {
        VerifiedImage const& was = known->second;
        if (was.device == seen.device && was.inode == seen.inode && was.size == seen.size
            && was.modifiedNanos == seen.modifiedNanos && was.changedNanos == seen.changedNanos && was.hash == hash)
            return true;
        m_verifiedImages.erase(known);
    }
    auto const bytes = m_store.readImage(photoId);
    if (!bytes || sha256Hex(*bytes) != hash)
        return false;
    // File times advance in clock ticks, so a write within the same tick as the last one leaves them as they were.
    // A file changed that recently is therefore not remembered; it is hashed again next time.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (std::max(seen.modifiedNanos, seen.changedNanos) > nanos(now) - RecentChangeNanos)
        return true;
    // Recorded with the times read before the content: a file replaced in between looks changed next time.
    m_verifiedImages.insert_or_assign(path, std::move(seen));
    return true;
}

Result<> SyncEngine::resolveBranches(Run& run)
{
    // Exclusions: remote versions first, so they win ties.
    run.exclusions = mergeById(concat(run.remote.exclusions, run.local.exclusions), "rootId", compareExclusions);
    Records const mergedExclusions = valuesOf(run.exclusions);
    IdSet const excludedRoots = excludedRootsOf(mergedExclusions);

    run.provisionalItems = mergeById(concat(run.remote.items, run.local.items), "id", compareItems);
    Records const provisional = valuesOf(run.provisionalItems);
    run.excludedBranch = data::collectBranchIds(excludedRoots, provisional);
    IdSet ownRoots;
    for (auto const& exclusion : mergedExclusions) {
        if (boolVal(exclusion.get("excluded")) && stringVal(exclusion.get("ownerDeviceId")) == m_deviceId)
            ownRoots.insert(stringVal(exclusion.get("rootId")));
    }
    // This device's own branches are taken over the merged items: what another device added to them or changed in
    // them before it learnt of the mark is merged here like anything else (and only left out of publication).
    // Taken over the local items alone, such records would count as foreign, never be merged, and then be erased
    // from the other device's snapshot and the cloud: lost everywhere.
    IdSet const ownBranch = data::collectBranchIds(ownRoots, provisional);
    IdSet& foreignBranch = run.foreignBranch;
    std::ranges::set_difference(run.excludedBranch, ownBranch, std::inserter(foreignBranch, foreignBranch.end()));
    if (foreignBranch.empty())
        return {};

    // Branches another device keeps for itself leave this device.
    for (auto const& photo : run.local.photos) {
        if (foreignBranch.contains(stringVal(photo.get("itemId"))))
            m_store.deleteImage(stringVal(photo.get("id")));
    }
    TF_TRY(m_store.update([&foreignBranch](data::State& state) -> Result<> {
        for (auto const& id : foreignBranch)
            state.items.erase(id);
        state.photos.eraseIf(
            [&](auto const& entry) { return foreignBranch.contains(stringVal(entry.second.get("itemId"))); });
        auto inBranch
            = [&](json::Value const& record) { return foreignBranch.contains(stringVal(record.get("itemId"))); };
        std::erase_if(state.reminders, inBranch);
        std::erase_if(state.itemTags, inBranch);
        return {};
    }));
    run.localState = m_store.snapshot();
    run.local = listsOf(*run.localState);
    return {};
}

void SyncEngine::mergeItemsAndPhotos(Run& run)
{
    // Without foreign branches the item merge is the provisional one of resolveBranches() (same versions, same
    // order, and no branch left this device), which is not worth doing twice.
    IdSet const& branch = run.foreignBranch;
    run.items = branch.empty()
        ? std::move(run.provisionalItems)
        : mergeById(concat(without(run.remote.items, "id", branch), without(run.local.items, "id", branch)), "id",
              compareItems);
    run.provisionalItems.clear();
    run.photos
        = mergeById(concat(without(run.remote.photos, "itemId", branch), without(run.local.photos, "itemId", branch)),
            "id", comparePhotos);

    // Every stamp this run hands out lies above everything it has seen.
    run.ceiling = maxCounter(0, run.items);
    run.ceiling = maxCounter(run.ceiling, run.photos);
    run.ceiling = maxCounter(run.ceiling, run.exclusions);
    for (Records const* list : { &run.remote.reminders, &run.local.reminders, &run.remote.tags, &run.local.tags,
             &run.remote.itemTags, &run.local.itemTags })
        run.ceiling = maxCounter(run.ceiling, *list);

    // A purge reaches the item's photos.
    for (auto const& [id, item] : run.items) {
        if (boolVal(item.get("purged")))
            run.purged.insert(id);
    }
    for (auto& [id, photo] : run.photos) {
        if (run.purged.contains(stringVal(photo.get("itemId")))
            && (!boolVal(photo.get("deleted")) || !stringVal(photo.get("imageHash")).empty())) {
            photo.set("imageHash", "");
            stampDeleted(photo, run.ceiling, m_deviceId);
        }
        photo = data::normalizePhoto(photo);
    }
}

Result<> SyncEngine::fetchMissingPhotos(Run& run)
{
    logStage("download_images", fieldsOf({ { "photoRecords", json::Value::integer(std::ssize(run.photos)) } }));
    std::int64_t present = 0;
    std::vector<PhotoDownloadJob> jobs;
    std::map<std::string, std::size_t, std::less<>> jobByHash;
    for (auto const& [id, photo] : run.photos) {
        std::string const hash = stringVal(photo.get("imageHash"));
        if (boolVal(photo.get("deleted")) || hash.empty()) {
            m_store.deleteImage(id);
            ++present;
            continue;
        }
        if (localImageMatches(id, hash)) {
            ++present;
            continue;
        }
        auto const [job, inserted] = jobByHash.try_emplace(hash, jobs.size());
        if (inserted)
            jobs.push_back({ hash, {} });
        jobs[job->second].photoIds.push_back(id);
    }
    auto const total = std::ssize(run.photos);
    int percent = 30;
    if (present > 0 && total > 0)
        percent = present >= total ? 65 : 30 + static_cast<int>(present * 35 / total);
    setProgress(true, percent, "downloading_photos", present, total);
    if (!jobs.empty()) {
        TransferOutcome const outcome = downloadPhotos(*run.transport, m_store, jobs, present, total, run.hooks);
        run.summary.downloadedImages = outcome.count;
        TF_TRY(outcome.status);
        notePhotosNotFetched(run, jobs, outcome);
    }
    return checkCancellation();
}

void SyncEngine::notePhotosNotFetched(
    Run& run, std::vector<PhotoDownloadJob> const& jobs, TransferOutcome const& outcome)
{
    // The user learns which photos stay missing here, by the item they belong to; a long list is cut, the counts
    // in the summary stay whole.
    constexpr std::size_t MaxNamed = 20;
    std::map<std::string, PhotoDownloadJob const*, std::less<>> jobByHash;
    for (auto const& job : jobs)
        jobByHash.emplace(job.hash, &job);
    std::size_t named = 0;
    auto note = [&](std::vector<std::string> const& hashes, std::string_view kind, std::string_view message,
                    std::int64_t& counter) {
        for (auto const& hash : hashes) {
            PhotoDownloadJob const& job = *jobByHash.at(hash);
            counter += std::ssize(job.photoIds);
            for (auto const& photoId : job.photoIds) {
                if (named == MaxNamed)
                    break;
                ++named;
                std::string const itemId = stringVal(run.photos.at(photoId).get("itemId"));
                auto const item = run.items.find(itemId);
                std::string const itemName = item == run.items.end() ? itemId : stringVal(item->second.get("name"));
                json::Value warning = json::Value::newObject();
                warning.set("kind", kind);
                warning.set("photoId", photoId);
                warning.set("itemId", itemId);
                warning.set("itemName", itemName);
                warning.set("message", formatMessage(message, itemName));
                run.warnings.push_back(std::move(warning));
            }
        }
    };
    note(outcome.damaged, "damagedPhoto", DamagedPhotoMessage, run.summary.damagedImages);
    note(outcome.missing, "unavailablePhoto", UnavailablePhotoMessage, run.summary.unavailableImages);
}

void SyncEngine::completeMerge(Run& run)
{
    // Primary photos: the first live photo with a local file, in item, sort order, id order.
    run.orderedPhotos = valuesOf(run.photos);
    std::ranges::stable_sort(run.orderedPhotos, [](json::Value const& a, json::Value const& b) {
        std::string const itemA = stringVal(a.get("itemId"));
        std::string const itemB = stringVal(b.get("itemId"));
        if (itemA != itemB)
            return itemA < itemB;
        std::int64_t const orderA = int64Val(a.get("sortOrder"));
        std::int64_t const orderB = int64Val(b.get("sortOrder"));
        if (orderA != orderB)
            return orderA < orderB;
        return stringVal(a.get("id")) < stringVal(b.get("id"));
    });
    std::map<std::string, std::string, std::less<>> primaryHash;
    for (auto const& photo : run.orderedPhotos) {
        std::string itemId = stringVal(photo.get("itemId"));
        if (primaryHash.contains(itemId) || boolVal(photo.get("deleted")))
            continue;
        std::string hash = stringVal(photo.get("imageHash"));
        if (!hash.empty() && m_store.imageExists(stringVal(photo.get("id"))))
            primaryHash.emplace(std::move(itemId), std::move(hash));
    }

    // Setting a hash the item already has would still copy the shared record, and a copy counts as a different
    // record to every later identity test.
    for (auto& [id, item] : run.items) {
        auto const primary = primaryHash.find(id);
        std::string_view const hash = primary == primaryHash.end() ? std::string_view() : primary->second;
        if (json::Value const& current = item.get("imageHash"); !current.isString() || current.text() != hash)
            item.set("imageHash", std::string(hash));
        item = data::normalizeItem(item);
    }

    // The rest, remote versions first.
    IdSet const& branch = run.foreignBranch;
    run.reminders = mergeById(
        concat(without(run.remote.reminders, "itemId", branch), without(run.local.reminders, "itemId", branch)), "id",
        compareRevisionRecord);
    run.tags = mergeById(concat(run.remote.tags, run.local.tags), "id", compareRevisionRecord);
    run.itemTags = mergeByKey(
        concat(without(run.remote.itemTags, "itemId", branch), without(run.local.itemTags, "itemId", branch)),
        itemTagKey, compareRevisionRecord);

    // A purge reaches reminders and tag links.
    for (data::RecordMap* list : { &run.reminders, &run.itemTags }) {
        for (auto& [key, record] : *list) {
            if (run.purged.contains(stringVal(record.get("itemId"))) && !boolVal(record.get("deleted")))
                stampDeleted(record, run.ceiling, m_deviceId);
        }
    }
}

Result<> SyncEngine::applyMerge(Run& run)
{
    {
        auto const current = m_store.snapshot();
        auto changed = [](data::RecordMap const& merged, data::RecordMap const& stored) {
            std::int64_t count = 0;
            for (auto const& [id, record] : merged) {
                auto const found = stored.find(id);
                if (found == stored.end() || !sameRecord(found->second, record))
                    ++count;
            }
            return count;
        };
        run.summary.changedLocally = changed(run.items, current->items) + changed(run.photos, current->photos);
    }

    TF_TRY(checkCancellation());
    auto const& start = *run.localState;
    return m_store.update([&](data::State& state) -> Result<> {
        if (int64Val(state.meta.get("max_revision")) < run.ceiling)
            state.meta.set("max_revision", json::Value::integer(run.ceiling));
        settleMap(state.items, run.items, start.items, compareItems);
        settleMap(state.photos, run.photos, start.photos, comparePhotos);
        settleMap(state.exclusions, run.exclusions, start.exclusions, compareExclusions);
        state.reminders = settleList(run.reminders, state.reminders, start.reminders, idKey, compareRevisionRecord);
        state.tags = settleList(run.tags, state.tags, start.tags, idKey, compareRevisionRecord);
        state.itemTags = settleList(run.itemTags, state.itemTags, start.itemTags, itemTagKey, compareRevisionRecord);
        return {};
    });
}

} // namespace trovefold::sync
