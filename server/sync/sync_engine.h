// sync_engine.h: one synchronisation of this device's inventory with the cloud folder, its progress, its
// cancellation and the status record it leaves in the store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/cloud/cloud_transport.h"
#include "server/cloud/event_log.h"
#include "server/core/json.h"
#include "server/core/result.h"
#include "server/sync/snapshot_cache.h"

namespace trovefold::data {
class Store;
}

namespace trovefold::sync {

class SyncLogger;
struct Snapshot;
struct TransferHooks;
struct PhotoUploadJob;
struct PhotoDownloadJob;
struct TransferOutcome;

/// User texts of the engine.
inline constexpr std::string_view SyncAlreadyRunningMessage = "Синхронизация уже выполняется";
inline constexpr std::string_view SyncDisabledMessage
    = "Синхронизация отключена. Активируйте облачный сервис в настройках";
inline constexpr std::string_view ResetWhileSyncingMessage = "Дождитесь завершения синхронизации и повторите удаление";
/// Warnings of a run that completed (status record "warnings"); %s is a device (its snapshot's name) or an item.
inline constexpr std::string_view DamagedPeerMessage = "Данные устройства %s в облачной папке повреждены; они будут "
                                                       "восстановлены, когда это устройство снова синхронизируется";
inline constexpr std::string_view DamagedPhotoMessage
    = "Файл фотографии объекта «%s» в облачной папке повреждён; его загрузят снова при следующей синхронизации";
inline constexpr std::string_view UnavailablePhotoMessage
    = "Файла фотографии объекта «%s» нет в облачной папке, и ни одно устройство его пока не загрузило";
/// A photo upload the cloud acknowledged but did not store whole.
inline constexpr std::string_view PhotoNotStoredMessage
    = "Облачное хранилище подтвердило сохранение фотографии, но сохранило её не полностью. Возможно, хранилище "
      "заполнено или папка доступна только для чтения";

/// Downloaded snapshots above this size are refused before they are parsed.
using cloud::MaxSnapshotBytes;

/// The counters of one successful synchronisation.
struct SyncSummary {
    std::int64_t objectCount = 0;
    std::int64_t activeObjectCount = 0;
    std::int64_t activePhotoCount = 0;
    std::int64_t changedLocally = 0;
    std::int64_t downloadedImages = 0;
    std::int64_t uploadedImages = 0;
    std::int64_t damagedImages = 0;     ///< photo records whose cloud file failed its hash check (tried again later)
    std::int64_t unavailableImages = 0; ///< photo records whose file is neither here nor in the cloud
    std::int64_t remoteDeviceCount = 0;
    std::int64_t finishedAtMillis = 0;

    /// The JSON object stored as "lastSuccess" and shown by the status report.
    [[nodiscard]] json::Value toJson() const;
};

/// A transport chosen for one run and the provider name that goes with it into the log.
struct ProviderConnection {
    std::shared_ptr<cloud::CloudTransport> transport;
    std::string provider;
};

/// What the engine needs from the credential store and the application. Every member may be left empty.
struct SyncEnvironment {
    /// Chooses the transport of a run. Empty: synchronisation is disabled (SyncDisabledMessage).
    std::function<Result<ProviderConnection>()> client;
    /// The active provider name for the log; "none" when empty or failing.
    std::function<Result<std::string>()> activeProvider;
    /// Turns synchronisation off before a local reset.
    std::function<Result<>()> deactivate;
    /// The user text of an error for the status record; the error's own text when empty.
    std::function<std::string(Error const&)> errorText;
};

/// Brings the local store and the cloud folder into agreement, one run at a time. Thread safety: synchronize()
/// runs on the caller's thread; progress() and requestCancellation() may be called from any thread meanwhile.
class SyncEngine {
public:
    /// An engine for `store` as device `deviceId`, logging to "sync.log" in the store's logs folder.
    SyncEngine(data::Store& store, std::string deviceId, SyncEnvironment environment);
    SyncEngine(SyncEngine const&) = delete;
    SyncEngine& operator=(SyncEngine const&) = delete;
    ~SyncEngine();

    /// One complete run. Fails at once with AlreadyRunning when another run (or a reset) holds the engine; with
    /// Cancelled ("Синхронизация остановлена") when a cancellation was requested, even if the work had finished;
    /// otherwise with the error of the failing step. The status record in the store tells the outcome.
    [[nodiscard]] Result<SyncSummary> synchronize();

    /// A copy of the progress record ("running", "percent", "stage", and "current"/"total" when counting,
    /// "cancellationRequested" while stopping); an empty object before the first run.
    [[nodiscard]] json::Value progress() const;

    /// Asks the running synchronisation to stop: false when none is running, true otherwise (also when asked
    /// before). Aborts the transport's requests in flight.
    bool requestCancellation();

    /// Deletes this device's local data (the store's reset) after turning synchronisation off. Fails with
    /// ResetWhileSyncingMessage while a run holds the engine, or with the error of either step.
    [[nodiscard]] Result<> resetLocal();

    [[nodiscard]] std::string const& deviceId() const noexcept { return m_deviceId; }
    /// The sync log, for transports built for this engine.
    [[nodiscard]] std::shared_ptr<cloud::EventLog> log() const noexcept;

private:
    struct Run;

    /// A local image file whose content was found to hash to `hash`, and what the file system said about it then.
    struct VerifiedImage {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNanos = 0;
        std::int64_t changedNanos = 0;
        std::string hash;
    };

    /// One run, phase after phase; each phase checks for a cancellation before it changes anything that lasts.
    [[nodiscard]] Result<SyncSummary> syncLocked(Run& run);

    // The phases of a run, in order. A failing phase ends the run with its error; what earlier phases wrote stays
    // valid on its own (the store is changed in whole transactions, the cloud by whole files).

    /// Hooks for the photo transfers that report to this engine's log, progress and cancellation; built once per run.
    [[nodiscard]] TransferHooks transferHooks();
    /// A tested transport to the active provider whose sync folders exist, registered so that a cancellation
    /// aborts its requests. Fails with SyncDisabledMessage when no provider is active.
    [[nodiscard]] Result<> connect(Run& run);
    /// The local state and every device's snapshot (this device's own included), each within MaxSnapshotBytes
    /// and readable; fails naming the first snapshot that is not.
    [[nodiscard]] Result<> downloadSnapshots(Run& run);
    /// One listed snapshot downloaded (or, unchanged since an earlier run, read from the kept copy) and parsed into
    /// the run. An unreadable document is skipped (and, when it is another device's, noted as a warning); a failed
    /// download or an oversized file fails the run.
    [[nodiscard]] Result<> readSnapshot(Run& run, cloud::RemoteFile const& file);
    void addSnapshot(Run& run, cloud::RemoteFile const& file, std::string bytes, Snapshot parsed);
    void noteDamagedPeer(Run& run, std::string const& fileName);
    /// Merges the exclusions and finds the excluded branches; the branches another device keeps for itself leave
    /// the local store (records and photo files) in one transaction. This device's own branches are found over
    /// the merged items, so that what other devices synced into them is merged here, not lost.
    [[nodiscard]] Result<> resolveBranches(Run& run);
    /// Items and photos outside the excluded branches merged, the revision ceiling above every counter seen, and
    /// the photos of purged items stamped deleted. Changes nothing outside the run.
    void mergeItemsAndPhotos(Run& run);
    /// Every live merged photo has its file locally when the cloud has it (content checked against its hash);
    /// files of deleted photos are gone.
    [[nodiscard]] Result<> fetchMissingPhotos(Run& run);
    /// Warnings and counts for the photos a download could not bring: damaged in the cloud, or not there.
    void notePhotosNotFetched(Run& run, std::vector<PhotoDownloadJob> const& jobs, TransferOutcome const& outcome);
    /// Each item's primary photo hash, the reminders, tags and tag links merged, and purges carried to reminders
    /// and tag links. Changes nothing outside the run.
    void completeMerge(Run& run);
    /// The merge applied to the store in one transaction, settled against changes made meanwhile.
    [[nodiscard]] Result<> applyMerge(Run& run);
    /// Every live photo file the cloud lacks is uploaded once per hash, and only with content matching its hash;
    /// photos of branches kept on one computer stay here. Notes which files the cloud holds now.
    [[nodiscard]] Result<> uploadMissingPhotos(Run& run);
    /// Fails with PhotoNotStoredMessage unless a listing shows every uploaded file whole (where it tells sizes).
    [[nodiscard]] Result<> verifyUploadedPhotos(Run& run, std::vector<PhotoUploadJob> const& jobs);
    /// The downloaded snapshots uploaded again without the branches kept on one computer (except one that its
    /// owner replaced since it was read), then this device's own snapshot, which leaves out the branches it keeps
    /// for itself and photos whose files are not in the cloud yet.
    [[nodiscard]] Result<> publishSnapshots(Run& run);
    /// Cloud photo files that only removed branches used, and that no published snapshot names, are deleted; a
    /// failed delete is ignored (it costs space, never data). A file of this device's own branches stays until it
    /// is safely here, and nothing is deleted in a run that found a snapshot replaced meanwhile.
    [[nodiscard]] Result<> removeUnusedPhotos(Run& run);
    /// Whether any snapshot in the cloud differs from the version this run read (by ETag and size), or appeared.
    [[nodiscard]] Result<bool> snapshotsChangedSinceRead(Run& run);
    /// The summary of the finished run.
    [[nodiscard]] SyncSummary summarize(Run& run);

    [[nodiscard]] Result<ProviderConnection> client();
    [[nodiscard]] std::string providerName();
    void setProgress(
        bool running, int percent, std::string_view stage, std::int64_t current = 0, std::int64_t total = 0);
    void resetCancellation();
    void registerActiveCloud(std::shared_ptr<cloud::CloudTransport> const& transport);
    void clearActiveCloud();
    [[nodiscard]] bool cancellationRequested() const;
    [[nodiscard]] Result<> checkCancellation() const;
    void writeStatus(json::Value status);
    void logStage(std::string_view stage, json::Object fields = {});
    /// Whether the local image stored under `photoId` exists and its SHA-256 is `hash`.
    [[nodiscard]] bool localImageMatches(std::string const& photoId, std::string const& hash);

    data::Store& m_store;
    std::string m_deviceId;
    SyncEnvironment m_environment;
    std::shared_ptr<SyncLogger> m_logger;
    SnapshotCache m_snapshotCache; // used only while m_runMutex is held
    // Image files already hashed by earlier runs, by path; used only while m_runMutex is held.
    std::map<std::string, VerifiedImage, std::less<>> m_verifiedImages;

    std::mutex m_runMutex; // held for a whole run or reset; only ever try-locked
    mutable std::shared_mutex m_progressMutex;
    json::Value m_progress = json::Value::newObject(); // guarded by m_progressMutex, replaced whole
    mutable std::mutex m_cancelMutex;
    bool m_cancelled = false;                             // guarded by m_cancelMutex
    std::shared_ptr<cloud::CloudTransport> m_activeCloud; // guarded by m_cancelMutex
};

} // namespace trovefold::sync
