// webdav.cpp: building a WebDAV transport and its operations over the sync folder layout.
#include "server/cloud/webdav.h"

#include <algorithm>

#include "server/cloud/multistatus.h"
#include "server/cloud/url.h"
#include "server/core/ids.h"
#include "server/core/text.h"

namespace trovefold::cloud {

WebDAV::~WebDAV() = default;

Result<std::shared_ptr<WebDAV>> newWebDAV(std::string_view provider, std::string_view rootAddress,
    std::string_view username, std::string_view password, std::shared_ptr<EventLog> logger, WebDAVOptions options)
{
    auto root = TF_TRY(normalizeWebDAVRoot(rootAddress));
    auto const user = std::string(text::trim(username));
    if (user.empty() != password.empty())
        return fail("Укажите и логин, и пароль WebDAV либо оставьте оба поля пустыми");
    std::shared_ptr<WebDAV> transport(new WebDAV());
    if (!user.empty())
        transport->m_credentials = HttpCredentials { user, std::string(password) };
    transport->m_serviceName = webDAVServiceName(provider);
    transport->m_provider = provider;
    transport->m_paths = WebDAVPaths::fromRoot(root);
    transport->m_rootURL = std::move(root);
    transport->m_client.emplace(WebDAV::RequestTimeout, options.stallTimeout);
    transport->m_logger = std::move(logger);
    transport->m_options = std::move(options);
    return transport;
}

Result<std::shared_ptr<WebDAV>> newProviderWebDAV(std::string_view provider, std::string_view rootAddress,
    std::string_view username, std::string_view password, std::shared_ptr<EventLog> logger, WebDAVOptions options)
{
    if (provider != "koofr" && provider != "webdav" && provider != "jianguoyun" && provider != "infinicloud")
        return fail("Неизвестный провайдер WebDAV");
    return newWebDAV(provider, rootAddress, username, password, std::move(logger), std::move(options));
}

Result<> WebDAV::ensureSyncFolders()
{
    // After the first run the folders are there: one listing says so, where creating each would cost a request. A
    // listing that fails or does not show both (another spelling of their addresses, say) leaves it to MKCOL.
    if (auto const listed = listFolderOrNil(m_paths.syncRoot)) {
        auto const present = [&listed](std::string const& url) {
            return std::ranges::any_of(
                *listed, [&url](RemoteFile const& entry) { return entry.collection && entry.url == url; });
        };
        if (present(m_paths.devices) && present(m_paths.images))
            return {};
    }
    for (auto const* folder : { &m_paths.appFolder, &m_paths.syncRoot, &m_paths.devices, &m_paths.images })
        TF_TRY(ensureFolder(*folder));
    return {};
}

Result<std::vector<RemoteFile>> WebDAV::listSnapshots()
{
    std::vector<RemoteFile> snapshots;
    std::set<std::string> seen;
    for (auto const& folder : m_paths.deviceFoldersRead) {
        auto entries = TF_TRY(listFolderOrNil(folder));
        for (auto& entry : entries) {
            auto const lowered = text::toLower(entry.name);
            // Names with ".tmp-" are left out even if they end in ".json", so a temporary file is
            // not taken for a snapshot. Both tests use the lowered name, while the entry keeps its
            // own spelling.
            if (entry.collection || !lowered.ends_with(".json") || lowered.find(".tmp-") != std::string::npos)
                continue;
            // The lower-case tree comes first, so its snapshot hides a same-named one in the capitalised tree.
            if (!seen.insert(lowered).second)
                continue;
            snapshots.push_back(std::move(entry));
        }
    }
    return snapshots;
}

Result<RemoteImages> WebDAV::listImages()
{
    auto const entries = TF_TRY(listFolderOrNil(m_paths.images));
    RemoteImages images;
    for (auto const& entry : entries) {
        auto const lowered = text::toLower(entry.name);
        if (entry.collection || !lowered.ends_with(".bin"))
            continue;
        auto const hash = std::string_view(lowered).substr(0, lowered.size() - 4);
        if (isValidHash(hash))
            images.emplace(hash, entry.sizeKnown ? std::optional<std::int64_t>(entry.size) : std::nullopt);
    }
    return images;
}

Result<std::set<std::string>> WebDAV::listImageHashes()
{
    std::set<std::string> hashes;
    for (auto& [hash, size] : TF_TRY(listImages()))
        hashes.insert(hash);
    return hashes;
}

namespace {

std::string snapshotURL(WebDAVPaths const& paths, std::string_view deviceId)
{
    return paths.devices + escapePathSegment(snapshotBaseName(deviceId)) + ".json";
}

constexpr std::string_view SnapshotContentType = "application/json; charset=utf-8";

} // namespace

Result<> WebDAV::uploadSnapshot(std::string_view deviceId, std::string_view bytes)
{
    auto const target = snapshotURL(m_paths, deviceId);
    TF_TRY(uploadAtomic(target, bytes, SnapshotContentType));
    return verifyStored(target, bytes.size());
}

Result<bool> WebDAV::replaceSnapshot(
    std::string_view deviceId, std::string_view bytes, RemoteFile const& read, std::string_view readDigest)
{
    // Read again even with an ETag: not every server honours If-Match (rclone ignores it), and a changed file is
    // never worth writing over.
    if (sha256Hex(TF_TRY(download(read.url))) != readDigest)
        return false;
    auto const target = snapshotURL(m_paths, deviceId);
    if (read.etag.empty()) {
        TF_TRY(uploadAtomic(target, bytes, SnapshotContentType));
    } else {
        // A conditional write must hit the file itself: a MOVE would test the temporary name. The servers that
        // honour If-Match write a PUT to a file of their own and rename it, so readers still see whole files.
        auto const put = request("PUT", target, bytes,
            { { "Content-Type", std::string(SnapshotContentType) }, { "If-Match", read.etag } }, { 200, 201, 204 });
        if (!put) {
            auto const* status = put.error().findHttpStatus();
            if (status != nullptr && status->httpInfo() != nullptr && status->httpInfo()->status == 412)
                return false;
            return fail(put.error());
        }
    }
    TF_TRY(verifyStored(target, bytes.size()));
    return true;
}

Result<> WebDAV::uploadImage(std::string_view hash, std::string_view bytes)
{
    // The hash is written as given once valid, so a caller's upper-case hash still names the same bytes.
    if (!isValidHash(hash))
        return fail("invalid SHA-256");
    return uploadAtomic(m_paths.images + std::string(hash) + ".bin", bytes, "application/octet-stream");
}

Result<std::optional<std::string>> WebDAV::downloadImage(std::string_view hash)
{
    if (!isValidHash(hash))
        return fail("invalid SHA-256");
    for (auto const& folder : m_paths.imageFoldersRead) {
        // A 404 moves on to the next folder, but another error ends the search at once, so a
        // failing server is not reported as a missing photo.
        auto bytes = TF_TRY(downloadOrNil(folder + std::string(hash) + ".bin"));
        if (bytes)
            return bytes;
    }
    return std::optional<std::string>();
}

Result<> WebDAV::deleteImage(std::string_view hash)
{
    if (!isValidHash(hash))
        return fail("invalid SHA-256");
    TF_TRY(request("DELETE", m_paths.images + std::string(hash) + ".bin", {}, {}, { 200, 202, 204, 404 }));
    return {};
}

Result<> WebDAV::test()
{
    // A connection test must answer quickly; the long limit is for photo transfers.
    auto const ownClient = *m_client;
    m_client.emplace(ownClient.withTimeout(TestTimeout));
    auto const result = requestOnce("PROPFIND", m_rootURL, PropfindBody,
        { { "Content-Type", "application/xml; charset=utf-8" }, { "Depth", "0" } }, { 200, 207 }, 1);
    m_client.emplace(ownClient);
    if (!result)
        return fail(result.error());
    return {};
}

// Closing the scope also ends waits between attempts, as waitCancellable then returns false.
void WebDAV::cancelActiveRequests() { m_scope.cancel(); }

} // namespace trovefold::cloud
