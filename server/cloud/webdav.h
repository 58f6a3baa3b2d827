// webdav.h: the WebDAV cloud transport (generic server, Koofr, InfiniCLOUD, Jianguoyun, Mail.ru Cloud).
#pragma once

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
#include "server/cloud/webdav_layout.h"

namespace trovefold::cloud {

/// Collaborators of a transport that tests replace.
struct WebDAVOptions {
    /// Called instead of sleeping between attempts (the wait still ends early on cancellation when it returns).
    /// Empty means real sleeping.
    std::function<void(std::chrono::milliseconds)> wait;
};

/// One configured WebDAV account. Built for one synchronisation or one connection test, then dropped.
/// Every operation is safe on up to 8 threads at once; test() only while nothing else uses the transport.
class WebDAV final : public CloudTransport {
public:
    static constexpr std::chrono::milliseconds RequestTimeout{240'000};
    static constexpr std::chrono::milliseconds TestTimeout{15'000};
    static constexpr std::size_t MaxResponseBytes = 838'860'800; // 800 MiB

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
    void cancelActiveRequests() override;
    [[nodiscard]] std::optional<int> photoUploadConcurrency() const override { return 8; }
    [[nodiscard]] std::optional<int> photoDownloadConcurrency() const override { return 8; }

    // --- HTTP layer --------------------------------------------------------------------------------------------
    /// Sends `method` to `url` with the planned attempts and waits (6 for Jianguoyun, 3 otherwise, for GET, PUT,
    /// MKCOL, DELETE and PROPFIND; 1 for other methods). A status outside `accepted` is an HttpStatus error.
    [[nodiscard]] Result<HttpResponse> request(std::string_view method, std::string_view url, std::string_view body,
                                               HttpHeaders const& headers, std::initializer_list<int> accepted);
    /// One attempt; `attempt` (1-based) is only logged.
    [[nodiscard]] Result<HttpResponse> requestOnce(std::string_view method, std::string_view url,
                                                   std::string_view body, HttpHeaders const& headers,
                                                   std::initializer_list<int> accepted, int attempt);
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
    /// Stores `bytes` so that readers see the whole file or none of it: PUT to a temporary name, then MOVE,
    /// with a direct PUT when the server cannot move. Jianguoyun gets one direct PUT.
    [[nodiscard]] Result<> uploadAtomic(std::string_view targetURL, std::string_view bytes, std::string_view contentType);

    [[nodiscard]] std::string const& rootURL() const noexcept { return m_rootURL; }
    [[nodiscard]] std::string const& serviceName() const noexcept { return m_serviceName; }
    [[nodiscard]] std::string const& provider() const noexcept { return m_provider; }
    [[nodiscard]] WebDAVPaths const& paths() const noexcept { return m_paths; }
    /// Whether requests carry an Authorization header.
    [[nodiscard]] bool hasCredentials() const noexcept { return !m_auth.empty(); }

private:
    friend Result<std::shared_ptr<WebDAV>> newWebDAV(std::string_view, std::string_view, std::string_view,
                                                     std::string_view, std::shared_ptr<EventLog>, WebDAVOptions);
    WebDAV() = default;

    void log(std::string_view event, json::Object fields) const;
    /// Waits before the next attempt; false when the scope closed meanwhile.
    [[nodiscard]] bool waitCancellable(std::chrono::milliseconds delay) const;
    void waitUninterrupted(std::chrono::milliseconds delay) const;
    [[nodiscard]] HttpClient client() const;

    std::string m_username;
    std::string m_auth; // never logged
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
                                                        std::string_view username, std::string_view password,
                                                        std::shared_ptr<EventLog> logger, WebDAVOptions options = {});

/// Like newWebDAV for the keys "koofr", "webdav", "jianguoyun" and "infinicloud"; any other key fails with
/// "Неизвестный провайдер WebDAV".
[[nodiscard]] Result<std::shared_ptr<WebDAV>> newProviderWebDAV(std::string_view provider,
                                                                std::string_view rootAddress,
                                                                std::string_view username, std::string_view password,
                                                                std::shared_ptr<EventLog> logger,
                                                                WebDAVOptions options = {});

} // namespace trovefold::cloud
