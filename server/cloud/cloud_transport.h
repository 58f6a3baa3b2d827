// cloud_transport.h: the contract every cloud storage (WebDAV, Google Drive) fulfils for synchronisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/ids.h"
#include "server/core/result.h"

namespace trovefold::cloud {

/// Largest snapshot document a device reads; a larger one is refused, and no transport reads more than one byte past
/// it.
inline constexpr std::size_t MaxSnapshotBytes = 16 * 1024 * 1024;
/// Largest photo file a transfer reads: prepared photos stay far below it, and a backup brings files of at most
/// 80 MiB. A longer answer is read only one byte past it, which then fails the file's hash check.
inline constexpr std::size_t MaxSyncedPhotoBytes = 80 * 1024 * 1024;

/// One entry of a remote folder listing.
struct RemoteFile {
    std::string name;        ///< display name, or the percent-decoded last segment of the path
    std::string url;         ///< absolute URL; a folder's URL ends in "/"; what CloudTransport::download takes
    bool collection = false; ///< the entry is a folder
    std::string etag;        ///< entity tag as the server reports it, possibly empty
    std::int64_t size = 0;   ///< content length in bytes, 0 when not reported
    bool sizeKnown = false;  ///< the listing reported the size (so a `size` of 0 is an empty file)
    std::string modified {}; ///< last modification as the server reports it (an HTTP date), possibly empty

    friend bool operator==(RemoteFile const&, RemoteFile const&) = default;
};

/// Photo files in the cloud by content hash, with the stored size where the listing tells it.
using RemoteImages = std::map<std::string, std::optional<std::int64_t>, std::less<>>;

/// The file name of a device's snapshot in the devices folder, the same on every transport (WebDAV and Google
/// Drive): the identifier with every character other than ASCII letters, digits, ".", "-" and "_" as "_", and
/// ".json".
[[nodiscard]] std::string snapshotFileName(std::string_view deviceId);

/// A cloud folder holding device snapshots and photo files. The sync engine and photo transfer hold a transport
/// only through this interface. A transport is built for one synchronisation or one connection test.
///
/// Thread safety: every operation may run on up to 8 threads at once (photo transfer); cancelActiveRequests()
/// may be called from any thread at any time. test() must only run while nothing else uses the transport.
///
/// Failures: ErrorKind::HttpStatus (the server answered with an unexpected status; httpInfo() holds status,
/// body, service and user message), ErrorKind::Transport (no usable answer), ErrorKind::Cancelled (the
/// cancellation scope was closed), Plain for everything else (bad hash, unreadable listing).
class CloudTransport {
public:
    virtual ~CloudTransport() = default;

    /// Removes the photo file of content hash `hash`; a file that does not exist counts as removed.
    [[nodiscard]] virtual Result<> deleteImage(std::string_view hash) = 0;
    /// Fetches one file named by the `url` of a RemoteFile that listSnapshots() returned.
    [[nodiscard]] virtual Result<std::string> download(std::string_view url) = 0;
    /// Fetches the photo file of `hash`; std::nullopt (and no error) when no such file exists.
    [[nodiscard]] virtual Result<std::optional<std::string>> downloadImage(std::string_view hash) = 0;
    /// Creates the synchronisation folders where missing.
    [[nodiscard]] virtual Result<> ensureSyncFolders() = 0;
    /// The lower-case content hashes of all photo files present; empty when the photo folder is missing.
    [[nodiscard]] virtual Result<std::set<std::string>> listImageHashes() = 0;
    /// One entry per device snapshot file; empty when the devices folder is missing.
    [[nodiscard]] virtual Result<std::vector<RemoteFile>> listSnapshots() = 0;
    /// Checks that the account and the storage are reachable.
    [[nodiscard]] virtual Result<> test() = 0;
    /// Stores a photo file under its hash.
    [[nodiscard]] virtual Result<> uploadImage(std::string_view hash, std::string_view bytes) = 0;
    /// Stores this device's snapshot, replacing the previous one.
    [[nodiscard]] virtual Result<> uploadSnapshot(std::string_view deviceId, std::string_view bytes) = 0;

    /// The photo files present, with their sizes where known. By default listImageHashes() without sizes.
    [[nodiscard]] virtual Result<RemoteImages> listImages()
    {
        RemoteImages images;
        for (auto const& hash : TF_TRY(listImageHashes()))
            images.emplace(hash, std::nullopt);
        return images;
    }

    /// Replaces another device's snapshot, but only while the file is still the version this device read: `read`
    /// is the listing entry it came from, `readDigest` the SHA-256 of the bytes read then. Returns false, having
    /// written nothing, when the owner published meanwhile: writing then would put older records over newer ones.
    /// By default the file is read again just before the write and compared.
    [[nodiscard]] virtual Result<bool> replaceSnapshot(
        std::string_view deviceId, std::string_view bytes, RemoteFile const& read, std::string_view readDigest)
    {
        if (sha256Hex(TF_TRY(download(read.url))) != readDigest)
            return false;
        TF_TRY(uploadSnapshot(deviceId, bytes));
        return true;
    }

    // Optional capabilities. A transport that does not offer one keeps the default.

    /// Aborts every request in flight and makes every later request fail with ErrorKind::Cancelled, for good.
    /// The default does nothing (the transport cannot be cancelled).
    virtual void cancelActiveRequests() { }
    /// Number of photo uploads to run in parallel; std::nullopt when the transport states none.
    [[nodiscard]] virtual std::optional<int> photoUploadConcurrency() const { return std::nullopt; }
    /// Number of photo downloads to run in parallel; std::nullopt when the transport states none.
    [[nodiscard]] virtual std::optional<int> photoDownloadConcurrency() const { return std::nullopt; }

protected:
    CloudTransport() = default;
    CloudTransport(CloudTransport const&) = default;
    CloudTransport& operator=(CloudTransport const&) = default;
};

} // namespace trovefold::cloud
