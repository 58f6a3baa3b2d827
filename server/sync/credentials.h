// credentials.h: the workspace's cloud accounts in "credentials.json", secrets kept only in protected form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/cloud/cloud_transport.h"
#include "server/cloud/event_log.h"
#include "server/cloud/webdav_layout.h"
#include "server/core/result.h"
#include "server/platform/key_store.h"
#include "server/sync/sync_engine.h"

namespace trovefold::sync {

namespace detail {
struct CredentialFile;
}

inline constexpr std::string_view CredentialKeyService = "app.trovefold.desktop.master-key";
using cloud::UnknownWebDAVProviderMessage;
inline constexpr std::string_view WebDAVLoginPairMessage
    = "Укажите и логин, и пароль WebDAV либо оставьте оба поля пустыми";
inline constexpr std::string_view GoogleNotConfiguredMessage = "Аккаунт Google не настроен";
inline constexpr std::string_view MailruNotConfiguredMessage = "Аккаунт Mail.ru не настроен";
inline constexpr std::string_view WebDAVNotConfiguredMessage = "WebDAV не настроен";

struct Credentials {
    std::string email;
    std::string password;
    bool active = false;
};

struct GoogleCredentials {
    std::string email;
    std::string refreshToken;
    bool active = false;
};

struct WebDAVCredentials {
    std::string serverURL;
    std::string username;
    std::string password;
    bool active = false;
};

/// What can be shown of a saved account without opening its secret.
struct SavedAccount {
    std::string email;     ///< Mail.ru and Google
    std::string serverURL; ///< WebDAV profiles
    std::string username;  ///< WebDAV profiles
};

/// The saved accounts, each present when its profile is complete (a WebDAV profile without password counts when it
/// has no user name either).
struct SavedAccounts {
    std::optional<SavedAccount> mailru;
    std::optional<SavedAccount> google;
    std::optional<SavedAccount> webdav;
    std::optional<SavedAccount> koofr;
    std::optional<SavedAccount> infiniCloud;
    std::optional<SavedAccount> jianguoyun;
};

/// True for the four WebDAV profile keys: "webdav", "koofr", "infinicloud", "jianguoyun".
[[nodiscard]] bool isWebDAVProviderKey(std::string_view key) noexcept;

/// The credentials file of one workspace. Changing operations are serialised by a lock of the store, so two
/// requests arriving together never lose one another's change; each rewrites the whole file (0600) atomically.
class CredentialStore {
public:
    /// `keyStore` keeps the AES-256 key that protects every secret; it is asked on each protect and unprotect.
    CredentialStore(std::filesystem::path file, std::shared_ptr<platform::KeyStore> keyStore);

    [[nodiscard]] std::filesystem::path const& file() const noexcept { return m_file; }
    /// "Secret Service + AES-256-GCM" or "key file + AES-256-GCM".
    [[nodiscard]] std::string protectionText() const;

    /// The active provider key; "none" together with the error when the file cannot be read.
    [[nodiscard]] Result<std::string> activeProvider() const;

    /// The saved accounts, read without opening any secret (so without asking the key store): for reports.
    [[nodiscard]] Result<SavedAccounts> savedAccounts() const;

    /// Saves the Mail.ru account and makes it active.
    [[nodiscard]] Result<> saveMailru(std::string_view email, std::string_view password);
    /// The Mail.ru account; nullopt unless both e-mail and password are known.
    [[nodiscard]] Result<std::optional<Credentials>> loadMailru() const;
    [[nodiscard]] Result<> saveGoogle(std::string_view email, std::string_view refreshToken);
    [[nodiscard]] Result<std::optional<GoogleCredentials>> loadGoogle() const;
    /// Why the saved Google token cannot be opened (the key is lost, the file came from another machine); nullopt
    /// when it opens or none is saved. Opening asks the key store, so the outcome is remembered for the version
    /// of the file it was found for (its digest: timestamps are too coarse to tell two quick saves apart).
    [[nodiscard]] std::optional<std::string> googleTokenProblem() const;
    /// Saves a WebDAV profile (address normalised; user name and password both set or both empty) and activates it.
    [[nodiscard]] Result<> saveProviderWebDAV(
        std::string_view key, std::string_view serverURL, std::string_view username, std::string_view password);
    [[nodiscard]] Result<std::optional<WebDAVCredentials>> loadProviderWebDAV(std::string_view key) const;
    /// Fails with GoogleNotConfiguredMessage without a saved Google token.
    [[nodiscard]] Result<> activateGoogle();
    /// No provider is active; profiles stay.
    [[nodiscard]] Result<> deactivate();
    [[nodiscard]] Result<> clearMailru();
    [[nodiscard]] Result<> clearGoogle();
    [[nodiscard]] Result<> clearProviderWebDAV(std::string_view key);

    /// The protected (Base64) form "KEYCHAIN1" of `text`; always encrypted, also for the empty text.
    [[nodiscard]] Result<std::string> protectText(std::string_view text) const;
    /// The secret of a protected text ("KEYCHAIN1" or the older "PLAIN1" form); "" for "".
    [[nodiscard]] Result<std::string> unprotectText(std::string_view protectedText) const;

private:
    enum class KeyUse : std::uint8_t { Seal, Open };
    /// The key of the key store. Sealing makes and stores one when none exists; opening never does (a new key
    /// cannot open what an old one sealed) and fails instead.
    [[nodiscard]] Result<std::string> loadKey(KeyUse use) const;
    /// The file as it is now, read under the lock.
    [[nodiscard]] Result<detail::CredentialFile> read() const;
    /// Reads the file, applies `apply` and writes the result, all under the lock; nothing is written when `apply`
    /// fails.
    [[nodiscard]] Result<> change(std::function<Result<>(detail::CredentialFile&)> const& apply);

    std::filesystem::path m_file;
    std::shared_ptr<platform::KeyStore> m_keyStore;
    mutable std::mutex m_mutex; // serialises read-change-write of the file

    struct OpenedToken {
        std::string fileDigest;
        std::optional<std::string> problem;
    };
    mutable std::mutex m_openedMutex; // over m_opened, apart from m_mutex: loadGoogle() takes that one
    mutable std::optional<OpenedToken> m_opened;
};

/// The transport of the active provider with its saved account, and the provider name for the log: WebDAV for
/// "mailru" (the Mail.ru preset, e-mail as user name) and the four WebDAV profiles, Google Drive (with the build's
/// Google settings) for "google". Fails with the load error, with the "not configured" text of the provider when
/// nothing is saved, or with SyncDisabledMessage when no provider is active.
[[nodiscard]] Result<ProviderConnection> connectActiveProvider(
    CredentialStore const& credentials, std::shared_ptr<cloud::EventLog> log);

} // namespace trovefold::sync
