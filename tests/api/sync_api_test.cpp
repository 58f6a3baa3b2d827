// sync_api_test.cpp: synchronisation through the API between two real TrovefoldServer processes over each real
// WebDAV server, and stopping a run that a slowed-down proxy keeps busy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

std::string accountBody(std::string_view url, WebDAVServer const& dav)
{
    json::Value object = json::Value::newObject();
    object.set("serverUrl", json::Value(std::string(url)));
    object.set("username", json::Value(dav.user));
    object.set("password", json::Value(dav.password));
    return json::toCompact(object);
}

std::string fileText(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SyncApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!apacheAvailable())
            GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh)";
        m_dav = startApache(m_dir);
        ASSERT_NE(m_dav, nullptr);
    }

    /// Connects `server` to the fixture's Apache with automatic runs off: runs happen exactly where the test says.
    void connectByHand(RunningServer& server) const
    {
        ASSERT_EQ(server.call("POST", "/api/preferences", R"({"autoSyncEnabled": false})").status, 200);
        ASSERT_EQ(server.call("POST", "/api/webdav/settings", accountBody(m_dav->url, *m_dav)).status, 200);
    }

    TempDir m_dir;
    std::unique_ptr<WebDAVServer> m_dav;
};

// The same exchange on each real server the harness knows.
class TwoServerSyncApiTest : public ::testing::TestWithParam<WebDAVKind> {
protected:
    void SetUp() override
    {
        if (!webDAVAvailable(GetParam()))
            GTEST_SKIP() << webDAVName(GetParam()) << " is not installed (scripts/install-deps.sh)";
        m_dav = startWebDAV(GetParam(), m_dir);
        ASSERT_NE(m_dav, nullptr);
    }

    TempDir m_dir;
    std::unique_ptr<WebDAVServer> m_dav;
};

TEST_P(TwoServerSyncApiTest, TwoServersExchangeItemsThroughTheSyncRoute)
{
    RunningServer first;
    RunningServer second;
    ASSERT_TRUE(first.ready() && second.ready());
    ASSERT_EQ(first.call("POST", "/api/webdav/settings", accountBody(m_dav->url, *m_dav)).status, 200);
    ASSERT_EQ(second.call("POST", "/api/webdav/settings", accountBody(m_dav->url, *m_dav)).status, 200);

    auto const created = first.call("POST", "/api/items", R"({"name": "Lamp"})");
    ASSERT_EQ(created.status, 201);
    auto const id = stringVal(bodyJSON(created).get("id"));

    auto const firstSync = first.call("POST", "/api/sync");
    ASSERT_EQ(firstSync.status, 200) << firstSync.body;
    auto const firstResult = bodyJSON(firstSync).get("result");
    EXPECT_EQ(int64Val(firstResult.get("objectCount")), 1);
    EXPECT_EQ(int64Val(firstResult.get("remoteDeviceCount")), 1);

    auto const secondSync = second.call("POST", "/api/sync");
    ASSERT_EQ(secondSync.status, 200) << secondSync.body;
    auto const secondResult = bodyJSON(secondSync).get("result");
    EXPECT_EQ(int64Val(secondResult.get("remoteDeviceCount")), 2);
    EXPECT_EQ(int64Val(secondResult.get("changedLocally")), 1);
    auto const fetched = second.call("GET", "/api/items/" + id);
    ASSERT_EQ(fetched.status, 200) << fetched.body;
    EXPECT_EQ(stringVal(bodyJSON(fetched).get("name")), "Lamp");

    auto const status = bodyJSON(second.call("GET", "/api/status"));
    EXPECT_EQ(int64Val(status.get("counts").get("total")), 1);
    EXPECT_FALSE(boolVal(status.get("syncStatus").get("running")));
    EXPECT_EQ(int64Val(status.get("syncStatus").get("lastSuccess").get("remoteDeviceCount")), 2);

    for (auto* server : { &first, &second }) {
        EXPECT_THAT(fileText(server->dataDirectory() / "logs" / "sync.log"), Not(HasSubstr(m_dav->password)));
        EXPECT_THAT(fileText(server->dataDirectory() / "credentials.json"), Not(HasSubstr(m_dav->password)));
    }

    // A local reset turns synchronisation off first, so the empty store cannot be published over the cloud copy.
    ASSERT_EQ(second.call("POST", "/api/local-data/reset").status, 200);
    auto const afterReset = bodyJSON(second.call("GET", "/api/status"));
    EXPECT_EQ(stringVal(afterReset.get("cloud").get("provider")), "none");
    EXPECT_EQ(int64Val(afterReset.get("counts").get("total")), 0);
    EXPECT_TRUE(boolVal(afterReset.get("cloud").get("webDavSaved")));
}

INSTANTIATE_TEST_SUITE_P(Servers, TwoServerSyncApiTest, ::testing::ValuesIn(AllWebDAVKinds),
    [](auto const& param) { return webDAVName(param.param); });

// A device file in the cloud that an earlier full disk left empty: the other server's run completes, and both the
// status answer and its warning name the damaged device; once that device syncs, the warning is gone.
TEST_F(SyncApiTest, DamagedDeviceFileIsReportedInTheStatusAndHealsOnItsOwnersNextRun)
{
    RunningServer first;
    RunningServer second;
    ASSERT_TRUE(first.ready() && second.ready());
    ASSERT_NO_FATAL_FAILURE(connectByHand(first));
    ASSERT_NO_FATAL_FAILURE(connectByHand(second));
    ASSERT_EQ(second.call("POST", "/api/items", R"({"name": "Lamp"})").status, 201);
    ASSERT_EQ(second.call("POST", "/api/sync").status, 200);
    auto const secondDevice = stringVal(bodyJSON(second.call("GET", "/api/status")).get("deviceId"));
    ASSERT_FALSE(secondDevice.empty());
    std::filesystem::resize_file(m_dav->folder / "trovefold" / "sync-v3" / "devices" / (secondDevice + ".json"), 0);

    ASSERT_EQ(first.call("POST", "/api/items", R"({"name": "Chair"})").status, 201);
    auto const run = first.call("POST", "/api/sync");
    ASSERT_EQ(run.status, 200) << run.body;
    auto const status = bodyJSON(first.call("GET", "/api/status")).get("syncStatus");
    ASSERT_EQ(status.get("warnings").array().size(), 1U) << json::toCompact(status);
    auto const& warning = status.get("warnings").array()[0];
    EXPECT_EQ(stringVal(warning.get("kind")), "damagedSnapshot");
    EXPECT_EQ(stringVal(warning.get("device")), secondDevice);
    EXPECT_EQ(stringVal(warning.get("message")),
        "Данные устройства " + secondDevice
            + " в облачной папке повреждены; они будут восстановлены, когда это устройство снова синхронизируется");

    ASSERT_EQ(second.call("POST", "/api/sync").status, 200);
    ASSERT_EQ(first.call("POST", "/api/sync").status, 200);
    EXPECT_FALSE(bodyJSON(first.call("GET", "/api/status")).get("syncStatus").has("warnings"));
    EXPECT_EQ(int64Val(bodyJSON(first.call("GET", "/api/status")).get("counts").get("total")), 2);
    EXPECT_EQ(int64Val(bodyJSON(second.call("GET", "/api/status")).get("counts").get("total")), 2);
}

TEST_F(SyncApiTest, RunningSyncRefusesASecondAndStopsOnRequest)
{
    if (!faultProxyAvailable())
        GTEST_SKIP() << "python3 is not installed";
    auto proxy = FaultProxy::start(m_dir, *m_dav);
    ASSERT_NE(proxy, nullptr);
    RunningServer server;
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(server.call("POST", "/api/webdav/settings", accountBody(proxy->url(), *m_dav)).status, 200);
    auto const idleCancel = bodyJSON(server.call("POST", "/api/sync/cancel"));
    EXPECT_TRUE(boolVal(idleCancel.get("ok")));
    ASSERT_TRUE(idleCancel.has("requested"));
    EXPECT_FALSE(boolVal(idleCancel.get("requested"))) << "nothing was running";

    // The listing of the device snapshots hangs long enough to act on the run meanwhile.
    proxy->setRules(R"([{"method": "PROPFIND", "path": "devices", "times": 1, "action": "delay", "delay": 8}])");
    RawConnection running(server.port());
    ASSERT_TRUE(running.connected());
    ASSERT_TRUE(running.send("POST /api/sync HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port())
        + "\r\nX-Trovefold-Token: " + server.token() + "\r\nContent-Length: 0\r\n\r\n"));

    bool started = false;
    for (auto const deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        auto const progress = bodyJSON(server.call("GET", "/api/status")).get("syncStatus");
        if (boolVal(progress.get("running")) && progress.has("stage")) {
            started = true;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(started) << "the synchronisation never reported progress";

    auto const second = server.call("POST", "/api/sync");
    EXPECT_EQ(second.status, 502);
    EXPECT_EQ(errorText(second), "Синхронизация уже выполняется");

    auto const cancelledAt = std::chrono::steady_clock::now();
    auto const cancel = server.call("POST", "/api/sync/cancel");
    EXPECT_EQ(cancel.status, 200);
    EXPECT_TRUE(boolVal(bodyJSON(cancel).get("requested")));

    auto const answer = running.readResponse(15s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 409);
    auto const body = bodyJSON(*answer);
    EXPECT_EQ(stringVal(body.get("error")), "Синхронизация остановлена");
    EXPECT_TRUE(boolVal(body.get("cancelled")));
    // The request in flight is aborted, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 5s);
    EXPECT_FALSE(boolVal(bodyJSON(server.call("GET", "/api/status")).get("syncStatus").get("running")));
}

// Two servers on one Apache folder. The second adds an item with a photo to a box and renames another item in it;
// the first, which has not pulled either, marks the box as kept on this computer (before or after the second's run)
// and synchronises. The first takes both into its branch, photo file included; the second then loses the branch;
// releasing the mark brings all of it back to the second.
class LocalOnlyApiTest : public SyncApiTest, public ::testing::WithParamInterface<bool> { };

TEST_P(LocalOnlyApiTest, MarkingABranchKeepsWhatTheOtherServerSyncedIntoIt)
{
    bool const markBeforeOtherSyncs = GetParam();
    RunningServer owner;
    RunningServer other;
    ASSERT_TRUE(owner.ready() && other.ready());
    ASSERT_NO_FATAL_FAILURE(connectByHand(owner));
    ASSERT_NO_FATAL_FAILURE(connectByHand(other));
    auto create = [](RunningServer& server, std::string const& body) {
        auto const created = server.call("POST", "/api/items", body);
        EXPECT_EQ(created.status, 201) << created.body;
        return stringVal(bodyJSON(created).get("id"));
    };
    auto sync = [](RunningServer& server) {
        auto const answer = server.call("POST", "/api/sync");
        EXPECT_EQ(answer.status, 200) << answer.body;
    };
    auto markLocalOnly = [](RunningServer& server, std::string const& id, bool localOnly) {
        auto const answer = server.call(
            "PUT", "/api/items/" + id, std::string(R"({"localOnly":)") + (localOnly ? "true" : "false") + "}");
        EXPECT_EQ(answer.status, 200) << answer.body;
    };
    std::string const box = create(owner, R"({"name":"Box"})");
    std::string const cable = create(owner, R"({"name":"Cable","parentId":")" + box + R"("})");
    sync(owner);
    sync(other);

    if (markBeforeOtherSyncs)
        markLocalOnly(owner, box, true);
    std::string const widget = create(other, R"({"name":"Widget","parentId":")" + box + R"("})");
    auto const added = other.call("POST", "/api/items/" + widget + "/photos",
        R"({"photos":["data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="]})");
    ASSERT_EQ(added.status, 201) << added.body;
    std::string const photoId = stringVal(bodyJSON(added).get("photos").array().front().get("id"));
    std::string const photoBytes = other.call("GET", "/api/photo/" + photoId).body;
    ASSERT_FALSE(photoBytes.empty());
    ASSERT_EQ(other.call("PUT", "/api/items/" + cable, R"({"name":"USB cable"})").status, 200);
    sync(other);
    if (!markBeforeOtherSyncs)
        markLocalOnly(owner, box, true);
    sync(owner);

    auto const kept = owner.call("GET", "/api/items/" + widget);
    ASSERT_EQ(kept.status, 200) << "the owner merged what the other server synced into its branch: " << kept.body;
    EXPECT_EQ(stringVal(bodyJSON(owner.call("GET", "/api/items/" + cable)).get("name")), "USB cable");
    auto const photo = owner.call("GET", "/api/photo/" + photoId);
    EXPECT_EQ(photo.status, 200);
    EXPECT_EQ(photo.body, photoBytes);

    sync(other);
    EXPECT_EQ(other.call("GET", "/api/items/" + widget).status, 404) << "the branch left the other server";
    EXPECT_EQ(other.call("GET", "/api/photo/" + photoId).status, 404);

    markLocalOnly(owner, box, false);
    sync(owner);
    sync(other);
    auto const back = other.call("GET", "/api/items/" + widget);
    ASSERT_EQ(back.status, 200) << back.body;
    EXPECT_EQ(stringVal(bodyJSON(back).get("parentId")), box);
    EXPECT_EQ(stringVal(bodyJSON(other.call("GET", "/api/items/" + cable)).get("name")), "USB cable");
    auto const photoBack = other.call("GET", "/api/photo/" + photoId);
    EXPECT_EQ(photoBack.status, 200);
    EXPECT_EQ(photoBack.body, photoBytes);
}

INSTANTIATE_TEST_SUITE_P(Orders, LocalOnlyApiTest, ::testing::Bool(), [](auto const& instance) {
    return instance.param ? "MarkedBeforeOtherServerSyncs" : "MarkedAfterOtherServerSyncs";
});

} // namespace
} // namespace trovefold::testing
