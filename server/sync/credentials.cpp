// credentials.cpp: the credentials file and AES-256-GCM protection of the secrets.
#include "server/sync/credentials.h"

#include <array>
#include <cstring>

#include <openssl/evp.h>

#include "server/cloud/google_drive.h"
#include "server/cloud/webdav.h"
#include "server/cloud/webdav_layout.h"
#include "server/core/base64.h"
#include "server/core/files.h"
#include "server/core/ids.h"
#include "server/core/json.h"
#include "server/core/ordered_json_writer.h"
#include "server/core/text.h"

namespace trovefold::sync {

namespace detail {

struct Profile {
    std::string email;
    std::string protectedText;
};

struct WebDAVProfile {
    std::string serverURL;
    std::string username;
    std::string protectedText;
};

struct CredentialFile {
    std::string email;
    std::string protectedText;
    std::optional<bool> active;
    std::string activeProvider;
    std::optional<Profile> mailru;
    std::optional<Profile> google;
    std::optional<WebDAVProfile> webdav;
    std::optional<WebDAVProfile> koofr;
    std::optional<WebDAVProfile> infiniCloud;
    std::optional<WebDAVProfile> jianguoyun;

    std::optional<WebDAVProfile>* webDAVSlot(std::string_view key)
    {
        if (key == "webdav")
            return &webdav;
        if (key == "koofr")
            return &koofr;
        if (key == "infinicloud")
            return &infiniCloud;
        if (key == "jianguoyun")
            return &jianguoyun;
        return nullptr;
    }
};

} // namespace detail

namespace {

using detail::CredentialFile;
using detail::Profile;
using detail::WebDAVProfile;

constexpr std::string_view KeychainPrefix { "KEYCHAIN1\0", 10 };
constexpr std::string_view PlainPrefix { "PLAIN1\0", 7 };
constexpr std::size_t KeyBytes = 32;
constexpr std::size_t NonceBytes = 12;
constexpr std::size_t TagBytes = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

unsigned char const* bytesOf(std::string_view text) { return reinterpret_cast<unsigned char const*>(text.data()); }

Result<std::string> sealGCM(std::string_view key, std::string_view nonce, std::string_view plain)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    std::string out(plain.size() + TagBytes, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    int finalLength = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(nonce)) != 1
        || EVP_EncryptUpdate(context.get(), outBytes, &length, bytesOf(plain), static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), outBytes + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagBytes), outBytes + plain.size())
            != 1)
        return fail("encrypt credential failed");
    return out;
}

Result<std::string> openGCM(std::string_view key, std::string_view nonce, std::string_view sealed)
{
    if (sealed.size() < TagBytes)
        return fail("cipher: message authentication failed");
    auto const cipherText = sealed.substr(0, sealed.size() - TagBytes);
    std::string tag(sealed.substr(sealed.size() - TagBytes));
    CipherContext context(EVP_CIPHER_CTX_new());
    std::string out(cipherText.size() + 16, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int length = 0;
    int finalLength = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(nonce)) != 1
        || EVP_DecryptUpdate(context.get(), outBytes, &length, bytesOf(cipherText), static_cast<int>(cipherText.size()))
            != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagBytes), tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), outBytes + length, &finalLength) != 1)
        return fail("cipher: message authentication failed");
    out.resize(static_cast<std::size_t>(length) + static_cast<std::size_t>(finalLength));
    return out;
}

std::string stringMember(json::Value const& object, std::string_view key)
{
    auto const& value = object.get(key);
    return std::string(value.isString() ? value.text() : std::string_view());
}

std::optional<Profile> readProfile(json::Value const& value)
{
    if (!value.isObject())
        return std::nullopt;
    return Profile { stringMember(value, "email"), stringMember(value, "protected") };
}

std::optional<WebDAVProfile> readWebDAVProfile(json::Value const& value)
{
    if (!value.isObject())
        return std::nullopt;
    return WebDAVProfile { stringMember(value, "serverUrl"), stringMember(value, "username"),
        stringMember(value, "protected") };
}

Result<CredentialFile> readCredentialFile(std::filesystem::path const& path)
{
    auto bytes = files::readFile(path);
    if (!bytes) {
        if (bytes.error().kind() == ErrorKind::NotFound)
            return CredentialFile();
        return fail(bytes.error());
    }
    auto const root = TF_TRY(json::parse(*bytes));
    if (!root.isObject())
        return fail("decode credentials: the file is not a JSON object");
    CredentialFile file;
    file.email = stringMember(root, "email");
    file.protectedText = stringMember(root, "protected");
    if (auto const& active = root.get("active"); active.isBool())
        file.active = active.boolean();
    file.activeProvider = stringMember(root, "activeProvider");
    file.mailru = readProfile(root.get("mailru"));
    file.google = readProfile(root.get("google"));
    file.webdav = readWebDAVProfile(root.get("webdav"));
    file.koofr = readWebDAVProfile(root.get("koofr"));
    file.infiniCloud = readWebDAVProfile(root.get("infiniCloud"));
    file.jianguoyun = readWebDAVProfile(root.get("jianguoyun"));
    return file;
}

std::string serialize(CredentialFile const& file)
{
    json::OrderedWriter writer(json::HtmlEscape::No);
    auto const optionalString = [&writer](std::string_view name, std::string_view value) {
        if (!value.empty())
            writer.stringMember(name, value);
    };
    optionalString("email", file.email);
    optionalString("protected", file.protectedText);
    if (file.active)
        writer.boolMember("active", *file.active);
    optionalString("activeProvider", file.activeProvider);
    auto const profile = [&](std::string_view name, std::optional<Profile> const& value) {
        if (!value)
            return;
        writer.beginObject(name);
        optionalString("email", value->email);
        optionalString("protected", value->protectedText);
        writer.end();
    };
    auto const webDAVProfile = [&](std::string_view name, std::optional<WebDAVProfile> const& value) {
        if (!value)
            return;
        writer.beginObject(name);
        writer.stringMember("serverUrl", value->serverURL);
        optionalString("username", value->username);
        optionalString("protected", value->protectedText);
        writer.end();
    };
    profile("mailru", file.mailru);
    profile("google", file.google);
    webDAVProfile("webdav", file.webdav);
    webDAVProfile("koofr", file.koofr);
    webDAVProfile("infiniCloud", file.infiniCloud);
    webDAVProfile("jianguoyun", file.jianguoyun);
    return writer.take();
}

Result<> writeCredentialFile(std::filesystem::path const& path, CredentialFile const& file)
{
    return files::writeFileDurably(path, serialize(file), 0600);
}

} // namespace

bool isWebDAVProviderKey(std::string_view key) noexcept
{
    return key == "webdav" || key == "koofr" || key == "infinicloud" || key == "jianguoyun";
}

CredentialStore::CredentialStore(std::filesystem::path file, std::shared_ptr<platform::KeyStore> keyStore)
    : m_file(std::move(file))
    , m_keyStore(std::move(keyStore))
{
}

std::string CredentialStore::protectionText() const { return std::string(m_keyStore->name()) + " + AES-256-GCM"; }

Result<std::string> CredentialStore::loadKey(KeyUse use) const
{
    // Held across read-or-create so that two first protections cannot each store a different key.
    static std::mutex keyMutex;
    std::scoped_lock const lock(keyMutex);
    auto const account = platform::keyStoreAccount();
    auto const stored = TF_TRY(m_keyStore->read(CredentialKeyService, account));
    if (!stored && use == KeyUse::Open) {
        // A new key could not open what an earlier one sealed; making one here would only hide the loss.
        return fail("the credential key is missing, so secrets saved earlier cannot be opened: save the account "
                    "again");
    }
    if (stored) {
        auto key = base64Decode(text::trim(*stored));
        if (key && key->size() == KeyBytes)
            return std::move(*key);
        // A damaged key is not replaced: every secret protected with it would become unreadable.
        return fail("the stored credential key is damaged");
    }
    std::array<std::byte, KeyBytes> bytes {};
    if (auto random = secureRandom(bytes); !random)
        return fail(Error::wrap("create credential key: %w", random.error()));
    std::string key(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    if (auto storedKey = m_keyStore->store(CredentialKeyService, account, base64Encode(key)); !storedKey)
        return fail(Error::wrap("store credential key: %w", storedKey.error()));
    return key;
}

Result<std::string> CredentialStore::protectText(std::string_view text) const
{
    auto const key = TF_TRY(loadKey(KeyUse::Seal));
    std::array<std::byte, NonceBytes> nonceBytes {};
    TF_TRY(secureRandom(nonceBytes));
    std::string_view const nonce(reinterpret_cast<char const*>(nonceBytes.data()), nonceBytes.size());
    auto const sealed = TF_TRY(sealGCM(key, nonce, text));
    std::string out(KeychainPrefix);
    out += nonce;
    out += sealed;
    return base64Encode(out);
}

Result<std::string> CredentialStore::unprotectText(std::string_view protectedText) const
{
    if (protectedText.empty())
        return std::string();
    auto const bytes = base64Decode(protectedText);
    if (!bytes)
        return fail("illegal base64 data");
    std::string_view const view(*bytes);
    if (view.size() > PlainPrefix.size() - 1 && view.starts_with(PlainPrefix))
        return std::string(view.substr(PlainPrefix.size()));
    if (view.size() > KeychainPrefix.size() - 1 && view.starts_with(KeychainPrefix)) {
        auto const key = TF_TRY(loadKey(KeyUse::Open));
        auto const rest = view.substr(KeychainPrefix.size());
        if (rest.size() < NonceBytes)
            return fail("protected credential is truncated");
        return openGCM(key, rest.substr(0, NonceBytes), rest.substr(NonceBytes));
    }
    return fail("unknown protected credential format");
}

Result<CredentialFile> CredentialStore::read() const
{
    std::scoped_lock const lock(m_mutex);
    return readCredentialFile(m_file);
}

Result<> CredentialStore::change(std::function<Result<>(CredentialFile&)> const& apply)
{
    std::scoped_lock const lock(m_mutex);
    auto file = TF_TRY(readCredentialFile(m_file));
    TF_TRY(apply(file));
    return writeCredentialFile(m_file, file);
}

Result<std::string> CredentialStore::activeProvider() const
{
    auto const file = TF_TRY(read());
    if (!file.activeProvider.empty())
        return file.activeProvider;
    if (!file.protectedText.empty() && file.active.value_or(true))
        return std::string("mailru");
    return std::string("none");
}

Result<> CredentialStore::saveMailru(std::string_view email, std::string_view password)
{
    auto const protectedPassword = TF_TRY(protectText(password));
    return change([&](CredentialFile& file) -> Result<> {
        file.mailru = Profile { std::string(email), protectedPassword };
        file.email = std::string(email);
        file.protectedText = protectedPassword;
        file.active = true;
        file.activeProvider = "mailru";
        return {};
    });
}

Result<SavedAccounts> CredentialStore::savedAccounts() const
{
    auto file = TF_TRY(read());
    SavedAccounts saved;
    Profile mailru;
    if (file.mailru)
        mailru = *file.mailru;
    else if (!file.protectedText.empty())
        mailru = Profile { file.email, file.protectedText };
    if (!mailru.email.empty() && !mailru.protectedText.empty())
        saved.mailru = SavedAccount { mailru.email, {}, {} };
    if (file.google && !file.google->protectedText.empty())
        saved.google = SavedAccount { file.google->email, {}, {} };
    for (auto const& [key, slot] : { std::pair { "webdav", &saved.webdav }, std::pair { "koofr", &saved.koofr },
             std::pair { "infinicloud", &saved.infiniCloud }, std::pair { "jianguoyun", &saved.jianguoyun } }) {
        auto const& profile = *file.webDAVSlot(key);
        if (profile && !profile->serverURL.empty() && profile->username.empty() == profile->protectedText.empty())
            *slot = SavedAccount { {}, profile->serverURL, profile->username };
    }
    return saved;
}

Result<std::optional<Credentials>> CredentialStore::loadMailru() const
{
    auto const file = TF_TRY(read());
    Profile profile;
    if (file.mailru)
        profile = *file.mailru;
    else if (!file.protectedText.empty())
        profile = Profile { file.email, file.protectedText };
    auto password = TF_TRY(unprotectText(profile.protectedText));
    if (profile.email.empty() || password.empty())
        return std::optional<Credentials>();
    bool const active = file.activeProvider == "mailru"
        || (file.activeProvider.empty() && !file.protectedText.empty() && file.active.value_or(true));
    return std::optional<Credentials>(Credentials { profile.email, std::move(password), active });
}

Result<> CredentialStore::saveGoogle(std::string_view email, std::string_view refreshToken)
{
    auto const protectedToken = TF_TRY(protectText(refreshToken));
    return change([&](CredentialFile& file) -> Result<> {
        file.google = Profile { std::string(email), protectedToken };
        file.activeProvider = "google";
        file.active = false;
        return {};
    });
}

Result<std::optional<GoogleCredentials>> CredentialStore::loadGoogle() const
{
    auto const file = TF_TRY(read());
    if (!file.google)
        return std::optional<GoogleCredentials>();
    auto token = TF_TRY(unprotectText(file.google->protectedText));
    if (token.empty())
        return std::optional<GoogleCredentials>();
    return std::optional<GoogleCredentials>(
        GoogleCredentials { file.google->email, std::move(token), file.activeProvider == "google" });
}

std::optional<std::string> CredentialStore::googleTokenProblem() const
{
    auto const content = files::readFile(m_file);
    auto const digest = content ? sha256Hex(*content) : std::string();
    std::lock_guard const lock(m_openedMutex);
    if (content && m_opened && m_opened->fileDigest == digest)
        return m_opened->problem;
    std::optional<std::string> problem;
    if (auto const opened = loadGoogle(); !opened)
        problem = opened.error().text();
    if (content)
        m_opened = OpenedToken { digest, problem };
    return problem;
}

Result<> CredentialStore::saveProviderWebDAV(
    std::string_view key, std::string_view serverURL, std::string_view username, std::string_view password)
{
    if (!isWebDAVProviderKey(key))
        return fail(UnknownWebDAVProviderMessage);
    auto const root = TF_TRY(cloud::normalizeWebDAVRoot(serverURL));
    std::string const user(text::trim(username));
    if (user.empty() != password.empty())
        return fail(WebDAVLoginPairMessage);
    std::string protectedPassword;
    if (!password.empty())
        protectedPassword = TF_TRY(protectText(password));
    return change([&](CredentialFile& file) -> Result<> {
        *file.webDAVSlot(key) = WebDAVProfile { root, user, protectedPassword };
        file.activeProvider = std::string(key);
        file.active = false;
        return {};
    });
}

Result<std::optional<WebDAVCredentials>> CredentialStore::loadProviderWebDAV(std::string_view key) const
{
    if (!isWebDAVProviderKey(key))
        return fail(UnknownWebDAVProviderMessage);
    auto file = TF_TRY(read());
    auto const& profile = *file.webDAVSlot(key);
    if (!profile || profile->serverURL.empty())
        return std::optional<WebDAVCredentials>();
    std::string password;
    if (!profile->protectedText.empty())
        password = TF_TRY(unprotectText(profile->protectedText));
    if (profile->username.empty() != password.empty())
        return std::optional<WebDAVCredentials>();
    return std::optional<WebDAVCredentials>(
        WebDAVCredentials { profile->serverURL, profile->username, std::move(password), file.activeProvider == key });
}

Result<> CredentialStore::activateGoogle()
{
    return change([](CredentialFile& file) -> Result<> {
        if (!file.google || file.google->protectedText.empty())
            return fail(GoogleNotConfiguredMessage);
        file.activeProvider = "google";
        file.active = false;
        return {};
    });
}

Result<> CredentialStore::deactivate()
{
    return change([](CredentialFile& file) -> Result<> {
        file.activeProvider = "none";
        file.active = false;
        return {};
    });
}

Result<> CredentialStore::clearMailru()
{
    return change([](CredentialFile& file) -> Result<> {
        file.mailru.reset();
        file.email.clear();
        file.protectedText.clear();
        if (file.activeProvider == "mailru")
            file.activeProvider = "none";
        file.active = false;
        return {};
    });
}

Result<> CredentialStore::clearGoogle()
{
    return change([](CredentialFile& file) -> Result<> {
        file.google.reset();
        if (file.activeProvider == "google")
            file.activeProvider = "none";
        return {};
    });
}

Result<> CredentialStore::clearProviderWebDAV(std::string_view key)
{
    if (!isWebDAVProviderKey(key))
        return fail(UnknownWebDAVProviderMessage);
    return change([key](CredentialFile& file) -> Result<> {
        file.webDAVSlot(key)->reset();
        if (file.activeProvider == key)
            file.activeProvider = "none";
        return {};
    });
}

Result<ProviderConnection> connectActiveProvider(
    CredentialStore const& credentials, std::shared_ptr<cloud::EventLog> log)
{
    auto provider = credentials.activeProvider();
    if (!provider)
        return std::unexpected(std::move(provider).error());
    if (*provider == "google") {
        auto const account = TF_TRY(credentials.loadGoogle());
        if (!account)
            return fail(GoogleNotConfiguredMessage);
        return ProviderConnection { cloud::newGoogleDrive(account->refreshToken, std::move(log)), "google" };
    }
    if (*provider == "mailru") {
        auto const account = TF_TRY(credentials.loadMailru());
        if (!account)
            return fail(MailruNotConfiguredMessage);
        auto transport
            = TF_TRY(cloud::newWebDAV("mailru", cloud::mailruWebDAVRoot(), account->email, account->password, log));
        return ProviderConnection { std::move(transport), "mailru" };
    }
    if (isWebDAVProviderKey(*provider)) {
        auto const account = TF_TRY(credentials.loadProviderWebDAV(*provider));
        if (!account)
            return fail(WebDAVNotConfiguredMessage);
        auto transport = TF_TRY(cloud::newProviderWebDAV(
            *provider, account->serverURL, account->username, account->password, std::move(log)));
        return ProviderConnection { std::move(transport), *provider };
    }
    return fail(SyncDisabledMessage);
}

} // namespace trovefold::sync
