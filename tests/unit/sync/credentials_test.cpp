// credentials_test.cpp: the credentials file, its protected secrets and the serialised changing operations.
#include "server/sync/credentials.h"

#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/cloud/google_drive.h"
#include "server/cloud/webdav.h"
#include "server/core/json.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::sync {
namespace {

using testing::FailsWith;
using testing::FailsWithText;
using testing::IsOk;

// Counts key-store traffic so tests can show when the key is (not) touched.
class CountingKeyStore final : public platform::KeyStore {
public:
    explicit CountingKeyStore(std::filesystem::path folder) : m_inner(platform::openKeyFileStore(std::move(folder))) { }
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override
    {
        ++reads;
        return m_inner->read(service, account);
    }
    Result<> store(std::string_view service, std::string_view account, std::string_view secret) override
    {
        ++stores;
        return m_inner->store(service, account, secret);
    }
    std::string_view name() const noexcept override { return m_inner->name(); }
    int reads = 0;
    int stores = 0;

private:
    std::unique_ptr<platform::KeyStore> m_inner;
};

class CredentialStoreTest : public ::testing::Test {
protected:
    CredentialStoreTest()
        : keyStore(std::make_shared<CountingKeyStore>(dir / "keys"))
        , store(dir / "credentials.json", keyStore)
    {
    }

    std::string fileText() const { return testing::readTextFile(dir / "credentials.json"); }

    testing::TempDir dir;
    std::shared_ptr<CountingKeyStore> keyStore;
    CredentialStore store;
};

std::string base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned const n = (static_cast<unsigned char>(bytes[i]) << 16U)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8U) | static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : { 18, 12, 6, 0 })
            out += alphabet[(n >> static_cast<unsigned>(shift)) & 63U];
    }
    if (i + 1 == bytes.size()) {
        unsigned const n = static_cast<unsigned char>(bytes[i]) << 16U;
        out += alphabet[(n >> 18U) & 63U];
        out += alphabet[(n >> 12U) & 63U];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned const n
            = (static_cast<unsigned char>(bytes[i]) << 16U) | (static_cast<unsigned char>(bytes[i + 1]) << 8U);
        out += alphabet[(n >> 18U) & 63U];
        out += alphabet[(n >> 12U) & 63U];
        out += alphabet[(n >> 6U) & 63U];
        out += '=';
    }
    return out;
}

TEST_F(CredentialStoreTest, withoutAFileNothingIsConfigured)
{
    EXPECT_EQ(store.activeProvider().value(), "none");
    EXPECT_FALSE(store.loadMailru().value());
    EXPECT_FALSE(store.loadGoogle().value());
    for (auto key : { "webdav", "koofr", "infinicloud", "jianguoyun" })
        EXPECT_FALSE(store.loadProviderWebDAV(key).value()) << key;
    EXPECT_EQ(keyStore->stores, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "credentials.json"));
}

TEST_F(CredentialStoreTest, mailRuSaveWritesOrderedFileWithoutTheSecret)
{
    ASSERT_THAT(store.saveMailru("user@mail.ru", "s3cret-app-password"), IsOk());
    auto const text = fileText();
    EXPECT_EQ(text.find("s3cret-app-password"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    // Fixed key order, not the sorted order of a JSON object.
    auto const email = text.find("\"email\"");
    auto const active = text.find("\"active\": true");
    auto const provider = text.find("\"activeProvider\": \"mailru\"");
    auto const profile = text.find("\"mailru\": {");
    ASSERT_NE(profile, std::string::npos);
    EXPECT_LT(email, active);
    EXPECT_LT(active, provider);
    EXPECT_LT(provider, profile);
    EXPECT_EQ(text.substr(0, 4), "{\n  ");

    struct stat info {};
    ASSERT_EQ(::stat((dir / "credentials.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    auto const loaded = store.loadMailru().value();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->email, "user@mail.ru");
    EXPECT_EQ(loaded->password, "s3cret-app-password");
    EXPECT_TRUE(loaded->active);
    EXPECT_EQ(store.activeProvider().value(), "mailru");

    // The key is made once and reused; a fresh store over the same key store still opens the secret.
    CredentialStore again(dir / "credentials.json", keyStore);
    EXPECT_EQ(again.loadMailru().value()->password, "s3cret-app-password");
    EXPECT_EQ(keyStore->stores, 1);
}

TEST_F(CredentialStoreTest, olderSingleAccountFileReadsAsActiveMailRu)
{
    std::string plain("PLAIN1");
    plain += '\0';
    plain += "old-password";
    testing::writeTextFile(
        dir / "credentials.json", R"({"email": "old@mail.ru", "protected": ")" + base64(plain) + R"("})");
    EXPECT_EQ(store.activeProvider().value(), "mailru");
    auto const loaded = store.loadMailru().value();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->email, "old@mail.ru");
    EXPECT_EQ(loaded->password, "old-password");
    EXPECT_TRUE(loaded->active);
    EXPECT_EQ(keyStore->reads, 0) << "the plain form never needs the key";

    testing::writeTextFile(dir / "credentials.json",
        R"({"email": "old@mail.ru", "protected": ")" + base64(plain) + R"(", "active": false})");
    EXPECT_EQ(store.activeProvider().value(), "none");
}

TEST_F(CredentialStoreTest, protectedTextsUseRandomNoncesAndRejectDamage)
{
    auto const first = store.protectText("same password").value();
    auto const second = store.protectText("same password").value();
    EXPECT_NE(first, second);
    EXPECT_EQ(store.unprotectText(first).value(), "same password");
    EXPECT_EQ(store.unprotectText(second).value(), "same password");
    EXPECT_EQ(store.unprotectText("").value(), "");
    EXPECT_FALSE(store.protectText("").value().empty()) << "the empty secret is encrypted too";

    std::string truncated("KEYCHAIN1");
    truncated += '\0';
    truncated += "short";
    EXPECT_THAT(store.unprotectText(base64(truncated)), FailsWithText("protected credential is truncated"));
    EXPECT_THAT(store.unprotectText(base64("FOREIGN1 data")), FailsWithText("unknown protected credential format"));
    EXPECT_FALSE(store.unprotectText("not base64!"));

    // Flip one ciphertext bit: authentication must fail instead of yielding garbage.
    std::string tampered = first;
    tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(store.unprotectText(tampered));
}

TEST_F(CredentialStoreTest, aGoogleTokenIsOpenedOncePerVersionOfTheFile)
{
    ASSERT_THAT(store.saveGoogle("a@example.com", "1//token"), IsOk());
    auto const reads = keyStore->reads;
    for (int poll = 0; poll < 3; ++poll)
        EXPECT_EQ(store.googleTokenProblem(), std::nullopt) << poll;
    EXPECT_EQ(keyStore->reads, reads + 1) << "three polls of one version open the token once";
    // Every save is a new version, even of the same token (a new nonce).
    ASSERT_THAT(store.saveGoogle("a@example.com", "1//token"), IsOk());
    auto const saved = keyStore->reads;
    EXPECT_EQ(store.googleTokenProblem(), std::nullopt);
    EXPECT_EQ(keyStore->reads, saved + 1);

    // The same file on a machine without its key.
    auto const elsewhereKeys = std::make_shared<CountingKeyStore>(dir / "other-keys");
    CredentialStore elsewhere(dir / "credentials.json", elsewhereKeys);
    auto const problem = elsewhere.googleTokenProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("credential key is missing"), std::string::npos) << *problem;
    EXPECT_EQ(elsewhereKeys->stores, 0) << "a report never makes a key";

    ASSERT_THAT(store.clearGoogle(), IsOk());
    EXPECT_EQ(store.googleTokenProblem(), std::nullopt) << "no account, nothing to open";
}

TEST_F(CredentialStoreTest, aDamagedStoredKeyIsReportedNotReplaced)
{
    ASSERT_THAT(store.saveMailru("user@mail.ru", "pw"), IsOk());
    ASSERT_THAT(keyStore->store(CredentialKeyService, platform::keyStoreAccount(), "not-a-key"), IsOk());
    int const storesBefore = keyStore->stores;
    EXPECT_THAT(store.loadMailru(), FailsWithText("the stored credential key is damaged"));
    EXPECT_THAT(store.saveMailru("user@mail.ru", "pw2"), FailsWithText("the stored credential key is damaged"));
    EXPECT_EQ(keyStore->stores, storesBefore);
}

// A secret sealed with a key that is gone now is reported, never "opened" by making a new key (which could not
// open it and would seal everything after it under a key the old secrets do not know). Listing the saved
// accounts opens nothing and so asks the key store nothing.
TEST_F(CredentialStoreTest, aMissingKeyIsReportedNotReplacedAndListingAccountsNeedsNone)
{
    ASSERT_THAT(store.saveMailru("user@mail.ru", "pw"), IsOk());
    ASSERT_THAT(store.saveProviderWebDAV("koofr", "https://dav.example/dav/", "me@example.com", "app-pw"), IsOk());
    std::filesystem::remove_all(dir / "keys");
    int const readsBefore = keyStore->reads;
    auto const saved = store.savedAccounts();
    ASSERT_THAT(saved, IsOk());
    EXPECT_EQ(keyStore->reads, readsBefore);
    ASSERT_TRUE(saved->mailru.has_value());
    EXPECT_EQ(saved->mailru->email, "user@mail.ru");
    ASSERT_TRUE(saved->koofr.has_value());
    EXPECT_EQ(saved->koofr->username, "me@example.com");
    EXPECT_FALSE(saved->google.has_value());

    int const storesBefore = keyStore->stores;
    EXPECT_THAT(store.loadMailru(), FailsWith(ErrorKind::Plain));
    EXPECT_THAT(store.loadProviderWebDAV("koofr"), FailsWith(ErrorKind::Plain));
    EXPECT_EQ(keyStore->stores, storesBefore) << "no new key for opening";
    EXPECT_FALSE(std::filesystem::exists(dir / "keys"));
    // Saving the account again is the way out, and makes the new key.
    ASSERT_THAT(store.saveMailru("user@mail.ru", "pw2"), IsOk());
    EXPECT_EQ(store.loadMailru().value()->password, "pw2");
}

TEST_F(CredentialStoreTest, webDAVProfilesFollowTheLoginPairRule)
{
    EXPECT_THAT(store.saveProviderWebDAV("dropbox", "https://dav.example.com", "", ""),
        FailsWithText(std::string(UnknownWebDAVProviderMessage)));
    EXPECT_THAT(store.saveProviderWebDAV("koofr", "https://app.koofr.net/dav/Koofr", "me@example.com", ""),
        FailsWithText(std::string(WebDAVLoginPairMessage)));
    EXPECT_THAT(store.saveProviderWebDAV("koofr", "https://app.koofr.net/dav/Koofr", "  ", "pw"),
        FailsWithText(std::string(WebDAVLoginPairMessage)));
    EXPECT_FALSE(std::filesystem::exists(dir / "credentials.json"));

    ASSERT_THAT(store.saveProviderWebDAV("koofr", "https://app.koofr.net/dav/Koofr", "", ""), IsOk());
    auto const parsed = json::parse(fileText()).value();
    auto const& koofr = parsed.get("koofr");
    EXPECT_TRUE(koofr.get("serverUrl").isString());
    EXPECT_TRUE(koofr.get("username").isNull());
    EXPECT_TRUE(koofr.get("protected").isNull());
    EXPECT_EQ(parsed.get("activeProvider").text(), "koofr");
    EXPECT_FALSE(parsed.get("active").boolean());
    auto const anonymous = store.loadProviderWebDAV("koofr").value();
    ASSERT_TRUE(anonymous);
    EXPECT_TRUE(anonymous->username.empty());
    EXPECT_TRUE(anonymous->active);

    ASSERT_THAT(store.saveProviderWebDAV("infinicloud", "https://example.teracloud.jp/dav/", " me ", "pw"), IsOk());
    auto const infini = store.loadProviderWebDAV("infinicloud").value();
    ASSERT_TRUE(infini);
    EXPECT_EQ(infini->username, "me");
    EXPECT_EQ(infini->password, "pw");
    EXPECT_TRUE(infini->active);
    EXPECT_NE(fileText().find("\"infiniCloud\": {"), std::string::npos);
    EXPECT_FALSE(store.loadProviderWebDAV("koofr").value()->active);
}

TEST_F(CredentialStoreTest, clearingLeavesOtherProvidersActive)
{
    ASSERT_THAT(store.saveProviderWebDAV("koofr", "https://app.koofr.net/dav/Koofr", "me@example.com", "pw"), IsOk());
    ASSERT_THAT(store.saveGoogle("me@gmail.com", "refresh-token"), IsOk());
    ASSERT_THAT(store.clearProviderWebDAV("koofr"), IsOk());
    EXPECT_EQ(store.activeProvider().value(), "google");

    ASSERT_THAT(store.saveProviderWebDAV("koofr", "https://app.koofr.net/dav/Koofr", "me@example.com", "pw"), IsOk());
    ASSERT_THAT(store.clearProviderWebDAV("koofr"), IsOk());
    EXPECT_EQ(store.activeProvider().value(), "none");
    EXPECT_FALSE(store.loadProviderWebDAV("koofr").value());

    ASSERT_THAT(store.activateGoogle(), IsOk());
    EXPECT_TRUE(store.loadGoogle().value()->active);
    ASSERT_THAT(store.deactivate(), IsOk());
    EXPECT_EQ(store.activeProvider().value(), "none");
    EXPECT_EQ(store.loadGoogle().value()->refreshToken, "refresh-token") << "deactivating keeps profiles";
    ASSERT_THAT(store.clearGoogle(), IsOk());
    EXPECT_THAT(store.activateGoogle(), FailsWithText(std::string(GoogleNotConfiguredMessage)));

    ASSERT_THAT(store.saveMailru("user@mail.ru", "pw"), IsOk());
    ASSERT_THAT(store.clearMailru(), IsOk());
    EXPECT_EQ(store.activeProvider().value(), "none");
    EXPECT_FALSE(store.loadMailru().value());
    EXPECT_EQ(fileText().find("\"email\""), std::string::npos);
}

TEST_F(CredentialStoreTest, aFileThatIsNotJSONFailsEveryOperation)
{
    testing::writeTextFile(dir / "credentials.json", "{not json");
    auto const provider = store.activeProvider();
    EXPECT_FALSE(provider);
    EXPECT_FALSE(store.loadMailru());
    EXPECT_FALSE(store.deactivate());
    EXPECT_EQ(fileText(), "{not json") << "a failed load writes nothing";
}

TEST_F(CredentialStoreTest, concurrentSavesNeverLoseAProfile)
{
    std::vector<std::jthread> threads;
    std::vector<std::string> const keys { "webdav", "koofr", "infinicloud", "jianguoyun" };
    for (int round = 0; round < 5; ++round) {
        for (auto const& key : keys)
            threads.emplace_back([&, key] {
                EXPECT_THAT(
                    store.saveProviderWebDAV(key, "https://dav.example.com/" + key, "user", "pw-" + key), IsOk());
            });
        threads.clear();
    }
    for (auto const& key : keys) {
        auto const loaded = store.loadProviderWebDAV(key).value();
        ASSERT_TRUE(loaded) << key;
        EXPECT_EQ(loaded->password, "pw-" + key);
    }
    EXPECT_EQ(keyStore->stores, 1) << "racing first protections agree on one key";
}

TEST_F(CredentialStoreTest, ConnectionFollowsTheActiveProviderAndItsSavedAccount)
{
    struct Case {
        std::string_view file;
        std::string_view error;
    };
    Case const cases[] = {
        { "{}", SyncDisabledMessage },
        { R"({"activeProvider": "none", "webdav": {"serverUrl": "https://dav.example.com/"}})", SyncDisabledMessage },
        { R"({"activeProvider": "webdav"})", WebDAVNotConfiguredMessage },
        { R"({"activeProvider": "koofr", "koofr": {"serverUrl": "https://dav.example.com/", "username": "me"}})",
            WebDAVNotConfiguredMessage },
        { R"({"activeProvider": "mailru"})", MailruNotConfiguredMessage },
        { R"({"activeProvider": "google"})", GoogleNotConfiguredMessage },
    };
    for (auto const& testCase : cases) {
        testing::writeTextFile(dir / "credentials.json", testCase.file);
        EXPECT_THAT(connectActiveProvider(store, nullptr), FailsWithText(std::string(testCase.error))) << testCase.file;
    }
    testing::writeTextFile(dir / "credentials.json", "{not json");
    auto const broken = connectActiveProvider(store, nullptr);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().text(), SyncDisabledMessage) << "a damaged file is reported, not taken for 'no provider'";

    testing::writeTextFile(dir / "credentials.json", "{}");
    ASSERT_THAT(store.saveProviderWebDAV("koofr", "https://dav.example.com/dav/Koofr", "me@example.com", "pw"), IsOk());
    auto const koofr = connectActiveProvider(store, nullptr);
    ASSERT_THAT(koofr, IsOk());
    EXPECT_EQ(koofr->provider, "koofr");
    auto const* webdav = dynamic_cast<cloud::WebDAV const*>(koofr->transport.get());
    ASSERT_NE(webdav, nullptr);
    EXPECT_EQ(webdav->rootURL(), "https://dav.example.com/dav/Koofr/");
    EXPECT_TRUE(webdav->hasCredentials());

    ASSERT_THAT(store.saveGoogle("me@gmail.com", "refresh-token"), IsOk());
    auto const google = connectActiveProvider(store, nullptr);
    ASSERT_THAT(google, IsOk());
    EXPECT_EQ(google->provider, "google");
    EXPECT_NE(dynamic_cast<cloud::GoogleDrive const*>(google->transport.get()), nullptr);
}

} // namespace
} // namespace trovefold::sync
