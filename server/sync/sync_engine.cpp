// sync_engine.cpp: the synchronisation run as a whole: connecting, snapshots down, progress, cancellation and the
// status record. The merge phases in the middle live in sync_merge_phases.cpp, the publishing end (photo files and
// snapshots up, unused photo files removed) in sync_publish_phases.cpp.
#include "server/sync/sync_engine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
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

namespace {

// Fills the name into a pattern before Error::wrap gets the text, so a %w in that pattern has to
// come through this step intact for the underlying error.
std::string substitute(std::string_view pattern, std::string_view name) { return formatMessage(pattern, name); }

// Measured on the steady clock, so a change of the system time during a run cannot make the logged
// duration negative or too long. Parts of a millisecond are cut off.
std::int64_t millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// These keys end up in the store under "lastSuccess", so renaming one also changes what readers of
// an already saved status record will find.
json::Value SyncSummary::toJson() const
{
    json::Value out = json::Value::newObject();
    out.set("objectCount", json::Value::integer(objectCount));
    out.set("activeObjectCount", json::Value::integer(activeObjectCount));
    out.set("activePhotoCount", json::Value::integer(activePhotoCount));
    out.set("changedLocally", json::Value::integer(changedLocally));
    out.set("downloadedImages", json::Value::integer(downloadedImages));
    out.set("uploadedImages", json::Value::integer(uploadedImages));
    out.set("damagedImages", json::Value::integer(damagedImages));
    out.set("unavailableImages", json::Value::integer(unavailableImages));
    out.set("remoteDeviceCount", json::Value::integer(remoteDeviceCount));
    out.set("finishedAtMillis", json::Value::integer(finishedAtMillis));
    return out;
}

// The store is held by reference and must outlive the engine. The log folder and the snapshot
// cache folder are both derived from it here, once.
SyncEngine::SyncEngine(data::Store& store, std::string deviceId, SyncEnvironment environment)
    : m_store(store)
    , m_deviceId(std::move(deviceId))
    , m_environment(std::move(environment))
    , m_logger(std::make_shared<SyncLogger>(store.logsDir()))
    , m_snapshotCache(store.root() / "snapshot-cache")
{
}

SyncEngine::~SyncEngine() = default;

// The caller shares ownership of the logger, so a transport that holds it can still log after the
// engine is gone.
std::shared_ptr<cloud::EventLog> SyncEngine::log() const noexcept { return m_logger; }

// The copy is made while the shared lock is held, so a reader gets one whole record and never a
// mix of two; several readers can copy at once.
json::Value SyncEngine::progress() const
{
    std::shared_lock const lock(m_progressMutex);
    return m_progress;
}

// The record is built outside the lock and swapped in whole, which keeps the exclusive lock short
// and drops "current" and "total" left by an earlier stage.
void SyncEngine::setProgress(
    bool running, int percent, std::string_view stage, std::int64_t current, std::int64_t total)
{
    // While a stop is pending, the stage of a phase still at work is replaced, so its reports do
    // not hide "stopping". A final report passes running as false and keeps its own stage. The
    // cancel lock is released again before the progress lock is taken.
    bool const stopping = running && cancellationRequested();
    json::Value record = json::Value::newObject();
    record.set("running", running);
    record.set("percent", json::Value::integer(std::clamp(percent, 0, 100)));
    record.set("stage", stopping ? std::string_view("stopping") : stage);
    if (stopping)
        record.set("cancellationRequested", true);
    // A total of zero means the stage is not counting, and both keys are left out.
    if (total > 0) {
        record.set("current", json::Value::integer(current));
        record.set("total", json::Value::integer(total));
    }
    std::unique_lock const lock(m_progressMutex);
    m_progress = std::move(record);
}

// Has to come before the new run reports itself as running: a flag left by the previous run would
// stop this one at its first check, while a reset after that report could wipe out a fresh
// request.
void SyncEngine::resetCancellation()
{
    std::lock_guard const lock(m_cancelMutex);
    m_cancelled = false;
    m_activeCloud.reset();
}

void SyncEngine::registerActiveCloud(std::shared_ptr<cloud::CloudTransport> const& transport)
{
    bool cancelNow = false;
    {
        // Storing the transport and reading the flag under one lock leaves no gap: either
        // requestCancellation finds the transport and aborts it, or the flag is already seen here.
        std::lock_guard const lock(m_cancelMutex);
        m_activeCloud = transport;
        cancelNow = m_cancelled;
    }
    // A request that came before the transport existed still has to abort it; never call out under the lock.
    if (cancelNow && transport)
        transport->cancelActiveRequests();
}

// Drops only the engine's reference; the run keeps its own. A request arriving later finds no
// transport and just sets the flag.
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

// Turns the flag into an error, so that a phase can leave through TF_TRY at points where stopping
// is acceptable.
Result<> SyncEngine::checkCancellation() const
{
    if (cancellationRequested())
        return std::unexpected(cancelledError());
    return {};
}

bool SyncEngine::requestCancellation()
{
    // The progress record decides whether there is a run to stop; without one the flag is not
    // touched.
    json::Value const current = progress();
    if (!boolVal(current.get("running")))
        return false;
    std::shared_ptr<cloud::CloudTransport> transport;
    {
        std::lock_guard const lock(m_cancelMutex);
        // A repeated request still answers true, but does not abort or log a second time.
        if (m_cancelled)
            return true;
        m_cancelled = true;
        // The copied pointer keeps the transport alive for the abort below, which happens after
        // the lock is released and may overlap with the run clearing its registration.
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
        // The record is stored whole under one key, so it holds just what this writer set: an old
        // "lastError" or "warnings" does not linger beside a newer outcome.
        state.meta.set("sync_status", status);
        return {};
    }));
}

void SyncEngine::logStage(std::string_view stage, json::Object fields)
{
    fields.set("stage", stage);
    m_logger->log("sync_stage", std::move(fields));
}

Result<ProviderConnection> SyncEngine::client()
{
    if (!m_environment.client)
        return fail(SyncDisabledMessage);
    return m_environment.client();
}

// The name is used for logging, so a missing callback, a failing one and an empty name all become
// "none" instead of failing the run.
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
        return fail(ResetWhileSyncingMessage);
    // Deactivation goes first, and its failure ends the reset with the local data untouched. The
    // other order could leave an emptied store with synchronisation still on.
    if (m_environment.deactivate)
        TF_TRY(m_environment.deactivate());
    TF_TRY(m_store.resetLocal(m_deviceId));
    // The kept snapshots hold the same records: after a reset none of them may stay behind on this computer.
    m_snapshotCache.clear();
    return {};
}

Result<SyncSummary> SyncEngine::synchronize()
{
    // Taken without waiting and held until the function returns, so the closing status, progress
    // and log entries also belong to this run alone.
    std::unique_lock const lock(m_runMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        m_logger->log("sync_rejected", fieldsOf({ { "reason", "already_running" } }));
        return fail(SyncAlreadyRunningMessage, ErrorKind::AlreadyRunning);
    }
    resetCancellation();
    // Two clocks on purpose: the steady one measures the duration, the wall clock gives the start
    // time for the status record.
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
    // The run is owned here and passed by reference because its warnings are needed after the
    // phases end, and the returned summary does not carry them.
    Result<SyncSummary> outcome = syncLocked(run);
    clearActiveCloud();
    // Checked whatever the outcome: aborted requests may surface as ordinary transfer errors, and
    // without this a requested stop would be recorded as a failure. It also overrides a run that
    // finished just before the request was seen.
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
        status.set(
            "lastError", m_environment.errorText ? m_environment.errorText(outcome.error()) : outcome.error().text());
        writeStatus(std::move(status));
        return outcome;
    }
    status.set("lastSuccess", outcome->toJson());
    if (!run.warnings.empty()) {
        json::Value warnings = json::Value::newArray();
        for (auto& warning : run.warnings)
            warnings.mutableArray().push_back(std::move(warning));
        status.set("warnings", std::move(warnings));
    }
    // Written before progress reports completion, so a caller that polls until "running" turns
    // false can then read this outcome from the store.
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

// The order matters. The merge reaches the store before anything is uploaded, photo files go up
// before the snapshots that name them, and unused files are removed last, when the new snapshots
// are published. The first failing step returns its error and skips the rest; the two steps
// without TF_TRY cannot fail.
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

// The hooks hold a bare logger pointer and capture this engine, so they must not outlive it; they
// live in the run, which ends inside synchronize().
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
    ProviderConnection connection = TF_TRY(client());
    // A callback may succeed and still bring no transport; that counts as disabled, and the
    // dereference below relies on this check.
    if (!connection.transport)
        return fail(SyncDisabledMessage);
    run.transport = connection.transport;
    // Registered before the first request, so that even a hanging connection test can be aborted.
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
    // Taken before any download, so edits made in the store during the run are not in this copy;
    // applyMerge has to settle them later.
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
        // Reading spans 10 to 25 percent. With four files the starts show 10, 13, 17 and 21, and
        // the last file ends at 25. An empty listing never enters the loop, so there is no
        // division by zero.
        setProgress(true, 10 + static_cast<int>(i * 15 / n), "snapshots", static_cast<std::int64_t>(i), total);
        TF_TRY(readSnapshot(run, files[i]));
        int const after = i + 1 < n ? 10 + static_cast<int>((i * 15 + 15) / n) : 25;
        setProgress(true, after, "snapshots", static_cast<std::int64_t>(i + 1), total);
    }
    // Reached only when no listed file failed the run, so an interrupted run leaves the kept
    // copies alone. An empty listing drops them all.
    m_snapshotCache.keepOnly(files);
    TF_TRY(checkCancellation());
    setProgress(true, 27, "merging");
    return {};
}

Result<> SyncEngine::readSnapshot(Run& run, cloud::RemoteFile const& file)
{
    if (auto kept = m_snapshotCache.find(file)) {
        if (auto parsed = mapToSnapshot(*kept)) {
            m_logger->log("snapshot_unchanged", fieldsOf({ { "file", file.name } }));
            addSnapshot(run, file, std::move(*kept), std::move(*parsed));
            return {};
        }
        // The kept copy, not the cloud's file, is damaged: read the cloud's.
        m_snapshotCache.forget(file);
    }
    auto bytes = run.transport->download(file.url);
    if (!bytes)
        return fail(Error::wrap(substitute("не удалось скачать снимок %s: %w", file.name), bytes.error()));
    // A document of exactly the limit still passes. This fails the run, unlike a document that
    // cannot be parsed, which is skipped below.
    if (bytes->size() > MaxSnapshotBytes)
        return fail(formatMessage("снимок %s превышает допустимый размер %s МиБ",
            { file.name, std::to_string(MaxSnapshotBytes / (1024 * 1024)) }));
    auto parsed = mapToSnapshot(*bytes);
    if (!parsed) {
        // One unreadable file must not stop every device for good (a server on a full disk stores empty files).
        // This device's own is replaced by this run's publication: its records are all in the local store. Another
        // device's is left as it is until its owner publishes again; its earlier records are merged everywhere.
        bool const own = text::toLower(file.name) == text::toLower(cloud::snapshotFileName(m_deviceId));
        Error const damage
            = Error::wrap(substitute("снимок %s повреждён или несовместим: %w", file.name), parsed.error());
        m_logger->log(
            "snapshot_damaged", fieldsOf({ { "file", file.name }, { "own", own }, { "error", damage.text() } }));
        // Only another device's damage becomes a user warning; this device's own file is just
        // logged.
        if (!own)
            noteDamagedPeer(run, file.name);
        // Success lets the loop go on to the next file. Nothing of the damaged one has entered the
        // run's records or its list of downloaded files.
        return {};
    }
    // Must precede the next call, which moves the bytes away. Being after the parse, it never
    // stores an unreadable document.
    m_snapshotCache.keep(file, *bytes);
    addSnapshot(run, file, std::move(*bytes), std::move(*parsed));
    return {};
}

// Both the kept and the downloaded path end here. Each call adds one entry to the digests, the
// parsed snapshots and the files, so the same index in all three means the same document.
void SyncEngine::addSnapshot(Run& run, cloud::RemoteFile const& file, std::string bytes, Snapshot parsed)
{
    run.seenDevices.insert(parsed.deviceId);
    // Copies the records, because the parsed snapshot itself is still needed whole and is moved
    // into the run at the end.
    auto append = [](Records& to, Records const& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(run.remote.items, parsed.items);
    append(run.remote.photos, parsed.photos);
    append(run.remote.reminders, parsed.reminders);
    append(run.remote.exclusions, parsed.exclusions);
    append(run.remote.tags, parsed.tags);
    append(run.remote.itemTags, parsed.itemTags);
    // Hashed before the bytes may be moved into ownPublished below.
    run.downloadedDigests.push_back(sha256Hex(bytes));
    // Ownership is decided by the device id inside the document; the file name serves only for a
    // damaged one, whose content cannot be read.
    if (parsed.deviceId == m_deviceId) {
        run.ownPublished = std::move(bytes);
        run.ownPublishedAt = parsed.generatedAtMillis;
    }
    run.downloaded.push_back(std::move(parsed));
    run.downloadedFiles.push_back(file);
}

void SyncEngine::noteDamagedPeer(Run& run, std::string const& fileName)
{
    run.damagedPeers.push_back(fileName);
    std::string device = fileName;
    // The ending is matched in any letter case and its five characters are cut: "Laptop.JSON" is
    // shown as "Laptop", while damagedPeers keeps the full file name.
    if (text::toLower(device).ends_with(".json"))
        device.resize(device.size() - 5);
    json::Value warning = json::Value::newObject();
    warning.set("kind", "damagedSnapshot");
    warning.set("device", device);
    warning.set("message", substitute(DamagedPeerMessage, device));
    run.warnings.push_back(std::move(warning));
}

// Starts from the counters the phases gathered in the run and adds the totals, which are taken
// from this device's own snapshot.
SyncSummary SyncEngine::summarize(Run& run)
{
    SyncSummary summary = run.summary;
    Snapshot const& own = run.own;
    summary.objectCount = std::ssize(own.items);
    // Deleted and purged items still count as objects: with three items, one deleted and one
    // purged, objectCount is 3 and activeObjectCount is 1.
    summary.activeObjectCount = std::ranges::count_if(own.items,
        [](json::Value const& item) { return !boolVal(item.get("deleted")) && !boolVal(item.get("purged")); });
    summary.activePhotoCount = countActivePhotos(own.items, own.photos);
    // On a first run no snapshot of this device was read, so it is added here; if it was, the
    // insert changes nothing. The count therefore includes this device and is 1 for an empty cloud
    // folder.
    run.seenDevices.insert(m_deviceId);
    summary.remoteDeviceCount = std::ssize(run.seenDevices);
    summary.finishedAtMillis = nowMillis();
    return summary;
}

} // namespace trovefold::sync
