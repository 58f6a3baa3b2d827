// sync_engine.cpp: the synchronisation run: snapshots down, merge, photo files both ways, snapshots up, cleanup.
#include "server/sync/sync_engine.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "server/cloud/webdav.h"
#include "server/cloud/webdav_layout.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/sync/merge.h"
#include "server/sync/photo_transfer.h"
#include "server/sync/snapshot.h"
#include "server/sync/sync_log.h"

namespace trovefold::sync {

namespace {

using IdSet = std::set<std::string, std::less<>>;
using Records = std::vector<json::Value>;

std::string substitute(std::string_view pattern, std::string_view name)
{
    return formatMessage(pattern, name);
}

Records valuesOf(data::RecordMap const& map)
{
    Records records;
    records.reserve(map.size());
    for (auto const& [key, record] : map)
        records.push_back(record);
    return records;
}

Records concat(Records const& first, Records const& second)
{
    Records all;
    all.reserve(first.size() + second.size());
    all.insert(all.end(), first.begin(), first.end());
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

/// The records whose `key` text is not in `ids`.
Records without(Records const& records, std::string_view key, IdSet const& ids)
{
    Records kept;
    kept.reserve(records.size());
    for (auto const& record : records) {
        if (!ids.contains(stringVal(record.get(key))))
            kept.push_back(record);
    }
    return kept;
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

/// The roots of branches kept on one computer: exclusions with "excluded" true.
IdSet excludedRootsOf(Records const& exclusions)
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

Lists listsOf(data::State const& state)
{
    return { valuesOf(state.items), valuesOf(state.photos), valuesOf(state.exclusions), state.reminders, state.tags,
        state.itemTags };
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

/// Whether two versions of a record are equal (`mapsEqual`), trying the cheap tests first: both sides are usually
/// the same record read from two places, so the canonical texts are built only when the structures differ.
bool sameRecord(json::Value const& a, json::Value const& b)
{
    if (a.identity() != nullptr && a.identity() == b.identity())
        return true;
    return a == b || data::mapsEqual(a, b);
}

/// The record to store for one identity: the merge result, unless the stored record was changed by a local edit
/// after the run read the store; then the two meet under the winner rule like any other pair of versions, so an
/// edit made while a run was under way is not overwritten by the older version the run started from.
json::Value settle(json::Value const& merged, json::Value const* stored, json::Value const* readAtStart,
    WinnerRule rule)
{
    if (stored == nullptr)
        return merged;
    bool const unchanged = readAtStart != nullptr
        && (stored->identity() == readAtStart->identity() || data::mapsEqual(*stored, *readAtStart));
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

void settleMap(data::RecordMap& target, data::RecordMap const& merged, data::RecordMap const& readAtStart,
    WinnerRule rule)
{
    for (auto const& [key, record] : merged) {
        auto const stored = target.find(key);
        auto const start = readAtStart.find(key);
        target[key] = settle(record, stored == target.end() ? nullptr : &stored->second,
            start == readAtStart.end() ? nullptr : &start->second, rule);
    }
}

std::string idKey(json::Value const& record)
{
    return stringVal(record.get("id"));
}

json::Object fieldsOf(std::initializer_list<std::pair<std::string_view, json::Value>> members)
{
    json::Object fields;
    for (auto const& [key, value] : members)
        fields.set(key, value);
    return fields;
}

std::int64_t millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

json::Value SyncSummary::toJson() const
{
    json::Value out = json::Value::newObject();
    out.set("objectCount", json::Value::integer(objectCount));
    out.set("activeObjectCount", json::Value::integer(activeObjectCount));
    out.set("activePhotoCount", json::Value::integer(activePhotoCount));
    out.set("changedLocally", json::Value::integer(changedLocally));
    out.set("downloadedImages", json::Value::integer(downloadedImages));
    out.set("uploadedImages", json::Value::integer(uploadedImages));
    out.set("remoteDeviceCount", json::Value::integer(remoteDeviceCount));
    out.set("finishedAtMillis", json::Value::integer(finishedAtMillis));
    return out;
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
    Lists remote; ///< every downloaded snapshot's lists, concatenated
    IdSet seenDevices;

    // Merged.
    data::RecordMap exclusions;
    IdSet excludedBranch;            ///< items under an excluded root, whoever keeps them
    data::RecordMap provisionalItems; ///< all items merged, before excluded branches are set aside
    data::RecordMap items;
    data::RecordMap photos;
    data::RecordMap reminders;
    data::RecordMap tags;
    data::RecordMap itemTags;
    IdSet purged;
    std::int64_t ceiling = 0; ///< the highest revision counter seen or handed out
    Records orderedPhotos;    ///< the merged photos in item, sort order, id order

    // Published.
    std::shared_ptr<data::State const> stored; ///< the store after the merge was applied
    IdSet localExcludedBranch;                 ///< what this device's snapshot leaves out
    Snapshot own;
    std::vector<Snapshot> rewritten;       ///< the downloaded snapshots as uploaded again
    std::vector<IdSet> downloadedBranches; ///< per downloaded snapshot, the items its rewrite left out
};

SyncEngine::SyncEngine(data::Store& store, std::string deviceId, SyncEnvironment environment)
    : m_store(store)
    , m_deviceId(std::move(deviceId))
    , m_environment(std::move(environment))
    , m_logger(std::make_shared<SyncLogger>(store.logsDir()))
{
}

SyncEngine::~SyncEngine() = default;

std::shared_ptr<cloud::EventLog> SyncEngine::log() const noexcept
{
    return m_logger;
}

Result<> SyncEngine::runProviderTest(std::string_view provider, json::Object startFields,
    std::function<Result<std::shared_ptr<cloud::CloudTransport>>()> const& build)
{
    auto const started = std::chrono::steady_clock::now();
    startFields.set("provider", provider);
    m_logger->log("provider_test_started", std::move(startFields));
    Result<> outcome;
    if (auto transport = build(); !transport)
        outcome = std::unexpected(std::move(transport).error());
    else
        outcome = (*transport)->test();
    if (!outcome) {
        m_logger->log("provider_test_failed",
            fieldsOf({ { "provider", provider }, { "durationMs", json::Value::integer(millisSince(started)) },
                { "error", outcome.error().text() } }));
        return outcome;
    }
    m_logger->log("provider_test_completed",
        fieldsOf({ { "provider", provider }, { "durationMs", json::Value::integer(millisSince(started)) } }));
    return {};
}

Result<> SyncEngine::test(std::string_view email, std::string_view password)
{
    return runProviderTest("mailru", {}, [&]() -> Result<std::shared_ptr<cloud::CloudTransport>> {
        return TF_TRY(cloud::newWebDAV("mailru", cloud::mailruWebDAVRoot(), email, password, m_logger));
    });
}

Result<> SyncEngine::testProviderWebDAV(std::string_view provider, std::string_view serverURL,
    std::string_view username, std::string_view password)
{
    json::Object fields;
    fields.set("server", safeRequestTarget(serverURL));
    return runProviderTest(provider, std::move(fields), [&]() -> Result<std::shared_ptr<cloud::CloudTransport>> {
        return TF_TRY(cloud::newProviderWebDAV(provider, serverURL, username, password, m_logger));
    });
}

json::Value SyncEngine::progress() const
{
    std::shared_lock const lock(m_progressMutex);
    return m_progress;
}

void SyncEngine::setProgress(bool running, int percent, std::string_view stage, std::int64_t current,
    std::int64_t total)
{
    bool const stopping = running && cancellationRequested();
    json::Value record = json::Value::newObject();
    record.set("running", running);
    record.set("percent", json::Value::integer(std::clamp(percent, 0, 100)));
    record.set("stage", stopping ? std::string_view("stopping") : stage);
    if (stopping)
        record.set("cancellationRequested", true);
    if (total > 0) {
        record.set("current", json::Value::integer(current));
        record.set("total", json::Value::integer(total));
    }
    std::unique_lock const lock(m_progressMutex);
    m_progress = std::move(record);
}

void SyncEngine::resetCancellation()
{
    std::lock_guard const lock(m_cancelMutex);
    m_cancelled = false;
    m_activeCloud.reset();
}

void SyncEngine::registerActiveCloud(std::shared_ptr<cloud::CloudTransport> transport)
{
    bool cancelNow = false;
    {
        std::lock_guard const lock(m_cancelMutex);
        m_activeCloud = transport;
        cancelNow = m_cancelled;
    }
    // A request that came before the transport existed still has to abort it; never call out under the lock.
    if (cancelNow && transport)
        transport->cancelActiveRequests();
}

void SyncEngine::clearActiveCloud()
{
    std::lock_guard const lock(m_cancelMutex);
    m_activeCloud.reset();
}

bool SyncEngine::cancellationRequested() const
{
    std::lock_guard const lock(m_cancelMutex);
    return m_cancelled;
}

Result<> SyncEngine::checkCancellation() const
{
    if (cancellationRequested())
        return std::unexpected(cancelledError());
    return {};
}

bool SyncEngine::requestCancellation()
{
    json::Value const current = progress();
    if (!boolVal(current.get("running")))
        return false;
    std::shared_ptr<cloud::CloudTransport> transport;
    {
        std::lock_guard const lock(m_cancelMutex);
        if (m_cancelled)
            return true;
        m_cancelled = true;
        transport = m_activeCloud;
    }
    {
        // Checked and written in one step: a run that has just finished must not be shown as running again.
        std::unique_lock const lock(m_progressMutex);
        if (boolVal(m_progress.get("running"))) {
            m_progress.set("stage", "stopping");
            m_progress.set("cancellationRequested", true);
        }
    }
    if (transport)
        transport->cancelActiveRequests();
    m_logger->log("sync_cancellation_requested", {});
    return true;
}

void SyncEngine::writeStatus(json::Value status)
{
    // The status record is informative; a failed write must not change the outcome of the run.
    static_cast<void>(m_store.update([&status](data::State& state) -> Result<> {
        state.meta.set("sync_status", status);
        return {};
    }));
}

void SyncEngine::logStage(std::string_view stage, json::Object fields)
{
    fields.set("stage", stage);
    m_logger->log("sync_stage", std::move(fields));
}

Result<Connection> SyncEngine::client()
{
    if (!m_environment.client)
        return fail(std::string(SyncDisabledMessage));
    return m_environment.client();
}

std::string SyncEngine::providerName()
{
    if (!m_environment.activeProvider)
        return "none";
    auto provider = m_environment.activeProvider();
    return provider && !provider->empty() ? *provider : std::string("none");
}

Result<> SyncEngine::resetLocal()
{
    std::unique_lock const lock(m_runMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return fail(std::string(ResetWhileSyncingMessage));
    if (m_environment.deactivate)
        TF_TRY(m_environment.deactivate());
    return m_store.resetLocal(m_deviceId);
}

Result<SyncSummary> SyncEngine::synchronize()
{
    std::unique_lock const lock(m_runMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        m_logger->log("sync_rejected", fieldsOf({ { "reason", "already_running" } }));
        return fail(std::string(SyncAlreadyRunningMessage), ErrorKind::AlreadyRunning);
    }
    resetCancellation();
    auto const started = std::chrono::steady_clock::now();
    std::int64_t const startedAt = nowMillis();
    setProgress(true, 1, "connecting");
    std::string const provider = providerName();
    m_logger->log("sync_started", fieldsOf({ { "provider", provider } }));
    {
        json::Value status = json::Value::newObject();
        status.set("running", true);
        status.set("startedAtMillis", json::Value::integer(startedAt));
        writeStatus(std::move(status));
    }

    Run run;
    Result<SyncSummary> outcome = syncLocked(run);
    clearActiveCloud();
    if (cancellationRequested())
        outcome = std::unexpected(cancelledError());

    json::Value status = json::Value::newObject();
    status.set("running", false);
    if (!outcome && outcome.error().isOrWraps(ErrorKind::Cancelled)) {
        setProgress(false, 0, "cancelled");
        m_logger->log("sync_cancelled",
            fieldsOf({ { "provider", provider }, { "durationMs", json::Value::integer(millisSince(started)) } }));
        status.set("cancelled", true);
        status.set("lastCancelledAtMillis", json::Value::integer(nowMillis()));
        writeStatus(std::move(status));
        return std::unexpected(cancelledError());
    }
    if (!outcome) {
        setProgress(false, 0, "failed");
        m_logger->log("sync_failed",
            fieldsOf({ { "provider", provider }, { "durationMs", json::Value::integer(millisSince(started)) },
                { "error", outcome.error().text() } }));
        status.set("lastFailureAtMillis", json::Value::integer(nowMillis()));
        status.set("lastError",
            m_environment.errorText ? m_environment.errorText(outcome.error()) : outcome.error().text());
        writeStatus(std::move(status));
        return outcome;
    }
    status.set("lastSuccess", outcome->toJson());
    writeStatus(std::move(status));
    setProgress(false, 100, "completed");
    m_logger->log("sync_completed",
        fieldsOf({ { "provider", provider }, { "durationMs", json::Value::integer(millisSince(started)) },
            { "objects", json::Value::integer(outcome->objectCount) },
            { "changedLocally", json::Value::integer(outcome->changedLocally) },
            { "downloadedImages", json::Value::integer(outcome->downloadedImages) },
            { "uploadedImages", json::Value::integer(outcome->uploadedImages) },
            { "remoteDevices", json::Value::integer(outcome->remoteDeviceCount) } }));
    return outcome;
}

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
    struct stat info { };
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
    timespec now { };
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (std::max(seen.modifiedNanos, seen.changedNanos) > nanos(now) - RecentChangeNanos)
        return true;
    // Recorded with the times read before the content: a file replaced in between looks changed next time.
    m_verifiedImages.insert_or_assign(path, std::move(seen));
    return true;
}

Result<SyncSummary> SyncEngine::syncLocked(Run& run)
{
    run.hooks = transferHooks();
    TF_TRY(connect(run));
    TF_TRY(downloadSnapshots(run));
    TF_TRY(resolveBranches(run));
    mergeItemsAndPhotos(run);
    TF_TRY(fetchMissingPhotos(run));
    completeMerge(run);
    TF_TRY(applyMerge(run));
    TF_TRY(uploadMissingPhotos(run));
    TF_TRY(publishSnapshots(run));
    TF_TRY(removeUnusedPhotos(run));
    return summarize(run);
}

TransferHooks SyncEngine::transferHooks()
{
    TransferHooks hooks;
    hooks.log = m_logger.get();
    hooks.cancellationRequested = [this] { return cancellationRequested(); };
    hooks.progress = [this](std::string_view stage, int percent, std::int64_t current, std::int64_t total) {
        setProgress(true, percent, stage, current, total);
    };
    return hooks;
}

Result<> SyncEngine::connect(Run& run)
{
    logStage("connect");
    setProgress(true, 2, "connecting");
    Connection connection = TF_TRY(client());
    if (!connection.transport)
        return fail(std::string(SyncDisabledMessage));
    run.transport = connection.transport;
    registerActiveCloud(run.transport);
    cloud::CloudTransport& cloud = *run.transport;
    TF_TRY(checkCancellation());
    TF_TRY(cloud.test());
    TF_TRY(checkCancellation());

    logStage("ensure_folders");
    setProgress(true, 6, "preparing");
    TF_TRY(cloud.ensureSyncFolders());
    return checkCancellation();
}

Result<> SyncEngine::downloadSnapshots(Run& run)
{
    run.localState = m_store.snapshot();
    run.local = listsOf(*run.localState);

    logStage("download_snapshots");
    setProgress(true, 10, "snapshots");
    cloud::CloudTransport& cloud = *run.transport;
    std::vector<cloud::RemoteFile> const files = TF_TRY(cloud.listSnapshots());
    std::size_t const n = files.size();
    for (std::size_t i = 0; i < n; ++i) {
        TF_TRY(checkCancellation());
        auto const total = static_cast<std::int64_t>(n);
        setProgress(true, 10 + static_cast<int>(i * 15 / n), "snapshots", static_cast<std::int64_t>(i), total);
        auto bytes = cloud.download(files[i].url);
        if (!bytes)
            return fail(Error::wrap(substitute("не удалось скачать снимок %s: %w", files[i].name), bytes.error()));
        if (bytes->size() > MaxSnapshotBytes)
            return fail(substitute("снимок %s превышает допустимый размер 16 МиБ", files[i].name));
        auto parsed = mapToSnapshot(*bytes);
        if (!parsed)
            return fail(
                Error::wrap(substitute("снимок %s повреждён или несовместим: %w", files[i].name), parsed.error()));
        run.seenDevices.insert(parsed->deviceId);
        auto append = [](Records& to, Records const& from) { to.insert(to.end(), from.begin(), from.end()); };
        append(run.remote.items, parsed->items);
        append(run.remote.photos, parsed->photos);
        append(run.remote.reminders, parsed->reminders);
        append(run.remote.exclusions, parsed->exclusions);
        append(run.remote.tags, parsed->tags);
        append(run.remote.itemTags, parsed->itemTags);
        run.downloaded.push_back(std::move(*parsed));
        int const after = i + 1 < n ? 10 + static_cast<int>((i * 15 + 15) / n) : 25;
        setProgress(true, after, "snapshots", static_cast<std::int64_t>(i + 1), total);
    }
    TF_TRY(checkCancellation());
    setProgress(true, 27, "merging");
    return {};
}

Result<> SyncEngine::resolveBranches(Run& run)
{
    // Exclusions: remote versions first, so they win ties.
    run.exclusions = mergeById(concat(run.remote.exclusions, run.local.exclusions), "rootId", compareExclusions);
    Records const mergedExclusions = valuesOf(run.exclusions);
    IdSet const excludedRoots = excludedRootsOf(mergedExclusions);

    run.provisionalItems = mergeById(concat(run.remote.items, run.local.items), "id", compareItems);
    run.excludedBranch = data::collectBranchIds(excludedRoots, valuesOf(run.provisionalItems));
    IdSet ownRoots;
    for (auto const& exclusion : mergedExclusions) {
        if (boolVal(exclusion.get("excluded")) && stringVal(exclusion.get("ownerDeviceId")) == m_deviceId)
            ownRoots.insert(stringVal(exclusion.get("rootId")));
    }
    IdSet const ownBranch = data::collectBranchIds(ownRoots, run.local.items);
    IdSet foreignBranch;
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
        std::erase_if(state.photos,
            [&](auto const& entry) { return foreignBranch.contains(stringVal(entry.second.get("itemId"))); });
        auto inBranch = [&](json::Value const& record) {
            return foreignBranch.contains(stringVal(record.get("itemId")));
        };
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
    // Without excluded branches the item merge is the provisional one of resolveBranches() (same versions, same
    // order, and no branch left this device), which is not worth doing twice.
    IdSet const& branch = run.excludedBranch;
    run.items = branch.empty()
        ? std::move(run.provisionalItems)
        : mergeById(concat(without(run.remote.items, "id", branch), without(run.local.items, "id", branch)), "id",
              compareItems);
    run.provisionalItems.clear();
    run.photos = mergeById(
        concat(without(run.remote.photos, "itemId", branch), without(run.local.photos, "itemId", branch)), "id",
        comparePhotos);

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
    }
    return checkCancellation();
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
    IdSet const& branch = run.excludedBranch;
    run.reminders = mergeById(
        concat(without(run.remote.reminders, "itemId", branch), without(run.local.reminders, "itemId", branch)),
        "id", compareRevisionRecord);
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

Result<> SyncEngine::uploadMissingPhotos(Run& run)
{
    TF_TRY(checkCancellation());
    setProgress(true, 68, "saving");
    logStage("upload_images");
    cloud::CloudTransport& cloud = *run.transport;
    std::set<std::string> const cloudHashes = TF_TRY(cloud.listImageHashes());
    TF_TRY(checkCancellation());

    std::vector<PhotoUploadJob> jobs;
    std::set<std::string, std::less<>> taken;
    for (auto const& photo : run.orderedPhotos) {
        std::string hash = stringVal(photo.get("imageHash"));
        if (boolVal(photo.get("deleted")) || hash.empty() || taken.contains(hash) || cloudHashes.contains(hash))
            continue;
        taken.insert(hash);
        auto bytes = m_store.readImage(stringVal(photo.get("id")));
        if (bytes && sha256Hex(*bytes) == hash)
            jobs.push_back({ std::move(hash), std::move(*bytes) });
    }
    if (jobs.empty())
        return {};
    auto const total = std::ssize(jobs);
    setProgress(true, 70, "uploading_photos", 0, total);
    TransferOutcome const outcome = uploadPhotos(cloud, jobs, run.hooks);
    run.summary.uploadedImages = outcome.count;
    TF_TRY(outcome.status);
    TF_TRY(checkCancellation());
    setProgress(true, 85, "uploading_photos", total, total);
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
    run.own = makeSnapshot(m_deviceId, without(storedItems, "id", ownBranch),
        without(valuesOf(stored.photos), "itemId", ownBranch), without(stored.reminders, "itemId", ownBranch),
        storedExclusions, stored.tags, without(stored.itemTags, "itemId", ownBranch));

    logStage("upload_snapshots",
        fieldsOf({ { "remoteSnapshots", json::Value::integer(std::ssize(run.downloaded)) } }));
    std::int64_t const snapshotTotal = std::ssize(run.downloaded) + 1;
    setProgress(true, 87, "uploading_snapshots", 0, snapshotTotal);

    // Every downloaded snapshot is rewritten without the branches kept on one computer.
    cloud::CloudTransport& cloud = *run.transport;
    run.rewritten.reserve(run.downloaded.size());
    for (std::size_t k = 0; k < run.downloaded.size(); ++k) {
        TF_TRY(checkCancellation());
        Snapshot const& original = run.downloaded[k];
        IdSet branch = data::collectBranchIds(localExcludedRoots, original.items);
        Snapshot document = makeSnapshot(original.deviceId, without(original.items, "id", branch),
            without(original.photos, "itemId", branch), without(original.reminders, "itemId", branch),
            storedExclusions, original.tags, without(original.itemTags, "itemId", branch));
        TF_TRY(cloud.uploadSnapshot(document.deviceId, encodeSnapshot(document)));
        run.rewritten.push_back(std::move(document));
        run.downloadedBranches.push_back(std::move(branch));
        setProgress(true, 87 + static_cast<int>((static_cast<std::int64_t>(k) * 10 + 10) / snapshotTotal),
            "uploading_snapshots", static_cast<std::int64_t>(k + 1), snapshotTotal);
    }

    TF_TRY(checkCancellation());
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
    for (auto const& [id, photo] : run.stored->photos) {
        if (run.localExcludedBranch.contains(stringVal(photo.get("itemId"))))
            addHash(candidates, photo);
    }
    // Kept: every file a live record of a published snapshot still names.
    std::set<std::string, std::less<>> referenced;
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
    for (auto const& hash : candidates) {
        TF_TRY(checkCancellation());
        if (!referenced.contains(hash))
            static_cast<void>(run.transport->deleteImage(hash)); // a file left behind costs space, never data
    }
    return {};
}

SyncSummary SyncEngine::summarize(Run& run)
{
    SyncSummary summary = run.summary;
    Snapshot const& own = run.own;
    summary.objectCount = std::ssize(own.items);
    summary.activeObjectCount = std::ranges::count_if(own.items, [](json::Value const& item) {
        return !boolVal(item.get("deleted")) && !boolVal(item.get("purged"));
    });
    summary.activePhotoCount = countActivePhotos(own.items, own.photos);
    run.seenDevices.insert(m_deviceId);
    summary.remoteDeviceCount = std::ssize(run.seenDevices);
    summary.finishedAtMillis = nowMillis();
    return summary;
}

} // namespace trovefold::sync
