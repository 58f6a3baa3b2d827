// webdav.h: the WebDAV cloud transport (generic server, Koofr, InfiniCLOUD, Jianguoyun, Mail.ru Cloud).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/cloud/cancellation.h"
#include "server/cloud/cloud_transport.h"
#include "server/cloud/event_log.h"
#include "server/cloud/http_client.h"
#include "server/cloud/multistatus.h"
#include "server/cloud/webdav_layout.h"

namespace trovefold::cloud {

/// How much of an answer a transport reads, by what the answer may hold. Downloads are read one byte past their
/// limit, so that the caller can tell a file that is too large; a listing past its limits fails.
struct AnswerLimits {
    std::size_t snapshotBytes = MaxSnapshotBytes;
    std::size_t photoBytes = MaxSyncedPhotoBytes;
    /// A listing of the photo folder names every photo file: about 300 bytes and one entry per file.
    std::size_t listingBytes = 512 * 1024 * 1024;
    std::size_t listingEntries = 1'000'000;
    /// Answers whose body nobody reads but for an error text: uploads, folder creation, moves, deletions.
    std::size_t otherBytes = 1024 * 1024;
};

/// Collaborators of a transport that tests replace.
struct WebDAVOptions {
    /// Called instead of sleeping between attempts (the wait still ends early on cancellation when it returns).
    /// Empty means real sleeping.
    std::function<void(std::chrono::milliseconds)> wait;
    AnswerLimits limits;
    /// A transfer that moves no byte for this long fails that attempt.
    std::chrono::milliseconds stallTimeout = HttpClient::DefaultStallTimeout;
};

/// One configured WebDAV account. Built for one synchronisation or one connection test, then dropped.
/// Every operation is safe on up to 8 threads at once; test() only while nothing else uses the transport.
class WebDAV final : public CloudTransport {
public:
    static constexpr std::chrono::milliseconds RequestTimeout { 240'000 };
    static constexpr std::chrono::milliseconds TestTimeout { 15'000 };
    /// How long the removal of a temporary file may take after a cancellation closed the transport.
    static constexpr std::chrono::milliseconds CleanupTimeout { 10'000 };

    WebDAV(WebDAV const&) = delete;
    WebDAV& operator=(WebDAV const&) = delete;
    ~WebDAV() override;

    // --- CloudTransport ---------------------------------------------------------------------------------------
    [[nodiscard]] Result<> deleteImage(std::string_view hash) override;
    [[nodiscard]] Result<std::string> download(std::string_view url) override;
    [[nodiscard]] Result<std::optional<std::string>> downloadImage(std::string_view hash) override;
    [[nodiscard]] Result<> ensureSyncFolders() override;
    [[nodiscard]] Result<std::set<std::string>> listImageHashes() override;
    [[nodiscard]] Result<std::vector<RemoteFile>> listSnapshots() override;
    [[nodiscard]] Result<> test() override;
    [[nodiscard]] Result<> uploadImage(std::string_view hash, std::string_view bytes) override;
    [[nodiscard]] Result<> uploadSnapshot(std::string_view deviceId, std::string_view bytes) override;
    [[nodiscard]] Result<RemoteImages> listImages() override;
    /// Reads the file again and compares, then writes with If-Match when the listing gave an ETag (a 412 means the
    /// owner published meanwhile), otherwise by the atomic upload; the stored size is checked afterwards.
    [[nodiscard]] Result<bool> replaceSnapshot(std::string_view deviceId, std::string_view bytes,
        RemoteFile const& read, std::string_view readDigest) override;
    void cancelActiveRequests() override;
    [[nodiscard]] std::optional<int> photoUploadConcurrency() const override { return 8; }
    [[nodiscard]] std::optional<int> photoDownloadConcurrency() const override { return 8; }

    // --- HTTP layer --------------------------------------------------------------------------------------------
    /// Sends `method` to `url` with the planned attempts and waits (6 for Jianguoyun, 3 otherwise, for GET, PUT,
    /// MKCOL, DELETE and PROPFIND; 1 for other methods). A status outside `accepted` is an HttpStatus error. The
    /// answer is read up to `readLimit` bytes (0: the limit of answers nobody reads, AnswerLimits::otherBytes).
    /// Requests go only to the root's origin: another URL fails (Plain) unsent, and so does a redirect elsewhere.
    [[nodiscard]] Result<HttpResponse> request(std::string_view method, std::string_view url, std::string_view body,
        HttpHeaders const& headers, std::initializer_list<int> accepted, std::size_t readLimit = 0);
    /// One attempt; `attempt` (1-based) is only logged.
    [[nodiscard]] Result<HttpResponse> requestOnce(std::string_view method, std::string_view url, std::string_view body,
        HttpHeaders const& headers, std::initializer_list<int> accepted, int attempt, std::size_t readLimit = 0);
    /// The entries of a folder (not the folder itself), in the server's order.
    [[nodiscard]] Result<std::vector<RemoteFile>> listFolder(std::string_view url);
    /// Like listFolder, but a missing folder gives an empty list.
    [[nodiscard]] Result<std::vector<RemoteFile>> listFolderOrNil(std::string_view url);
    /// GET; std::nullopt without error on 404.
    [[nodiscard]] Result<std::optional<std::string>> downloadOrNil(std::string_view url);
    /// MKCOL; an existing folder (405) counts as created.
    [[nodiscard]] Result<> ensureFolder(std::string_view url);
    /// PROPFIND with Depth 0; false on 404.
    [[nodiscard]] Result<bool> resourceExists(std::string_view url);
    /// PROPFIND with Depth 0: the resource's properties, or std::nullopt on 404.
    [[nodiscard]] Result<std::optional<DavProps>> resourceProps(std::string_view url);
    /// Stores `bytes` so that readers see the whole file or none of it: PUT to a temporary name, then MOVE,
    /// with a direct PUT when the server cannot move. A MOVE whose answer was lost counts only once the server
    /// shows that it took effect; a cancellation ends the upload at once. The temporary file never outlives the
    /// call. Jianguoyun gets one direct PUT.
    [[nodiscard]] Result<> uploadAtomic(
        std::string_view targetURL, std::string_view bytes, std::string_view contentType);

    [[nodiscard]] std::string const& rootURL() const noexcept { return m_rootURL; }
    [[nodiscard]] std::string const& serviceName() const noexcept { return m_serviceName; }
    [[nodiscard]] std::string const& provider() const noexcept { return m_provider; }
    [[nodiscard]] WebDAVPaths const& paths() const noexcept { return m_paths; }
    /// Whether requests carry an Authorization header.
    [[nodiscard]] bool hasCredentials() const noexcept { return m_credentials.has_value(); }

private:
    friend Result<std::shared_ptr<WebDAV>> newWebDAV(std::string_view, std::string_view, std::string_view,
        std::string_view, std::shared_ptr<EventLog>, WebDAVOptions);
    WebDAV() = default;

    void log(std::string_view event, json::Object fields) const;
    /// Waits before the next attempt; false when the scope closed meanwhile.
    [[nodiscard]] bool waitCancellable(std::chrono::milliseconds delay) const;
    [[nodiscard]] HttpClient client() const;
    /// The request as sent: the transport's own headers, then `headers`.
    [[nodiscard]] HttpRequest buildRequest(
        std::string_view method, std::string_view url, std::string_view body, HttpHeaders const& headers) const;
    /// Whether the file at `target` is the one just uploaded to `temporary` (`length` bytes, answered with
    /// `uploadedETag`): the temporary name is gone and the target has that length (and that ETag when both are
    /// known).
    [[nodiscard]] Result<bool> moveTookEffect(
        std::string_view temporary, std::string_view target, std::size_t length, std::string_view uploadedETag);
    /// Fails unless the server shows a file of `length` bytes at `target`: a server on a full disk or with a
    /// read-only folder may acknowledge a write it never did.
    [[nodiscard]] Result<> verifyStored(std::string_view target, std::size_t length);
    /// Deletes an upload's temporary file, also after a cancellation; the outcome is ignored.
    void removeTemporary(std::string_view url);

    std::optional<HttpCredentials> m_credentials; // never logged
    // Set once the server has refused Basic and asked for Digest: later requests negotiate from the start instead
    // of being refused first.
    mutable std::atomic<bool> m_negotiateAuth { false };
    std::string m_rootURL;
    std::string m_serviceName;
    std::string m_provider;
    WebDAVPaths m_paths;
    std::optional<HttpClient> m_client;
    std::shared_ptr<EventLog> m_logger;
    WebDAVOptions m_options;
    CancellationScope m_scope;
};

/// Builds a transport for provider `provider` ("webdav", "koofr", "infinicloud", "jianguoyun", "mailru"; any
/// other key behaves like "webdav"). Fails (Plain, user message) on an invalid root or when exactly one of the
/// trimmed user name and the password is empty. `logger` may be null.
[[nodiscard]] Result<std::shared_ptr<WebDAV>> newWebDAV(std::string_view provider, std::string_view rootAddress,
    std::string_view username, std::string_view password, std::shared_ptr<EventLog> logger, WebDAVOptions options = {});

/// Like newWebDAV for the keys "koofr", "webdav", "jianguoyun" and "infinicloud"; any other key fails with
/// "Неизвестный провайдер WebDAV".
[[nodiscard]] Result<std::shared_ptr<WebDAV>> newProviderWebDAV(std::string_view provider, std::string_view rootAddress,
    std::string_view username, std::string_view password, std::shared_ptr<EventLog> logger, WebDAVOptions options = {});

} // namespace trovefold::cloud
