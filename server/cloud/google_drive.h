// google_drive.h: the Google Drive cloud transport (Drive REST v3, files marked with private app properties).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/cloud/cancellation.h"
#include "server/cloud/cloud_transport.h"
#include "server/cloud/event_log.h"
#include "server/cloud/google_settings.h"
#include "server/cloud/http_client.h"

namespace trovefold::cloud {

/// Collaborators of a transport that tests replace.
struct GoogleDriveOptions {
    /// Called instead of sleeping between attempts (a closed scope still ends the request afterwards). Empty
    /// means real, cancellable sleeping.
    std::function<void(std::chrono::milliseconds)> wait;
    /// The clock of the access token's expiry. Empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    /// A listing that asks for more pages than this is refused, so a service that never ends its paging
    /// cannot keep a synchronisation busy for ever (1,000 pages hold a million files).
    std::size_t maxListPages = 1000;
};

/// One entry of a Drive listing.
struct DriveFile {
    std::string id;
    std::string name;
    std::string mimeType;
    std::map<std::string, std::string> appProperties;
};

/// One connected Google account. Built for one synchronisation, connection test or sign-in check, then dropped.
/// Every operation is safe on up to 8 threads at once; the access token and the folder ids are cached for the
/// transport's life under one lock. Failures are Plain errors with user messages ("Google Drive HTTP 403: ..."),
/// ErrorKind::Transport when no answer arrived, ErrorKind::Cancelled after cancelActiveRequests().
class GoogleDrive final : public CloudTransport {
public:
    static constexpr std::chrono::milliseconds RequestTimeout{60'000};
    /// Listings and creation answers are metadata; a page of 1,000 files is well under a megabyte.
    static constexpr std::size_t MaxMetadataBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::seconds TokenRefreshMargin{60};
    static constexpr std::chrono::seconds DefaultTokenLifetime{3600};

    GoogleDrive(GoogleDrive const&) = delete;
    GoogleDrive& operator=(GoogleDrive const&) = delete;
    ~GoogleDrive() override;

    // --- CloudTransport ---------------------------------------------------------------------------------------
    /// Only checks the hash: photo files on Google Drive are never deleted by the program.
    [[nodiscard]] Result<> deleteImage(std::string_view hash) override;
    /// `url` is "drive://" followed by a file id.
    [[nodiscard]] Result<std::string> download(std::string_view url) override;
    [[nodiscard]] Result<std::optional<std::string>> downloadImage(std::string_view hash) override;
    [[nodiscard]] Result<> ensureSyncFolders() override;
    [[nodiscard]] Result<std::set<std::string>> listImageHashes() override;
    [[nodiscard]] Result<std::vector<RemoteFile>> listSnapshots() override;
    /// Finds (or creates) the folder tree, like ensureSyncFolders().
    [[nodiscard]] Result<> test() override;
    [[nodiscard]] Result<> uploadImage(std::string_view hash, std::string_view bytes) override;
    [[nodiscard]] Result<> uploadSnapshot(std::string_view deviceId, std::string_view bytes) override;
    void cancelActiveRequests() override;
    [[nodiscard]] std::optional<int> photoUploadConcurrency() const override { return 8; }
    [[nodiscard]] std::optional<int> photoDownloadConcurrency() const override { return 8; }

    // --- Drive layer -------------------------------------------------------------------------------------------
    struct Response {
        std::string body;
        int status = 0;
    };
    /// A valid access token: the cached one unless it expires within 60 s, else a refreshed one. The lock is
    /// held during the refresh, so parallel callers wait for one refresh. A failed refresh keeps the cache.
    [[nodiscard]] Result<std::string> token();
    /// One Drive call: POST once, other methods up to three times (after 750 ms and 2 s) when the attempt failed
    /// to connect, failed to read, or answered 401, 408, 425, 429 or 5xx; a 401 on the first attempt drops the
    /// cached token. At most `maxBytes` of the answer are read.
    [[nodiscard]] Result<Response> request(std::string_view method, std::string const& url,
                                           std::string_view contentType, std::string_view body,
                                           std::size_t maxBytes = MaxMetadataBytes);
    /// Every file matching `query`, following the pages.
    [[nodiscard]] Result<std::vector<DriveFile>> listFiles(std::string const& query);
    /// The id of the marked folder `name` of `kind` under `parent`, created when missing. Two or more marked
    /// folders stop with the duplicate-folder message rather than guess which one holds the data.
    [[nodiscard]] Result<std::string> ensureMarkedFolder(std::string_view parent, std::string_view name,
                                                         std::string_view kind);
    /// Finds or creates the four folders once per transport.
    [[nodiscard]] Result<> discoverTree();
    [[nodiscard]] Result<std::vector<DriveFile>> folderFiles(std::string_view folderId);
    [[nodiscard]] Result<std::vector<DriveFile>> findFile(std::string_view folderId, std::string_view name);
    /// Creates a marked file or folder in one multipart request; returns its id.
    [[nodiscard]] Result<std::string> createDriveEntry(std::string_view parent, std::string_view name,
                                                       std::string_view mimeType, std::string_view kind,
                                                       std::string_view content);
    /// Replaces the content of the one file `name` in `folder`, or creates it.
    [[nodiscard]] Result<> uploadFile(std::string_view folderId, std::string_view name, std::string_view bytes,
                                      std::string_view mimeType);

private:
    friend std::shared_ptr<GoogleDrive> newGoogleDrive(std::string, std::shared_ptr<EventLog>, GoogleSettings,
                                                       GoogleDriveOptions);
    GoogleDrive() = default;

    struct Tree {
        std::string rootId, syncId, devicesId, imagesId;
    };
    [[nodiscard]] Result<Tree> tree();
    /// The content of the file a "drive://" URL names, at most `maxBytes` of it.
    [[nodiscard]] Result<std::string> downloadFile(std::string_view url, std::size_t maxBytes);
    void log(std::string_view event, json::Object fields) const;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const;
    [[nodiscard]] bool waitBeforeRetry(std::chrono::milliseconds delay) const;
    void dropToken();

    std::string m_refreshToken; // never logged
    GoogleSettings m_settings;
    std::optional<HttpClient> m_client;
    std::shared_ptr<EventLog> m_logger;
    GoogleDriveOptions m_options;
    CancellationScope m_scope;

    mutable std::mutex m_mutex; // over the token cache and the folder ids
    std::string m_accessToken;
    std::chrono::steady_clock::time_point m_expiresAt;
    Tree m_tree;
};

/// A transport for `refreshToken`; it never fails (an unusable token fails the first request). `logger` may be
/// null.
[[nodiscard]] std::shared_ptr<GoogleDrive> newGoogleDrive(std::string refreshToken, std::shared_ptr<EventLog> logger,
                                                          GoogleSettings settings = GoogleSettings::fromBuild(),
                                                          GoogleDriveOptions options = {});

/// A value for a Drive search: every backslash doubled, then every apostrophe preceded by a backslash.
[[nodiscard]] std::string driveQuote(std::string_view value);
/// The search for the marked folder `name` of `kind`, under `parent` when it is not empty.
[[nodiscard]] std::string markedFolderQuery(std::string_view parent, std::string_view name, std::string_view kind);
/// "Google Drive HTTP <status>: <error.message of the JSON body, or the status's reason phrase>" (Plain).
[[nodiscard]] Error googleDriveHTTPError(int status, std::string_view body);

} // namespace trovefold::cloud
