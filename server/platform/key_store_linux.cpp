// key_store_linux.cpp: the key store through libsecret, with a private key file when no Secret Service answers.
#include "server/platform/key_store.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include <libsecret/secret.h>

#include "server/core/files.h"
#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/platform/user_paths.h"

namespace trovefold::platform {

namespace {

constexpr std::string_view LockedKeyMessage
    = "the credential key is in a locked keyring: unlock the keyring and try again";
constexpr std::string_view SecretServiceGoneMessage
    = "the credential key is kept in the Secret Service, which does not answer now: start the desktop session's "
      "keyring and try again";

// Same attribute names a Keychain generic password carries, so an item reads as "service + account" everywhere.
SecretSchema const* keySchema()
{
    static SecretSchema const schema = {
        "app.trovefold.desktop.Key",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct GErrorDeleter {
    void operator()(GError* error) const noexcept
    {
        if (error != nullptr)
            g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

Error fromGError(std::string_view what, GError const* error)
{
    std::string text(what);
    text += ": ";
    text += error != nullptr && error->message != nullptr ? error->message : "unknown error";
    return Error(std::move(text));
}

class SecretServiceKeyStore final : public KeyStore {
public:
    explicit SecretServiceKeyStore(SecretService* service) : m_service(service) { }
    ~SecretServiceKeyStore() override { g_object_unref(m_service); }
    // libsecret owns a reference; copying would double-release it.
    SecretServiceKeyStore(SecretServiceKeyStore const&) = delete;
    SecretServiceKeyStore& operator=(SecretServiceKeyStore const&) = delete;

    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override
    {
        std::string const serviceText(service);
        std::string const accountText(account);
        GError* rawError = nullptr;
        gchar* password = secret_password_lookup_nonpageable_sync(
            keySchema(), nullptr, &rawError, "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
        GErrorPtr error(rawError);
        if (error)
            return fail(fromGError("read key from Secret Service", error.get()));
        if (password == nullptr) {
            // A locked keyring whose unlock prompt was dismissed (or could not be shown) also answers "nothing";
            // the key is there all the same, and a new one would lock every saved secret out for good.
            if (TF_TRY(hasLockedItem(serviceText, accountText)))
                return fail(LockedKeyMessage);
            return std::optional<std::string>();
        }
        std::string secret(password);
        secret_password_free(password);
        return std::optional<std::string>(std::move(secret));
    }

    Result<> store(std::string_view service, std::string_view account, std::string_view secret) override
    {
        std::string const serviceText(service);
        std::string const accountText(account);
        std::string const secretText(secret);
        std::string const label = "Trovefold credential key (" + serviceText + ")";
        GError* rawError = nullptr;
        gboolean const stored
            = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secretText.c_str(),
                nullptr, &rawError, "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
        GErrorPtr error(rawError);
        if (!stored || error)
            return fail(fromGError("store key in Secret Service", error.get()));
        return {};
    }

    std::string_view name() const noexcept override { return "Secret Service"; }

private:
    /// Whether an item of (service, account) exists in a locked collection; asks for no unlocking.
    [[nodiscard]] Result<bool> hasLockedItem(std::string const& service, std::string const& account) const
    {
        GHashTable* attributes
            = secret_attributes_build(keySchema(), "service", service.c_str(), "account", account.c_str(), nullptr);
        GError* rawError = nullptr;
        GList* items
            = secret_service_search_sync(m_service, keySchema(), attributes, SECRET_SEARCH_ALL, nullptr, &rawError);
        g_hash_table_unref(attributes);
        GErrorPtr error(rawError);
        bool locked = false;
        for (GList* item = items; item != nullptr; item = item->next)
            locked = locked || secret_item_get_locked(SECRET_ITEM(item->data)) != FALSE;
        g_list_free_full(items, g_object_unref);
        if (error)
            return fail(fromGError("search the Secret Service", error.get()));
        return locked;
    }

    SecretService* m_service;
};

/// The Secret Service when it answers, and key files beside it; remembers (in a file next to the key files) which
/// of the two holds the key, so that a start without the Secret Service never makes a second key in a file while
/// the first one waits in the keyring, and a key in a file is never shadowed by a new one in the keyring.
class ChosenKeyStore final : public KeyStore {
public:
    ChosenKeyStore(std::unique_ptr<KeyStore> secretService, std::unique_ptr<KeyStore> keyFiles)
        : m_secretService(std::move(secretService))
        , m_keyFiles(std::move(keyFiles))
    {
    }

    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override
    {
        if (auto inFile = TF_TRY(m_keyFiles->read(service, account))) {
            TF_TRY(remember(service, account, KeyFileName));
            return inFile;
        }
        if (!m_secretService) {
            if (TF_TRY(remembered(service, account)) == SecretServiceName)
                return fail(SecretServiceGoneMessage);
            return std::optional<std::string>();
        }
        auto stored = TF_TRY(m_secretService->read(service, account));
        if (stored)
            TF_TRY(remember(service, account, SecretServiceName));
        return stored;
    }

    Result<> store(std::string_view service, std::string_view account, std::string_view secret) override
    {
        auto const holder = TF_TRY(remembered(service, account));
        if (!m_secretService || holder == KeyFileName) {
            if (holder == SecretServiceName)
                return fail(SecretServiceGoneMessage);
            TF_TRY(m_keyFiles->store(service, account, secret));
            return remember(service, account, KeyFileName);
        }
        TF_TRY(m_secretService->store(service, account, secret));
        return remember(service, account, SecretServiceName);
    }

    std::string_view name() const noexcept override
    {
        return m_secretService && !m_keyInFile ? SecretServiceName : KeyFileName;
    }

private:
    static constexpr std::string_view SecretServiceName = "Secret Service";
    static constexpr std::string_view KeyFileName = "key file";

    static std::string locationEntry(std::string_view service) { return std::string(service) + ".location"; }

    Result<std::string> remembered(std::string_view service, std::string_view account)
    {
        auto holder = TF_TRY(m_keyFiles->read(locationEntry(service), account)).value_or("");
        m_keyInFile = holder == KeyFileName;
        return holder;
    }

    Result<> remember(std::string_view service, std::string_view account, std::string_view holder)
    {
        if (TF_TRY(remembered(service, account)) == holder)
            return {};
        TF_TRY(m_keyFiles->store(locationEntry(service), account, holder));
        m_keyInFile = holder == KeyFileName;
        return {};
    }

    std::unique_ptr<KeyStore> m_secretService; // null when no Secret Service answered
    std::unique_ptr<KeyStore> m_keyFiles;
    std::atomic<bool> m_keyInFile { false }; // as last read or written, for name()
};

class KeyFileStore final : public KeyStore {
public:
    explicit KeyFileStore(std::filesystem::path folder) : m_folder(std::move(folder)) { }

    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override
    {
        auto const path = pathFor(service, account);
        auto bytes = files::readFile(path);
        if (!bytes) {
            if (bytes.error().kind() == ErrorKind::NotFound)
                return std::optional<std::string>();
            return fail(Error::wrap("read key file: %w", bytes.error()));
        }
        return std::optional<std::string>(std::string(text::trim(*bytes)));
    }

    Result<> store(std::string_view service, std::string_view account, std::string_view secret) override
    {
        TF_TRY(files::createDirectories(m_folder, 0700));
        // The folder may predate us with wider permissions; the key must stay the user's alone.
        if (::chmod(m_folder.c_str(), 0700) != 0)
            return fail(Error::fromErrno("protect key folder", errno));
        TF_TRY(files::writeFileDurably(pathFor(service, account), secret, 0600));
        return {};
    }

    std::string_view name() const noexcept override { return "key file"; }

private:
    std::filesystem::path pathFor(std::string_view service, std::string_view account) const
    {
        // The account may be a path; a digest keeps the file name safe and distinct per account.
        return m_folder / (std::string(service) + "." + sha256Hex(account).substr(0, 16) + ".key");
    }

    std::filesystem::path m_folder;
};

} // namespace

std::string keyStoreAccount()
{
    if (char const* user = std::getenv("USER"); user != nullptr) {
        auto const trimmed = text::trim(user);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    if (auto home = homeDirectory(); home && !home->empty())
        return home->string();
    return "Trovefold";
}

Result<std::unique_ptr<KeyStore>> openSecretServiceKeyStore()
{
    GError* rawError = nullptr;
    SecretService* service
        = secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION), nullptr, &rawError);
    GErrorPtr error(rawError);
    if (service == nullptr || error) {
        if (service != nullptr)
            g_object_unref(service);
        return fail(fromGError("connect to Secret Service", error.get()));
    }
    return std::unique_ptr<KeyStore>(std::make_unique<SecretServiceKeyStore>(service));
}

std::unique_ptr<KeyStore> openKeyFileStore(std::filesystem::path folder)
{
    return std::make_unique<KeyFileStore>(std::move(folder));
}

Result<std::filesystem::path> defaultKeyFileFolder()
{
    if (char const* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/')
        return std::filesystem::path(dataHome) / "trovefold";
    auto const home = TF_TRY(homeDirectory());
    return home / ".local" / "share" / "trovefold";
}

std::unique_ptr<KeyStore> chooseKeyStore(std::unique_ptr<KeyStore> secretService, std::filesystem::path folder)
{
    return std::make_unique<ChosenKeyStore>(std::move(secretService), openKeyFileStore(std::move(folder)));
}

Result<std::unique_ptr<KeyStore>> openKeyStore()
{
    auto folder = TF_TRY(defaultKeyFileFolder());
    auto secretService = openSecretServiceKeyStore();
    return chooseKeyStore(secretService ? std::move(*secretService) : nullptr, std::move(folder));
}

} // namespace trovefold::platform
