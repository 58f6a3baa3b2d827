// webdav_layout.h: WebDAV root addresses, provider presets and where the sync files live inside the root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/core/result.h"

namespace trovefold::cloud {

inline constexpr std::string_view UnknownWebDAVProviderMessage = "Неизвестный провайдер WebDAV";

/// The synchronisation folders inside a normalised root R (which ends in "/"). Only the first entry of each
/// read list is ever written; the second is the capitalised tree other installations may have created.
struct WebDAVPaths {
    std::string appFolder;                      ///< R + "trovefold/"
    std::string syncRoot;                       ///< appFolder + "sync-v3/"
    std::string devices;                        ///< syncRoot + "devices/"
    std::string images;                         ///< syncRoot + "images/"
    std::vector<std::string> deviceFoldersRead; ///< devices, then R + "Trovefold/sync-v3/devices/"
    std::vector<std::string> imageFoldersRead;  ///< images, then R + "Trovefold/sync-v3/images/"

    [[nodiscard]] static WebDAVPaths fromRoot(std::string_view root);
};

/// Checks and normalises a root address the user entered: trimmed, http or https (lower-cased), with a host,
/// no fragment, no user information, no query, exactly one trailing "/". Fails (Plain) with a user message.
[[nodiscard]] Result<std::string> normalizeWebDAVRoot(std::string_view address);

/// "WebDAV", "Koofr WebDAV", "Mail.ru WebDAV", "Jianguoyun WebDAV" or "InfiniCLOUD WebDAV" by provider key;
/// "WebDAV" for an unknown key.
[[nodiscard]] std::string webDAVServiceName(std::string_view provider);

/// The snapshot file name of a device, without ".json": every character other than ASCII letters, digits,
/// ".", "-" and "_" becomes "_", one per character (a byte that is no UTF-8 counts as one).
[[nodiscard]] std::string snapshotBaseName(std::string_view deviceId);

/// Exactly 64 hexadecimal characters (either case).
[[nodiscard]] bool isValidHash(std::string_view hash);

/// The published WebDAV endpoints of the presets: build settings, each overridable by an environment variable
/// (TROVEFOLD_KOOFR_WEBDAV_URL, TROVEFOLD_JIANGUOYUN_WEBDAV_URL, TROVEFOLD_MAILRU_WEBDAV_URL) for tests.
[[nodiscard]] std::string koofrWebDAVRoot();
[[nodiscard]] std::string jianguoyunWebDAVRoot();
[[nodiscard]] std::string mailruWebDAVRoot();

/// "koofr", "infinicloud" and "jianguoyun": the WebDAV services whose address the user does not type in full.
[[nodiscard]] bool isPresetWebDAVProvider(std::string_view provider) noexcept;

/// The server address of a WebDAV preset: Koofr's and Jianguoyun's published endpoints, or for "infinicloud"
/// the user's Connection URL, normalised and required to be HTTPS. Fails (user message) for an unusable address
/// or an unknown preset.
[[nodiscard]] Result<std::string> presetWebDAVURL(std::string_view provider, std::string_view serverURL);

} // namespace trovefold::cloud
