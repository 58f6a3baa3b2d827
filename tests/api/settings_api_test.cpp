// settings_api_test.cpp: cloud accounts, presets, status, storage and automatic synchronisation through a real
// TrovefoldServer process, with a real Apache WebDAV server on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/core/json.h"
#include "server/core/values.h"
#include "tests/api/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"

namespace trovefold::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

std::string jsonText(std::initializer_list<std::pair<std::string_view, std::string_view>> fields)
{
    json::Value object = json::Value::newObject();
    for (auto const& [key, value] : fields)
        object.set(key, json::Value(std::string(value)));
    return json::toCompact(object);
}

std::string fileText(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

/// How many lines of the sync log carry `event`.
int logEvents(RunningServer& server, std::string_view event)
{
    std::istringstream lines(fileText(server.dataDirectory() / "logs" / "sync.log"));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        count += stringVal(json::parse(line).value_or(json::Value()).get("event")) == event ? 1 : 0;
    return count;
}

json::Value cloudOf(RunningServer& server) { return bodyJSON(server.call("GET", "/api/status")).get("cloud"); }

class SettingsApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready()) << "TrovefoldServer did not start";
        if (!apacheAvailable())
            GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh)";
        m_dav = startApache(m_dir);
        ASSERT_NE(m_dav, nullptr);
    }

    RawResponse saveWebDAV(std::string_view username, std::string_view password)
    {
        return m_server.call("POST", "/api/webdav/settings",
            jsonText(
                { { "serverUrl", "  " + m_dav->url + "  " }, { "username", username }, { "password", password } }));
    }

    TempDir m_dir;
    RunningServer m_server;
    std::unique_ptr<WebDAVServer> m_dav;
};

TEST_F(SettingsApiTest, GenericWebDAVIsTestedBeforeSavingAndItsSecretNeverStoredInClear)
{
    auto const wrong = saveWebDAV(m_dav->user, "not-the-password");
    EXPECT_EQ(wrong.status, 502);
    EXPECT_EQ(errorText(wrong), "Неверный логин или пароль WebDAV");
    EXPECT_FALSE(std::filesystem::exists(m_server.dataDirectory() / "credentials.json"))
        << "a failed test must store nothing";
    EXPECT_FALSE(boolVal(cloudOf(m_server).get("webDavSaved")));

    auto const saved = saveWebDAV(m_dav->user, m_dav->password);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(stringVal(bodyJSON(saved).get("serverUrl")), m_dav->url);
    EXPECT_EQ(stringVal(bodyJSON(saved).get("username")), m_dav->user);

    auto cloud = cloudOf(m_server);
    EXPECT_TRUE(boolVal(cloud.get("configured")));
    EXPECT_EQ(stringVal(cloud.get("provider")), "webdav");
    EXPECT_EQ(stringVal(cloud.get("email")), m_dav->user);
    EXPECT_TRUE(boolVal(cloud.get("saved")));
    EXPECT_EQ(stringVal(cloud.get("webDavUrl")), m_dav->url);
    // The server runs without a session bus, so the key lives in the 0600 key file, and the status says so.
    EXPECT_EQ(stringVal(cloud.get("protection")), "key file + AES-256-GCM");
    EXPECT_FALSE(cloud.has("error"));

    // An empty password with the same address and user name reuses the saved one (the test passes again) ...
    EXPECT_EQ(saveWebDAV(m_dav->user, "").status, 200);
    EXPECT_EQ(m_server.call("POST", "/api/webdav/test").status, 200);
    // ... but never for another user name: a login without a password (or the reverse) is refused input,
    // before any network test.
    for (auto const& [username, password] : { std::pair { "mallory", "" }, std::pair { "", "secret" } }) {
        auto const unpaired = saveWebDAV(username, password);
        EXPECT_EQ(unpaired.status, 400) << username;
        EXPECT_EQ(errorText(unpaired), "Укажите и логин, и пароль WebDAV либо оставьте оба поля пустыми");
    }
    EXPECT_EQ(stringVal(cloudOf(m_server).get("webDavUsername")), m_dav->user);

    auto const credentials = m_server.dataDirectory() / "credentials.json";
    struct stat info {};
    ASSERT_EQ(::stat(credentials.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    auto const text = fileText(credentials);
    EXPECT_THAT(text, HasSubstr("\"protected\""));
    EXPECT_THAT(text, Not(HasSubstr(m_dav->password)));
    EXPECT_THAT(text, Not(HasSubstr("not-the-password")));
    auto const log = fileText(m_server.dataDirectory() / "logs" / "sync.log");
    EXPECT_THAT(log, HasSubstr("provider_test_completed"));
    EXPECT_THAT(log, Not(HasSubstr(m_dav->password)));
    EXPECT_THAT(log, Not(HasSubstr("not-the-password")));
    EXPECT_THAT(bodyJSON(m_server.call("GET", "/api/status")).get("cloud").get("webDavUrl").text(),
        Not(HasSubstr(m_dav->password)));

    EXPECT_EQ(m_server.call("DELETE", "/api/webdav/settings").status, 200);
    cloud = cloudOf(m_server);
    EXPECT_EQ(stringVal(cloud.get("provider")), "none");
    EXPECT_FALSE(boolVal(cloud.get("webDavSaved")));
    auto const untested = m_server.call("POST", "/api/webdav/test");
    EXPECT_EQ(untested.status, 400);
    EXPECT_EQ(errorText(untested), "WebDAV не настроен");
}

TEST_F(SettingsApiTest, AutoSyncHeaderOnlyWhenOnWithAProviderAndOneRunPerBurst)
{
    auto const createItem = [this](std::string_view name) {
        auto reply = m_server.call("POST", "/api/items", jsonText({ { "name", name } }));
        EXPECT_EQ(reply.status, 201) << reply.body;
        return reply;
    };
    EXPECT_FALSE(createItem("Without provider").header("X-Trovefold-Auto-Sync").has_value());

    ASSERT_EQ(saveWebDAV(m_dav->user, m_dav->password).status, 200);
    ASSERT_EQ(m_server.call("POST", "/api/preferences", R"({"autoSyncEnabled": false})").status, 200);
    EXPECT_FALSE(createItem("Switched off").header("X-Trovefold-Auto-Sync").has_value());

    // Switching off while a run is scheduled drops it.
    ASSERT_EQ(m_server.call("POST", "/api/preferences", R"({"autoSyncEnabled": true})").status, 200);
    EXPECT_EQ(createItem("Dropped").header("X-Trovefold-Auto-Sync").value_or(""), "scheduled");
    ASSERT_EQ(m_server.call("POST", "/api/preferences", R"({"autoSyncEnabled": false})").status, 200);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(logEvents(m_server, "sync_started"), 0);

    ASSERT_EQ(m_server.call("POST", "/api/preferences", R"({"autoSyncEnabled": true})").status, 200);
    auto lastChange = std::chrono::steady_clock::now();
    for (auto const* name : { "One", "Two", "Three" }) {
        lastChange = std::chrono::steady_clock::now();
        EXPECT_EQ(createItem(name).header("X-Trovefold-Auto-Sync").value_or(""), "scheduled");
    }
    json::Value syncStatus;
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        syncStatus = bodyJSON(m_server.call("GET", "/api/status")).get("syncStatus");
        if (syncStatus.has("lastSuccess") && !boolVal(syncStatus.get("running")))
            break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(syncStatus.has("lastSuccess")) << json::toCompact(syncStatus);
    EXPECT_GE(std::chrono::steady_clock::now() - lastChange, 900ms);
    EXPECT_EQ(int64Val(syncStatus.get("lastSuccess").get("activeObjectCount")), 6);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(logEvents(m_server, "sync_started"), 1);
    EXPECT_EQ(logEvents(m_server, "sync_completed"), 1);
}

class PresetApiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.ready()) << "TrovefoldServer did not start"; }

    RunningServer m_server;
};

TEST_F(PresetApiTest, InputIsRefusedBeforeAnyNetworkAccess)
{
    struct Case {
        std::string_view route;
        std::string body;
        std::string_view error;
    };
    Case const cases[] = {
        { "/api/provider-webdav/settings",
            jsonText({ { "provider", "koofr" }, { "username", "nobody" }, { "password", "pw" } }),
            "Укажите email аккаунта Koofr" },
        { "/api/provider-webdav/settings",
            jsonText({ { "provider", "jianguoyun" }, { "username", " " }, { "password", "pw" } }),
            "Укажите email аккаунта Jianguoyun" },
        { "/api/provider-webdav/settings",
            jsonText({ { "provider", "infinicloud" }, { "serverUrl", "https://x.teracloud.jp/dav/" },
                { "password", "pw" } }),
            "Укажите Connection ID InfiniCLOUD" },
        { "/api/provider-webdav/settings",
            jsonText({ { "provider", "infinicloud" }, { "serverUrl", "http://x.teracloud.jp/dav/" },
                { "username", "id" }, { "password", "pw" } }),
            "InfiniCLOUD поддерживает только защищённое HTTPS-подключение" },
        { "/api/provider-webdav/settings",
            jsonText({ { "provider", "infinicloud" }, { "serverUrl", "teracloud" }, { "username", "id" },
                { "password", "pw" } }),
            "Укажите WebDAV Connection URL из InfiniCLOUD" },
        { "/api/provider-webdav/settings", jsonText({ { "provider", "koofr" }, { "username", "me@example.org" } }),
            "Введите пароль приложения Koofr" },
        { "/api/provider-webdav/settings", jsonText({ { "provider", "dropbox" } }), "Неизвестный провайдер WebDAV" },
        { "/api/provider-webdav/test", jsonText({ { "provider", "webdav" } }), "Неизвестный провайдер WebDAV" },
        { "/api/provider-webdav/test", jsonText({ { "provider", "koofr" } }),
            "Сначала настройте выбранный сервис синхронизации" },
        { "/api/cloud/settings", jsonText({ { "email", "user" }, { "password", "pw" } }),
            "Введите полный адрес Mail.ru и пароль внешнего приложения" },
        { "/api/cloud/settings", jsonText({ { "email", "user@mail.ru" } }),
            "Введите полный адрес Mail.ru и пароль внешнего приложения" },
        { "/api/cloud/test", "", "Аккаунт Mail.ru не настроен" },
    };
    for (auto const& testCase : cases) {
        auto const reply = m_server.call("POST", testCase.route, testCase.body);
        EXPECT_EQ(reply.status, 400) << testCase.route << " " << testCase.body;
        EXPECT_EQ(errorText(reply), testCase.error) << testCase.body;
    }
    EXPECT_EQ(logEvents(m_server, "provider_test_started"), 0);
    EXPECT_FALSE(boolVal(cloudOf(m_server).get("saved")));
}

TEST_F(PresetApiTest, InfiniCloudAddressInCapitalsPassesTheHttpsRuleAndIsTested)
{
    auto const closedPort = std::to_string(freePort());
    auto const reply = m_server.call("POST", "/api/provider-webdav/settings",
        jsonText({ { "provider", "infinicloud" }, { "serverUrl", "HTTPS://127.0.0.1:" + closedPort + "/dav/" },
            { "username", "connection-id" }, { "password", "apps-password" } }));
    // Accepted by the address rules, then tested against a server that is not there: a cloud failure, not input.
    EXPECT_EQ(reply.status, 502) << reply.body;
    EXPECT_EQ(logEvents(m_server, "provider_test_started"), 1);
    EXPECT_FALSE(boolVal(cloudOf(m_server).get("infiniCloudSaved")));
    EXPECT_EQ(
        m_server.call("DELETE", "/api/provider-webdav/settings", jsonText({ { "provider", "koofr" } })).status, 200);
}

TEST_F(PresetApiTest, StatusAndStorageOfANewWorkspace)
{
    auto const bootstrap = m_server.callWithoutToken("GET", "/api/bootstrap");
    ASSERT_EQ(bootstrap.status, 200);
    EXPECT_EQ(stringVal(bodyJSON(bootstrap).get("token")), m_server.token());
    auto const status = bodyJSON(m_server.call("GET", "/api/status"));
    EXPECT_FALSE(status.has("token"));
    EXPECT_EQ(json::toCompact(status.get("counts")), R"({"active":0,"photos":0,"privateRoots":0,"total":0})");
    EXPECT_EQ(json::toCompact(status.get("syncStatus")), R"({"running":false})");
    EXPECT_EQ(stringVal(status.get("cloud").get("provider")), "none");
    EXPECT_FALSE(boolVal(status.get("cloud").get("configured")));
    EXPECT_EQ(stringVal(status.get("dataDirectory")), m_server.dataDirectory().string());

    ASSERT_EQ(m_server.call("POST", "/api/items", R"({"name": "Shelf"})").status, 201);
    auto const counts = bodyJSON(m_server.call("GET", "/api/status")).get("counts");
    EXPECT_EQ(int64Val(counts.get("total")), 1);
    EXPECT_EQ(int64Val(counts.get("active")), 1);

    writeTextFile(m_server.dataDirectory() / "cache" / "leftover.tmp", std::string(1000, 'c'));
    auto storage = bodyJSON(m_server.call("GET", "/api/storage"));
    EXPECT_EQ(int64Val(storage.get("cacheBytes")), 1000);
    EXPECT_EQ(int64Val(storage.get("objectCount")), 1);
    EXPECT_EQ(int64Val(storage.get("databaseBytes")),
        static_cast<std::int64_t>(std::filesystem::file_size(m_server.dataDirectory() / "state.json")));
    EXPECT_EQ(m_server.call("POST", "/api/storage/cache/clear").status, 200);
    storage = bodyJSON(m_server.call("GET", "/api/storage"));
    EXPECT_EQ(int64Val(storage.get("cacheBytes")), 0);
    EXPECT_TRUE(std::filesystem::is_directory(m_server.dataDirectory() / "cache"));
}

TEST_F(PresetApiTest, AnonymousWebDAVAccountShowsItsAddressAsTheAccount)
{
    // Apache asks for a login, so an anonymous account fails its test; the status rule is checked on a file
    // written by the credential store format instead: a saved profile without user name.
    writeTextFile(m_server.dataDirectory() / "credentials.json",
        R"({"activeProvider": "webdav", "webdav": {"serverUrl": "https://dav.example.org/files/"}})");
    auto const cloud = cloudOf(m_server);
    EXPECT_EQ(stringVal(cloud.get("provider")), "webdav");
    EXPECT_EQ(stringVal(cloud.get("email")), "https://dav.example.org/files/");
    EXPECT_EQ(stringVal(cloud.get("webDavUsername")), "");
}

TEST_F(PresetApiTest, UnreadableCredentialsShowInTheStatusInsteadOfFailingIt)
{
    writeTextFile(m_server.dataDirectory() / "credentials.json", "{not json");
    auto const reply = m_server.call("GET", "/api/status");
    ASSERT_EQ(reply.status, 200);
    auto const cloud = bodyJSON(reply).get("cloud");
    EXPECT_EQ(stringVal(cloud.get("provider")), "none");
    EXPECT_FALSE(boolVal(cloud.get("configured")));
    EXPECT_FALSE(stringVal(cloud.get("error")).empty());
    EXPECT_EQ(m_server.call("POST", "/api/webdav/test").status, 500);
}

} // namespace
} // namespace trovefold::testing
