// webdav_layout.cpp: root normalisation, provider names and file naming.
#include "server/cloud/webdav_layout.h"

#include <cstdlib>

#include "server/cloud/cloud_transport.h"
#include "server/cloud/url.h"
#include "server/core/text.h"

namespace trovefold::cloud {

namespace {

constexpr std::string_view InvalidAddressMessage = "Укажите корректный адрес WebDAV";

std::string endpoint(char const* variable, std::string_view builtIn)
{
    if (char const* value = std::getenv(variable); value != nullptr && *value != '\0')
        return value;
    return std::string(builtIn);
}

} // namespace

WebDAVPaths WebDAVPaths::fromRoot(std::string_view root)
{
    WebDAVPaths paths;
    paths.appFolder = std::string(root) + "trovefold/";
    paths.syncRoot = paths.appFolder + "sync-v3/";
    paths.devices = paths.syncRoot + "devices/";
    paths.images = paths.syncRoot + "images/";
    auto const legacy = std::string(root) + "Trovefold/sync-v3/";
    paths.deviceFoldersRead = { paths.devices, legacy + "devices/" };
    paths.imageFoldersRead = { paths.images, legacy + "images/" };
    return paths;
}

Result<std::string> normalizeWebDAVRoot(std::string_view address)
{
    auto const parsed = parseUrl(text::trim(address));
    if (!parsed || parsed->host.empty())
        return fail(InvalidAddressMessage);
    auto const scheme = text::toLower(parsed->scheme);
    if (scheme != "http" && scheme != "https")
        return fail(InvalidAddressMessage);
    if (parsed->hasFragment)
        return fail("Адрес WebDAV не должен содержать фрагмент");
    if (parsed->hasUserInfo)
        return fail("Логин и пароль WebDAV укажите в отдельных полях");
    std::string path = parsed->rawPath;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    path.push_back('/');
    if (!percentDecode(path))
        return fail(InvalidAddressMessage);
    return scheme + "://" + parsed->host + path;
}

std::string webDAVServiceName(std::string_view provider)
{
    if (provider == "koofr")
        return "Koofr WebDAV";
    if (provider == "mailru")
        return "Mail.ru WebDAV";
    if (provider == "jianguoyun")
        return "Jianguoyun WebDAV";
    if (provider == "infinicloud")
        return "InfiniCLOUD WebDAV";
    return "WebDAV";
}

std::string snapshotFileName(std::string_view deviceId) { return snapshotBaseName(deviceId) + ".json"; }

std::string snapshotBaseName(std::string_view deviceId)
{
    // One "_" per character, not per byte: other devices name the same file this way, and a name of their choosing
    // that differs from ours would leave two snapshots of one device, one of them stale for ever.
    std::string name;
    name.reserve(deviceId.size());
    std::size_t i = 0;
    while (i < deviceId.size()) {
        char const c = deviceId[i];
        bool const keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
            || c == '-' || c == '_';
        name.push_back(keep ? c : '_');
        static_cast<void>(text::decodeNext(deviceId, i)); // a byte that is no UTF-8 counts as one character
    }
    return name;
}

bool isValidHash(std::string_view hash)
{
    if (hash.size() != 64)
        return false;
    for (char const c : hash) {
        bool const hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

std::string koofrWebDAVRoot() { return endpoint("TROVEFOLD_KOOFR_WEBDAV_URL", TROVEFOLD_KOOFR_WEBDAV_URL); }
std::string jianguoyunWebDAVRoot()
{
    return endpoint("TROVEFOLD_JIANGUOYUN_WEBDAV_URL", TROVEFOLD_JIANGUOYUN_WEBDAV_URL);
}
std::string mailruWebDAVRoot() { return endpoint("TROVEFOLD_MAILRU_WEBDAV_URL", TROVEFOLD_MAILRU_WEBDAV_URL); }

bool isPresetWebDAVProvider(std::string_view provider) noexcept
{
    return provider == "koofr" || provider == "infinicloud" || provider == "jianguoyun";
}

Result<std::string> presetWebDAVURL(std::string_view provider, std::string_view serverURL)
{
    if (provider == "koofr")
        return koofrWebDAVRoot();
    if (provider == "jianguoyun")
        return jianguoyunWebDAVRoot();
    if (provider != "infinicloud")
        return fail(UnknownWebDAVProviderMessage);
    auto normalized = normalizeWebDAVRoot(serverURL);
    if (!normalized)
        return fail("Укажите WebDAV Connection URL из InfiniCLOUD");
    if (!text::toLower(*normalized).starts_with("https://"))
        return fail("InfiniCLOUD поддерживает только защищённое HTTPS-подключение");
    return normalized;
}

} // namespace trovefold::cloud
