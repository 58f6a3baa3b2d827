// google_drive.h: the Google Drive cloud transport (Drive REST v3, files marked with private app properties).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/cloud/cancellation.h"
#include "server/cloud/cloud_transport.h"
#include "server/cloud/event_log.h"
#include "server/cloud/google_settings.h"
#include "server/cloud/http_client.h"
#include "server/core/json.h"

namespace trovefold::cloud {

/// The MIME type of a Drive folder, a metadata-only file.
inline constexpr std::string_view DriveFolderMimeType = "application/vnd.google-apps.folder";
/// The members of a listing that every search reads.
inline constexpr std::string_view DriveListFields
    = "nextPageToken,files(id,name,mimeType,appProperties,size,modifiedTime)";
/// The photo folder's listing: names and what Drive holds of each, and no more, for as many files as there are
/// photos.
inline constexpr std::string_view DrivePhotoListFields = "nextPageToken,files(id,name,size,md5Checksum)";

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
    /// The piece of a resumable upload sent in one request; a multiple of 256 KiB, as Drive requires of every
    /// chunk but the last. 8 MiB keep a chunk well inside the 60 s limit of a request on a slow line.
    std::size_t uploadChunkBytes = 8 * 1024 * 1024;
    /// The random part of a wait after a rate limit, at most one second. Empty means a uniform random value.
    std::function<std::chrono::milliseconds()> jitter;
};

/// One entry of a Drive listing, or the file an upload answers with.
struct DriveFile {
    std::string id;
    std::string name;
    std::string mimeType;
    std::map<std::string, std::string> appProperties;
    /// The content's length in bytes; nullopt when not asked for, or for a file without content.
    std::optional<std::int64_t> size;
    /// The content's MD5 in lower-case hex; empty when not asked for, or for a file without content.
    std::string md5Checksum;
};

/// The members of a File resource that the transport reads (each one optional, as a partial answer leaves it
/// out); nullopt when one of them is not of the documented type: `size` is an int64 sent as a decimal string.
[[nodiscard]] std::optional<DriveFile> readDriveFile(json::Value const& resource);

/// One connected Google account. Built for one synchronisation, connection test or sign-in check, then dropped.
/// Every operation is safe on up to 8 threads at once; the access token and the folder ids are cached for the
/// transport's life under one lock, and one backoff gate holds every worker back while Drive asks for a pause.
/// Failures are Plain errors with user messages ("Google Drive HTTP 403: ..."), ErrorKind::Transport when no answer
/// arrived, ErrorKind::Cancelled after cancelActiveRequests().
class GoogleDrive final : public CloudTransport {
public:
    static constexpr std::chrono::milliseconds RequestTimeout { 60'000 };
    /// Listings and creation answers are metadata; a page of 1,000 files is well under a megabyte.
    static constexpr std::size_t MaxMetadataBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::seconds TokenRefreshMargin { 60 };
    static constexpr std::chrono::seconds DefaultTokenLifetime { 3600 };
    /// Drive takes simple and multipart uploads of "5 MB or less"; larger content goes up resumably.
    static constexpr std::size_t MaxSimpleUploadBytes = 5 * 1024 * 1024;
    /// Every chunk of a resumable upload but the last is a multiple of this.
    static constexpr std::size_t UploadChunkUnit = 256 * 1024;
    /// How long one request may wait out rate limits in total before it gives up.
    static constexpr std::chrono::seconds RateLimitBudget { 60 };
    /// The longest single wait of the exponential backoff (Drive suggests 32 or 64 s).
    static constexpr std::chrono::seconds MaxBackoff { 32 };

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
    /// The photo listing's names, and its sizes, so that a file Drive holds cut short is uploaded again. A photo
    /// this transport uploaded has the size Drive's answer to the upload confirmed: a listing may show a replaced
    /// file's metadata late, and a stale size would fail the run's check of its own uploads.
    [[nodiscard]] Result<RemoteImages> listImages() override;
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
        HttpHeaders headers;
    };
    /// A valid access token: the cached one unless it expires within 60 s, else a refreshed one. The lock is
    /// held during the refresh, so parallel callers wait for one refresh. A failed refresh keeps the cache.
    [[nodiscard]] Result<std::string> token();
    /// One Drive call: POST once, other methods up to three times (after 750 ms and 2 s) when the attempt failed
    /// to connect, failed to read, or answered 401, 408, 425 or 5xx; a 401 on the first attempt drops the cached
    /// token. A rate limit (429, or 403 for userRateLimitExceeded or rateLimitExceeded) is waited out with truncated
    /// exponential backoff and jitter, or for its Retry-After, and repeated whatever the method, for at most
    /// RateLimitBudget in all. At most `maxBytes` of the answer are read.
    [[nodiscard]] Result<Response> request(std::string_view method, std::string const& url,
        std::string_view contentType, std::string_view body, std::size_t maxBytes = MaxMetadataBytes);
    /// Every file matching `query` with the members `fields` selects, following the pages. A page token Drive
    /// refuses restarts the listing from the first page, once.
    [[nodiscard]] Result<std::vector<DriveFile>> listFiles(
        std::string const& query, std::string_view fields = DriveListFields);
    /// The id of the marked folder `name` of `kind` under `parent`, created when missing. Two or more marked
    /// folders stop with the duplicate-folder message rather than guess which one holds the data.
    [[nodiscard]] Result<std::string> ensureMarkedFolder(
        std::string_view parent, std::string_view name, std::string_view kind);
    /// Finds or creates the four folders once per transport.
    [[nodiscard]] Result<> discoverTree();
    [[nodiscard]] Result<std::vector<DriveFile>> folderFiles(
        std::string_view folderId, std::string_view fields = DriveListFields);
    [[nodiscard]] Result<std::vector<DriveFile>> findFile(std::string_view folderId, std::string_view name);
    /// Creates a marked file or folder and returns its id: a folder by a metadata-only request, content of up to
    /// MaxSimpleUploadBytes in one multipart request, larger content by a resumable upload. Content that Drive
    /// answers it stored with another size or MD5 fails the call, as every upload of uploadFile() does.
    [[nodiscard]] Result<std::string> createDriveEntry(std::string_view parent, std::string_view name,
        std::string_view mimeType, std::string_view kind, std::string_view content);
    /// Replaces the content of the one file `name` in `folder` (by media upload, or resumably when large), or
    /// creates it.
    [[nodiscard]] Result<> uploadFile(
        std::string_view folderId, std::string_view name, std::string_view bytes, std::string_view mimeType);

private:
    friend std::shared_ptr<GoogleDrive> newGoogleDrive(
        std::string, std::shared_ptr<EventLog>, GoogleSettings, GoogleDriveOptions);
    GoogleDrive() = default;

    struct Tree {
        std::string rootId, syncId, devicesId, imagesId;
    };
    enum class Repeat : std::uint8_t {
        ByMethod, ///< a failed attempt is sent again unless it was a POST
        Never,    ///< the caller finds out itself what became of a failed attempt (a chunk of an upload)
    };
    /// Everything about one call that send() makes.
    struct Call {
        std::string_view method;
        std::string url;
        std::string_view contentType;
        std::string_view body;
        HttpHeaders headers; ///< besides Authorization, Accept and Content-Type
        std::size_t maxBytes = MaxMetadataBytes;
        Repeat repeat = Repeat::ByMethod;
        int alsoAnswers = 0; ///< a status besides 2xx that is an answer (308 of a resumable upload)
    };
    /// A failed call and the status of its last answer (0 when the attempts ran out or nothing answered).
    struct Failure {
        Error error;
        int status = 0;
    };
    [[nodiscard]] std::expected<Response, Failure> send(Call const& call);
    /// How long a call must wait before its next send because Drive asked the transport to slow down (zero when
    /// the gate is open), and the gate's generation at that moment.
    [[nodiscard]] std::pair<std::chrono::milliseconds, std::uint64_t> gateWait() const;
    /// Closes the gate after a rate limit on a request sent in `generation`: for `retryAfter` when the answer gave
    /// one, else for the next step of the transport's backoff. Answers to requests sent before the gate last
    /// closed only keep it closed, so 8 workers refused together count as one refusal, not eight.
    void closeGate(std::uint64_t generation, std::optional<std::chrono::milliseconds> retryAfter);
    void openGate();
    [[nodiscard]] std::chrono::milliseconds jitter() const;
    [[nodiscard]] Result<std::string> createFolder(
        std::string_view parent, std::string_view name, std::string_view kind);
    /// Uploads `bytes` through a resumable session that `method` on `url` opens with `metadata` (may be empty);
    /// returns the body of the final answer. A broken chunk is resumed from the offset Drive reports; a session Drive
    /// no longer knows is started over once.
    [[nodiscard]] Result<std::string> uploadResumable(std::string_view method, std::string const& url,
        std::string_view metadata, std::string_view mimeType, std::string_view bytes);
    [[nodiscard]] std::expected<Response, Failure> sendChunks(
        std::string const& session, std::string_view mimeType, std::string_view bytes);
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

    mutable std::mutex m_mutex; // over the token cache, the folder ids and the confirmed uploads
    std::string m_accessToken;
    std::chrono::steady_clock::time_point m_expiresAt;
    Tree m_tree;
    std::map<std::string, std::int64_t, std::less<>> m_uploadedImages; // hash -> bytes Drive confirmed

    mutable std::mutex m_gateMutex; // over the backoff gate, apart from m_mutex so a refresh never blocks it
    std::chrono::steady_clock::time_point m_gateOpensAt;
    int m_rateLimitStreak = 0; // rate limits in a row; the backoff doubles with each
    std::uint64_t m_gateGeneration = 0;
};

/// A transport for `refreshToken`; it never fails (an unusable token fails the first request). `logger` may be
/// null.
[[nodiscard]] std::shared_ptr<GoogleDrive> newGoogleDrive(std::string refreshToken, std::shared_ptr<EventLog> logger,
    GoogleSettings settings = GoogleSettings::fromBuild(), GoogleDriveOptions options = {});

/// A value for a Drive search: every backslash doubled, then every apostrophe preceded by a backslash.
[[nodiscard]] std::string driveQuote(std::string_view value);
/// The search for the marked folder `name` of `kind`, under `parent` when it is not empty.
[[nodiscard]] std::string markedFolderQuery(std::string_view parent, std::string_view name, std::string_view kind);
/// "Google Drive HTTP <status>: <error.message of the JSON body, or the status's reason phrase>" (Plain).
[[nodiscard]] Error googleDriveHTTPError(int status, std::string_view body);
/// The reason phrase registered for `status` (IANA HTTP status code registry), else the phrase of its class
/// ("Client Error" for an unregistered 4xx).
[[nodiscard]] std::string_view httpReasonPhrase(int status);
/// Whether an answer is Drive asking the client to slow down: 429, or 403 whose errors name the reason
/// userRateLimitExceeded or rateLimitExceeded. Other 403s (storage quota, permissions) are final.
[[nodiscard]] bool isDriveRateLimit(int status, std::string_view body);
/// The wait a Retry-After value asks for (delay-seconds or an HTTP-date, RFC 9110 10.2.3), measured from `now`;
/// nullopt when the value is empty or unreadable.
[[nodiscard]] std::optional<std::chrono::milliseconds> retryAfterDelay(
    std::string_view value, std::chrono::system_clock::time_point now);

} // namespace trovefold::cloud
