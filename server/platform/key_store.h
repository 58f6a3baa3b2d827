// key_store.h: the user's secret store for the credential key (Secret Service, or a private key file).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/core/result.h"

namespace trovefold::platform {

/// A user-scoped store of short secret texts, addressed by service and account.
class KeyStore {
public:
    virtual ~KeyStore() = default;

    /// The stored secret of (service, account); nullopt when no such item exists. An item that exists but
    /// cannot be read (locked keyring, also when its unlock prompt was dismissed; unreadable file) is an error, so
    /// that callers never replace it.
    [[nodiscard]] virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account)
        = 0;
    /// Adds the item or replaces an existing one of the same service and account.
    [[nodiscard]] virtual Result<> store(std::string_view service, std::string_view account, std::string_view secret)
        = 0;
    /// What keeps the secrets, for status texts: "Secret Service" or "key file".
    [[nodiscard]] virtual std::string_view name() const noexcept = 0;
};

/// The account name under which the credential key is kept: $USER trimmed; when empty, the home folder path;
/// when that cannot be found, "Trovefold".
[[nodiscard]] std::string keyStoreAccount();

/// The Secret Service on the session bus. Fails when no Secret Service answers.
[[nodiscard]] Result<std::unique_ptr<KeyStore>> openSecretServiceKeyStore();

/// Key files in `folder` (created 0700 on first write; each file 0600).
[[nodiscard]] std::unique_ptr<KeyStore> openKeyFileStore(std::filesystem::path folder);

/// The folder of the fallback key file: $XDG_DATA_HOME/trovefold, else ~/.local/share/trovefold.
[[nodiscard]] Result<std::filesystem::path> defaultKeyFileFolder();

/// The Secret Service (`secretService`, null when none answers) with key files in `folder` beside it. It
/// remembers, in `folder`, which of the two holds each key: a key in a file is read from there; a key held by the
/// Secret Service is an error (never "no key") while the Secret Service does not answer; and a new key is stored
/// only where no key is held already.
[[nodiscard]] std::unique_ptr<KeyStore> chooseKeyStore(
    std::unique_ptr<KeyStore> secretService, std::filesystem::path folder);

/// chooseKeyStore() with the Secret Service when one answers, and defaultKeyFileFolder().
[[nodiscard]] Result<std::unique_ptr<KeyStore>> openKeyStore();

} // namespace trovefold::platform
