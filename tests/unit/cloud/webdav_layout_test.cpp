// webdav_layout_test.cpp: root addresses, provider presets, the folder layout and file naming.
#include "server/cloud/webdav_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/cloud/webdav.h"
#include "tests/support/matchers.h"

namespace trovefold::cloud {
namespace {

using testing::FailsWithText;

struct RootCase {
    std::string_view address;
    std::string_view result; // the normalised root, or the error text
    bool ok;
};

TEST(NormalizeWebDAVRootTest, Table)
{
    RootCase const cases[] = {
        { "  https://dav.example.com/remote.php/dav//?x=1  ", "https://dav.example.com/remote.php/dav/", true },
        { "HTTPS://Dav.Example.com:8443", "https://Dav.Example.com:8443/", true },
        { "http://h/a%20b?", "http://h/a%20b/", true },
        { "https://h/files/John Doe", "https://h/files/John%20Doe/", true },
        { "http://h/dav#top", "Адрес WebDAV не должен содержать фрагмент", false },
        { "https://user:pass@h/dav", "Логин и пароль WebDAV укажите в отдельных полях", false },
        { "https://user@h/dav", "Логин и пароль WebDAV укажите в отдельных полях", false },
        { "dav.example.com/dav", "Укажите корректный адрес WebDAV", false },
        { "ftp://h/dav", "Укажите корректный адрес WebDAV", false },
        { "https:///nohost", "Укажите корректный адрес WebDAV", false },
        { "https://h/%zz", "Укажите корректный адрес WebDAV", false },
        { "", "Укажите корректный адрес WebDAV", false },
    };
    for (auto const& c : cases) {
        auto const root = normalizeWebDAVRoot(c.address);
        if (c.ok) {
            ASSERT_TRUE(root.has_value()) << c.address << ": " << root.error().text();
            EXPECT_EQ(*root, c.result) << c.address;
        } else {
            EXPECT_THAT(root, FailsWithText(std::string(c.result))) << c.address;
        }
    }
}

TEST(WebDAVLayoutTest, FoldersDeriveFromTheRoot)
{
    auto const paths = WebDAVPaths::fromRoot("https://h/dav/");
    EXPECT_EQ(paths.appFolder, "https://h/dav/trovefold/");
    EXPECT_EQ(paths.syncRoot, "https://h/dav/trovefold/sync-v3/");
    EXPECT_EQ(paths.devices, "https://h/dav/trovefold/sync-v3/devices/");
    EXPECT_EQ(paths.images, "https://h/dav/trovefold/sync-v3/images/");
    EXPECT_THAT(
        paths.deviceFoldersRead, ::testing::ElementsAre(paths.devices, "https://h/dav/Trovefold/sync-v3/devices/"));
    EXPECT_THAT(
        paths.imageFoldersRead, ::testing::ElementsAre(paths.images, "https://h/dav/Trovefold/sync-v3/images/"));
}

TEST(WebDAVLayoutTest, SnapshotNamesAndHashes)
{
    EXPECT_EQ(snapshotBaseName("desktop-1a.B_c"), "desktop-1a.B_c");
    EXPECT_EQ(snapshotBaseName("a/b c"), "a_b_c");
    EXPECT_EQ(snapshotBaseName("дом/1"), "____1"); // one "_" per character, whatever its length in bytes
    EXPECT_EQ(snapshotBaseName("a\xff😀b"), "a__b");
    EXPECT_TRUE(isValidHash(std::string(64, 'a')));
    EXPECT_TRUE(isValidHash(std::string(64, 'F')));
    EXPECT_FALSE(isValidHash(std::string(63, 'a')));
    EXPECT_FALSE(isValidHash(std::string(63, 'a') + "g"));
    EXPECT_FALSE(isValidHash(std::string(65, 'a')));
}

TEST(NewWebDAVTest, CredentialsAndProviders)
{
    auto const anonymous = newWebDAV("webdav", "http://127.0.0.1:1/dav", "", "", nullptr);
    ASSERT_TRUE(anonymous.has_value());
    EXPECT_FALSE((*anonymous)->hasCredentials());
    EXPECT_EQ((*anonymous)->rootURL(), "http://127.0.0.1:1/dav/");
    EXPECT_EQ((*anonymous)->photoUploadConcurrency(), 8);
    EXPECT_EQ((*anonymous)->photoDownloadConcurrency(), 8);

    auto const halfGiven = "Укажите и логин, и пароль WebDAV либо оставьте оба поля пустыми";
    EXPECT_THAT(newWebDAV("webdav", "http://h/", "  user  ", "", nullptr), FailsWithText(halfGiven));
    EXPECT_THAT(newWebDAV("webdav", "http://h/", "   ", "secret", nullptr), FailsWithText(halfGiven));
    EXPECT_THAT(newWebDAV("webdav", "ftp://h/", "u", "p", nullptr), FailsWithText("Укажите корректный адрес WebDAV"));

    struct ProviderCase {
        std::string_view provider;
        std::string_view service;
    };
    for (auto const& c : { ProviderCase { "webdav", "WebDAV" }, ProviderCase { "koofr", "Koofr WebDAV" },
             ProviderCase { "jianguoyun", "Jianguoyun WebDAV" },
             ProviderCase { "infinicloud", "InfiniCLOUD WebDAV" } }) {
        auto const transport = newProviderWebDAV(c.provider, "https://h/dav", "u", "p", nullptr);
        ASSERT_TRUE(transport.has_value()) << c.provider;
        EXPECT_EQ((*transport)->serviceName(), c.service);
        EXPECT_TRUE((*transport)->hasCredentials());
    }
    EXPECT_EQ((*newWebDAV("mailru", "https://h/", "u", "p", nullptr))->serviceName(), "Mail.ru WebDAV");
    EXPECT_EQ((*newWebDAV("other", "https://h/", "u", "p", nullptr))->serviceName(), "WebDAV");
    EXPECT_THAT(
        newProviderWebDAV("mailru", "https://h/", "u", "p", nullptr), FailsWithText("Неизвестный провайдер WebDAV"));
}

TEST(NewWebDAVTest, InvalidHashesFailBeforeAnyRequest)
{
    // Port 1 is closed: reaching the network would fail differently.
    auto const transport = newWebDAV("webdav", "http://127.0.0.1:1/", "", "", nullptr);
    ASSERT_TRUE(transport.has_value());
    auto& webdav = **transport;
    EXPECT_THAT(webdav.uploadImage("abc", "x"), FailsWithText("invalid SHA-256"));
    EXPECT_THAT(webdav.downloadImage(std::string(64, 'z')), FailsWithText("invalid SHA-256"));
    EXPECT_THAT(webdav.deleteImage(""), FailsWithText("invalid SHA-256"));
}

TEST(ProviderEndpointTest, EnvironmentOverridesTheBuildSetting)
{
    EXPECT_THAT(koofrWebDAVRoot(), ::testing::EndsWith("/dav/Koofr/"));
    EXPECT_THAT(jianguoyunWebDAVRoot(), ::testing::EndsWith("/dav/"));
    ::setenv("TROVEFOLD_MAILRU_WEBDAV_URL", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(mailruWebDAVRoot(), "http://127.0.0.1:9/");
    ::unsetenv("TROVEFOLD_MAILRU_WEBDAV_URL");
    EXPECT_THAT(mailruWebDAVRoot(), ::testing::StartsWith("https://"));
}

} // namespace
} // namespace trovefold::cloud
