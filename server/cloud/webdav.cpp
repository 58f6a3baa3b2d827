// webdav.cpp: building a WebDAV transport and its operations over the sync folder layout.
#include "server/cloud/webdav.h"

#include "server/cloud/multistatus.h"
#include "server/cloud/url.h"
#include "server/core/base64.h"
#include "server/core/text.h"

namespace trovefold::cloud {

WebDAV::~WebDAV() = default;

// The user name is trimmed but the password is taken as given, so a password of blanks counts as
// present. The logger may be null; it is stored unchecked.
Result<std::shared_ptr<WebDAV>> newWebDAV(std::string_view provider, std::string_view rootAddress,
                                          std::string_view username, std::string_view password,
                                          std::shared_ptr<EventLog> logger, WebDAVOptions options)
{
    auto root = TF_TRY(normalizeWebDAVRoot(rootAddress));
    auto const user = std::string(text::trim(username));
    // Both sides are booleans, so "!=" holds when exactly one of the two is empty. Both empty
    // means access without credentials.
    if (user.empty() != password.empty())
        return fail("Укажите и логин, и пароль WebDAV либо оставьте оба поля пустыми");
    // The constructor is private and open to this function as a friend; std::make_shared could not
    // call it.
    std::shared_ptr<WebDAV> transport(new WebDAV());
    transport->m_username = user;
    // Without a user m_auth stays empty, which is what hasCredentials() tests.
    if (!user.empty())
        transport->m_auth = "Basic " + base64Encode(user + ":" + std::string(password));
    transport->m_serviceName = webDAVServiceName(provider);
    transport->m_provider = provider;
    // The paths are derived from `root` before the next line moves it away; swapping the two would
    // build them from a moved-from string.
    transport->m_paths = WebDAVPaths::fromRoot(root);
    transport->m_rootURL = std::move(root);
    transport->m_client.emplace(WebDAV::RequestTimeout);
    transport->m_logger = std::move(logger);
    transport->m_options = std::move(options);
    return transport;
}

Result<std::shared_ptr<WebDAV>> newProviderWebDAV(std::string_view provider, std::string_view rootAddress,
                                                  std::string_view username, std::string_view password,
                                                  std::shared_ptr<EventLog> logger, WebDAVOptions options)
{
    // The keys are compared exactly, including case. "mailru" is refused here, although newWebDAV
    // builds a transport for it.
    if (provider != "koofr" && provider != "webdav" && provider != "jianguoyun" && provider != "infinicloud")
        return fail("Неизвестный провайдер WebDAV");
    return newWebDAV(provider, rootAddress, username, password, std::move(logger), std::move(options));
}

Result<> WebDAV::ensureSyncFolders()
{
    // MKCOL does not create missing parents, so a folder must come after the one that contains it.
    // The first failure ends the loop and leaves the folders made so far; a repeated call is fine,
    // since ensureFolder accepts existing ones.
    for (auto const* folder : {&m_paths.appFolder, &m_paths.syncRoot, &m_paths.devices, &m_paths.images})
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

Result<std::set<std::string>> WebDAV::listImageHashes()
{
    // Lists the one folder that uploads go to, whereas downloadImage tries the folders in
    // imageFoldersRead. If the folder is missing, the set is empty.
    auto const entries = TF_TRY(listFolderOrNil(m_paths.images));
    std::set<std::string> hashes;
    for (auto const& entry : entries) {
        auto const lowered = text::toLower(entry.name);
        if (entry.collection || !lowered.ends_with(".bin"))
            continue;
        // Cuts off the four characters of ".bin". The view points into `lowered`, so the hash is
        // copied into the set before this iteration ends.
        auto const hash = std::string_view(lowered).substr(0, lowered.size() - 4);
        if (isValidHash(hash))
            hashes.emplace(hash);
    }
    return hashes;
}

Result<> WebDAV::uploadSnapshot(std::string_view deviceId, std::string_view bytes)
{
    // Escaping keeps a "/" in the base name from opening another folder level. The folder strings
    // must end in "/", since the name is appended directly.
    auto const name = escapePathSegment(snapshotBaseName(deviceId));
    return uploadAtomic(m_paths.devices + name + ".json", bytes, "application/json; charset=utf-8");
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
    // 404 counts as success because the photo is gone either way. This also covers a repeated
    // DELETE whose first answer was lost.
    TF_TRY(request("DELETE", m_paths.images + std::string(hash) + ".bin", {}, {}, {200, 202, 204, 404}));
    return {};
}

Result<> WebDAV::test()
{
    // A connection test must answer quickly; the long limit is for photo transfers.
    auto const ownClient = *m_client;
    // m_client is replaced without a lock, which is why nothing else may use the transport during
    // the test. `ownClient` has to be a copy, because emplace destroys the client it came from.
    m_client.emplace(ownClient.withTimeout(TestTimeout));
    // A single attempt without retries, so that repeated waits do not stretch the short limit.
    // Depth 0 asks about the root itself and not its entries.
    auto const result = requestOnce("PROPFIND", m_rootURL, PropfindBody,
                                    {{"Content-Type", "application/xml; charset=utf-8"}, {"Depth", "0"}}, {200, 207}, 1);
    // Restored before the result is looked at, so a failed test also leaves the long limit in
    // place.
    m_client.emplace(ownClient);
    if (!result)
        return fail(result.error());
    return {};
}

// Closing the scope also ends waits between attempts, as waitCancellable then returns false.
void WebDAV::cancelActiveRequests() { m_scope.cancel(); }

} // namespace trovefold::cloud
