// workspaces_api_test.cpp: the workspace routes against the real server: path rules, registry changes and the
// switch of the running application (new store and device id, same token and preferences, rollback, waiting).
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/values.h"
#include "tests/api/raw_http.h"
#include "tests/api/running_server.h"
#include "tests/api/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"

namespace trovefold::testing {
namespace {

namespace fs = std::filesystem;
using Reply = RawResponse;

constexpr std::string_view NoRoute = "Метод API пространств не найден";

class WorkspacesAPITest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.ready()); }

    json::Value list() { return bodyJSON(m_server.call("GET", "/api/workspaces")); }
    json::Value status() { return bodyJSON(m_server.call("GET", "/api/status")); }
    std::size_t topLevelItemCount()
    {
        Reply const reply = m_server.call("GET", "/api/items");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return bodyJSON(reply).get("items").array().size();
    }
    std::string createWorkspace(std::string_view name, bool activate)
    {
        Reply const reply = m_server.call("POST", "/api/workspaces",
            std::string(R"({"name": ")") + std::string(name) + R"(", "activate": )" + (activate ? "true" : "false")
                + "}");
        EXPECT_EQ(reply.status, 201) << reply.body;
        EXPECT_EQ(bodyJSON(reply).get("reload"), json::Value(activate));
        return stringVal(bodyJSON(reply).get("workspace").get("id"));
    }

    RunningServer m_server;
};

TEST_F(WorkspacesAPITest, PathRulesAndTokenCheck)
{
    std::string const id = createWorkspace("Дача", false);
    struct Case {
        char const* method;
        std::string target;
        int status;
        std::string_view error;
    };
    Case const cases[] = {
        { "GET", "/api/workspaces/", 404, NoRoute },
        { "GET", "/api/workspaces/" + id, 404, NoRoute },
        { "PUT", "/api/workspaces", 404, NoRoute },
        { "DELETE", "/api/workspaces", 404, NoRoute },
        { "POST", "/api/workspaces/" + id, 404, NoRoute },
        { "PUT", "/api/workspaces/" + id + "/activate", 404, NoRoute },
        { "POST", "/api/workspaces/" + id + "/activate/x", 404, NoRoute },
        { "POST", "/api/workspaces/" + id + "/rename", 404, NoRoute },
        { "DELETE", "/api/workspaces//", 404, NoRoute },
        { "GET", "/api/workspacesx", 404, NoRoute },
        { "POST", "/api/workspaces", 400, "Некорректный JSON-запрос" },
        { "PUT", "/api/workspaces/" + std::string(30, 'x'), 400, "пространство не найдено" },
        { "DELETE", "/api/workspaces/" + std::string(30, 'x'), 409, "пространство не найдено" },
        { "DELETE", "/api/workspaces/default", 409, "нельзя удалить активное пространство" },
        { "POST", "/api/workspaces/" + std::string(30, 'x') + "/activate", 409, "пространство не найдено" },
    };
    for (auto const& c : cases) {
        std::string body;
        if (std::string_view(c.method) == "POST" && c.target == "/api/workspaces")
            body = "{nope";
        else if (std::string_view(c.method) == "PUT")
            body = R"({"name": "x"})";
        Reply const reply = m_server.call(c.method, c.target, body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << ": " << reply.body;
        EXPECT_EQ(errorText(reply), c.error) << c.method << " " << c.target;
    }

    for (char const* method : { "POST", "PUT", "DELETE" }) {
        EXPECT_EQ(m_server.callWithoutToken(method, "/api/workspaces/" + id, R"({"name": "x"})").status, 403) << method;
    }
    EXPECT_EQ(m_server.callWithoutToken("POST", "/api/workspaces", R"({"name": "x"})").status, 403);
    EXPECT_EQ(list().get("items").array().size(), 2U); // nothing above changed the registry
}

TEST_F(WorkspacesAPITest, CreateRenameDeleteWithoutSwitching)
{
    auto const initial = list();
    EXPECT_EQ(stringVal(initial.get("active").get("id")), "default");
    EXPECT_EQ(stringVal(initial.get("active").get("name")), "Основное");

    EXPECT_EQ(
        errorText(m_server.call("POST", "/api/workspaces", R"({"name": "  "})")), "Введите название пространства");
    std::string const id = createWorkspace(" Дача ", false);
    EXPECT_TRUE(fs::exists(m_server.dataDirectory() / "spaces" / id / "workspace.json"));
    auto const listed = list();
    EXPECT_EQ(stringVal(listed.get("active").get("id")), "default");
    ASSERT_EQ(listed.get("items").array().size(), 2U);
    EXPECT_EQ(stringVal(listed.get("items").array()[1].get("name")), "Дача");

    Reply const renamed = m_server.call("PUT", "/api/workspaces/" + id + "/", R"({"name": "Гараж"})");
    EXPECT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(stringVal(bodyJSON(renamed).get("workspace").get("name")), "Гараж");
    EXPECT_EQ(
        m_server.call("PUT", "/api/workspaces/" + id, R"({"name": ")" + std::string(41, 'a') + "\"}").status, 400);

    // The id is percent-decoded once, like every identifier in a path.
    std::string encoded = id;
    encoded.replace(encoded.find('-'), 1, "%2D");
    Reply const deleted = m_server.call("DELETE", "/api/workspaces/" + encoded);
    EXPECT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(bodyJSON(deleted).get("ok"), json::Value(true));
    EXPECT_FALSE(fs::exists(m_server.dataDirectory() / "spaces" / id));
    EXPECT_EQ(list().get("items").array().size(), 1U);
    EXPECT_EQ(errorText(m_server.call("DELETE", "/api/workspaces/default")), "нельзя удалить активное пространство");
}

TEST_F(WorkspacesAPITest, CreateWithActivateSwitchesEverythingButTokenAndPreferences)
{
    ASSERT_EQ(m_server.call("POST", "/api/items", R"({"name": "Кухня"})").status, 201);
    ASSERT_EQ(m_server.call("POST", "/api/preferences", R"({"theme": "dark"})").status, 200);
    auto const before = status();
    std::string const firstDevice = stringVal(before.get("deviceId"));
    ASSERT_TRUE(firstDevice.starts_with("desktop-"));
    EXPECT_EQ(stringVal(before.get("workspace").get("active").get("id")), "default");

    std::string const id = createWorkspace("Дача", true);
    auto const after = status();
    EXPECT_EQ(stringVal(after.get("workspace").get("active").get("id")), id);
    EXPECT_EQ(after.get("workspace").get("items").array().size(), 2U);
    std::string const secondDevice = stringVal(after.get("deviceId"));
    EXPECT_TRUE(secondDevice.starts_with("desktop-")) << secondDevice;
    EXPECT_NE(secondDevice, firstDevice);
    EXPECT_EQ(stringVal(after.get("dataDirectory")), (m_server.dataDirectory() / "spaces" / id).string());
    EXPECT_EQ(after.get("preferences"), before.get("preferences"));
    EXPECT_EQ(topLevelItemCount(), 0U);
    EXPECT_EQ(int64Val(after.get("counts").get("total")), 0);

    // The token of the process still opens every changing route.
    ASSERT_EQ(m_server.call("POST", "/api/items", R"({"name": "Сарай"})").status, 201);
    EXPECT_TRUE(fs::exists(m_server.dataDirectory() / "spaces" / id / "state.json"));

    // Activating the active workspace answers the same and changes nothing.
    auto const registryText = readTextFile(m_server.dataDirectory() / "workspaces.json");
    Reply const again = m_server.call("POST", "/api/workspaces/" + id + "/activate");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(bodyJSON(again), json::parse(R"({"ok": true, "reload": true})").value_or(json::Value()));
    EXPECT_EQ(readTextFile(m_server.dataDirectory() / "workspaces.json"), registryText);
    EXPECT_EQ(stringVal(status().get("deviceId")), secondDevice);
    EXPECT_EQ(topLevelItemCount(), 1U);

    // Back to the first workspace: its records and device id return.
    ASSERT_EQ(m_server.call("POST", "/api/workspaces/default/activate").status, 200);
    EXPECT_EQ(stringVal(status().get("deviceId")), firstDevice);
    EXPECT_EQ(topLevelItemCount(), 1U);
    EXPECT_EQ(stringVal(bodyJSON(m_server.call("GET", "/api/items")).get("items").array()[0].get("name")), "Кухня");
}

TEST_F(WorkspacesAPITest, DamagedTargetStoreLeavesTheOldWorkspaceWorking)
{
    ASSERT_EQ(m_server.call("POST", "/api/items", R"({"name": "Кухня"})").status, 201);
    std::string const device = stringVal(status().get("deviceId"));
    std::string const id = createWorkspace("Дача", false);
    auto const damaged = m_server.dataDirectory() / "spaces" / id / "state.json";
    writeTextFile(damaged, "{\"items\": [1, 2");

    Reply const refused = m_server.call("POST", "/api/workspaces/" + id + "/activate");
    EXPECT_EQ(refused.status, 409);
    EXPECT_FALSE(errorText(refused).empty());
    EXPECT_EQ(stringVal(list().get("active").get("id")), "default");
    EXPECT_EQ(stringVal(status().get("deviceId")), device);
    EXPECT_EQ(topLevelItemCount(), 1U);
    EXPECT_EQ(m_server.call("POST", "/api/items", R"({"name": "Прихожая"})").status, 201);
    EXPECT_EQ(topLevelItemCount(), 2U);
    EXPECT_EQ(readTextFile(damaged), "{\"items\": [1, 2"); // the damaged file is left for the user to rescue
}

TEST_F(WorkspacesAPITest, SwitchWaitsForARunningRequest)
{
    std::string const id = createWorkspace("Дача", false);
    // A request whose body is still arriving holds the application lock, as a synchronisation in progress does.
    std::string const body = R"({"name": "Медленная коробка"})";
    RawConnection slow(m_server.port());
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send("POST /api/items HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.port())
        + "\r\nX-Trovefold-Token: " + m_server.token() + "\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the server enter the route

    auto switched = std::async(std::launch::async, [&] {
        return httpRequest(m_server.port(), "POST", "/api/workspaces/" + id + "/activate",
            { { "X-Trovefold-Token", m_server.token() } });
    });
    EXPECT_EQ(switched.wait_for(std::chrono::milliseconds(800)), std::future_status::timeout);

    ASSERT_TRUE(slow.send(body.substr(5)));
    auto const created = slow.readResponse();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    ASSERT_EQ(switched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto const answer = switched.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The slow item went to the workspace that was active while it ran.
    EXPECT_EQ(topLevelItemCount(), 0U);
    ASSERT_EQ(m_server.call("POST", "/api/workspaces/default/activate").status, 200);
    EXPECT_EQ(topLevelItemCount(), 1U);
}

TEST(WorkspacesSyncTest, ActivationWaitsForARunningSynchronisation)
{
    if (!apacheAvailable() || !faultProxyAvailable())
        GTEST_SKIP() << "apache2 or python3 is not installed (scripts/install-deps.sh)";
    TempDir dir;
    auto dav = startApache(dir);
    ASSERT_NE(dav, nullptr);
    auto proxy = FaultProxy::start(dir, *dav);
    ASSERT_NE(proxy, nullptr);
    RunningServer server;
    ASSERT_TRUE(server.ready());
    json::Value account = json::Value::newObject();
    account.set("serverUrl", json::Value(proxy->url()));
    account.set("username", json::Value(dav->user));
    account.set("password", json::Value(dav->password));
    ASSERT_EQ(server.call("POST", "/api/webdav/settings", json::toCompact(account)).status, 200);
    Reply const created = server.call("POST", "/api/workspaces", R"({"name": "Дача"})");
    ASSERT_EQ(created.status, 201);
    std::string const id = stringVal(bodyJSON(created).get("workspace").get("id"));

    // The listing of the device snapshots hangs for a while, so the run is certainly under way meanwhile.
    proxy->setRules(R"([{"method": "PROPFIND", "path": "devices", "times": 1, "action": "delay", "delay": 3}])");
    RawConnection syncing(server.port());
    ASSERT_TRUE(syncing.connected());
    ASSERT_TRUE(syncing.send("POST /api/sync HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port())
        + "\r\nX-Trovefold-Token: " + server.token() + "\r\nContent-Length: 0\r\n\r\n"));
    bool started = false;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        !started && std::chrono::steady_clock::now() < deadline;) {
        started = boolVal(bodyJSON(server.call("GET", "/api/status")).get("syncStatus").get("running"));
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(started) << "the synchronisation never started";

    auto switched = std::async(std::launch::async, [&] {
        return httpRequest(
            server.port(), "POST", "/api/workspaces/" + id + "/activate", { { "X-Trovefold-Token", server.token() } });
    });
    EXPECT_EQ(switched.wait_for(std::chrono::seconds(1)), std::future_status::timeout);

    auto const synced = syncing.readResponse(std::chrono::seconds(20));
    ASSERT_TRUE(synced);
    EXPECT_EQ(synced->status, 200) << synced->body;
    ASSERT_EQ(switched.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto const answer = switched.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    // The new workspace has its own (empty) cloud settings; the old one keeps its account.
    auto const status = bodyJSON(server.call("GET", "/api/status"));
    EXPECT_EQ(stringVal(status.get("workspace").get("active").get("id")), id);
    EXPECT_FALSE(boolVal(status.get("cloud").get("configured")));
    EXPECT_FALSE(boolVal(status.get("syncStatus").get("running")));
    ASSERT_EQ(server.call("POST", "/api/workspaces/default/activate").status, 200);
    EXPECT_TRUE(boolVal(bodyJSON(server.call("GET", "/api/status")).get("cloud").get("configured")));
}

TEST(WorkspacesRestartTest, StartOpensTheWorkspaceActiveLast)
{
    TempDir dir;
    auto const data = dir / "data";
    ServerProcess process(serverBinary(), dir / "home", dir / "tmp");
    auto startServer = [&](std::uint16_t port) {
        return process.start({ "--port", std::to_string(port), "--no-browser", "--data-dir", data.string() }, port);
    };
    std::uint16_t port = freePort();
    auto token = startServer(port);
    ASSERT_TRUE(token);
    auto const created = httpRequest(
        port, "POST", "/api/workspaces", { { "X-Trovefold-Token", *token } }, R"({"name": "Дача", "activate": true})");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201);
    std::string const id = stringVal(bodyJSON(*created).get("workspace").get("id"));
    auto const firstStatus = httpRequest(port, "GET", "/api/status");
    ASSERT_TRUE(firstStatus);
    process.signal(SIGTERM);
    ASSERT_EQ(process.waitForExit(std::chrono::seconds(10)), 0);

    port = freePort();
    token = startServer(port);
    ASSERT_TRUE(token);
    auto const secondStatus = httpRequest(port, "GET", "/api/status");
    ASSERT_TRUE(secondStatus);
    EXPECT_EQ(stringVal(bodyJSON(*secondStatus).get("workspace").get("active").get("id")), id);
    EXPECT_EQ(stringVal(bodyJSON(*secondStatus).get("dataDirectory")), (data / "spaces" / id).string());
    EXPECT_EQ(stringVal(bodyJSON(*secondStatus).get("deviceId")), stringVal(bodyJSON(*firstStatus).get("deviceId")));
    process.signal(SIGTERM);
    EXPECT_EQ(process.waitForExit(std::chrono::seconds(10)), 0);
}

} // namespace
} // namespace trovefold::testing
