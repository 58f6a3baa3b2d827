// photo_transfer.h: moving photo files between the local image folder and the cloud with small worker pools.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/cloud/cloud_transport.h"
#include "server/cloud/event_log.h"
#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::data {
class Store;
}

namespace trovefold::sync {

/// The user text of a synchronisation that ended because of a cancellation request (kind Cancelled).
inline constexpr std::string_view SyncCancelledMessage = "Синхронизация остановлена";
/// The cancelled error every part of a synchronisation returns.
[[nodiscard]] Error cancelledError();

/// Upper bound of every transfer pool, whatever a transport asks for.
inline constexpr int MaxPhotoWorkers = 8;

struct PhotoUploadJob {
    std::string hash;    ///< SHA-256 of `payload`, lower-case hexadecimal
    std::string payload; ///< the verified file content
};

struct PhotoDownloadJob {
    std::string hash;                  ///< the file to fetch
    std::vector<std::string> photoIds; ///< every photo record that needs it; the file is saved under each id
};

/// What a transfer reports back to the synchronisation that runs it. Every hook may be empty.
struct TransferHooks {
    cloud::EventLog* log = nullptr;
    /// True once a cancellation has been requested; polled by the workers before each job.
    std::function<bool()> cancellationRequested;
    /// Progress of the batch: stage, percent, current, total. Called on the caller's thread only.
    std::function<void(std::string_view stage, int percent, std::int64_t current, std::int64_t total)> progress;
};

/// Outcome of a batch: the files moved, and the first error (or the cancelled error).
struct TransferOutcome {
    std::int64_t count = 0;
    Result<> status;
    /// Downloads only: hashes whose cloud file did not hash to its name, and hashes the cloud has no file of.
    std::vector<std::string> damaged;
    std::vector<std::string> missing;
};

/// The number of workers for `jobs` jobs when the transport offers `offered`: 1 without an offer or for a value
/// below 1, never more than the jobs, never more than MaxPhotoWorkers.
[[nodiscard]] int photoPoolSize(std::optional<int> offered, std::size_t jobs) noexcept;

/// Uploads every job (distinct hashes, verified content) with the transport's upload pool; progress runs from 70
/// to 85 % in stage "uploading_photos". A failed upload does not stop the others: the batch ends, then the first
/// error is returned with the number of successful uploads. After a cancellation request the remaining jobs are
/// answered with the cancelled error without traffic, and the outcome is the cancelled error.
[[nodiscard]] TransferOutcome uploadPhotos(
    cloud::CloudTransport& transport, std::vector<PhotoUploadJob> const& jobs, TransferHooks const& hooks);

/// Downloads every job with the transport's download pool and saves content that hashes to the job's name under
/// each of its photo ids (writes happen on the calling thread). Content with another hash is dropped, logged
/// ("photo_hash_mismatch") and listed in `damaged`; a missing remote file saves nothing and is listed in `missing`.
/// Neither is an error: the file is tried again by the next run. Progress runs from 30 to 65 % in stage
/// "downloading_photos", starting from `present` of `total` photo records. Returns the number of files saved and the
/// first error (transport or save), or the cancelled error after a cancellation request.
[[nodiscard]] TransferOutcome downloadPhotos(cloud::CloudTransport& transport, data::Store const& store,
    std::vector<PhotoDownloadJob> const& jobs, std::int64_t present, std::int64_t total, TransferHooks const& hooks);

/// Photos with a non-empty "imageHash" that are neither deleted nor purged and belong to an item that is neither.
[[nodiscard]] std::int64_t countActivePhotos(
    std::vector<json::Value> const& items, std::vector<json::Value> const& photos);

} // namespace trovefold::sync
