// sync_engine_concurrency_test.cpp: two devices publishing at the same time through real WebDAV servers, one of them
// behind a relay that holds its run in the middle; nothing either of them published may be lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/sync/snapshot.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"
#include "tests/unit/sync/webdav_device.h"

namespace trovefold::sync {
namespace {

using namespace std::chrono_literals;
using trovefold::testing::IsOk;
using trovefold::testing::WebDAVKind;

class ConcurrentPublicationTest : public ::testing::TestWithParam<WebDAVKind> {
protected:
    void SetUp() override
    {
        if (!trovefold::testing::webDAVAvailable(GetParam()) || !trovefold::testing::faultProxyAvailable())
            GTEST_SKIP() << trovefold::testing::webDAVName(GetParam()) << " or python3 is not installed";
        m_server = trovefold::testing::startWebDAV(GetParam(), m_dir);
        ASSERT_NE(m_server, nullptr);
        m_relay = trovefold::testing::FaultProxy::start(m_dir, *m_server);
        ASSERT_NE(m_relay, nullptr);
        // A talks through the relay, B and C straight to the server.
        m_a = std::make_unique<WebDAVDevice>(m_dir / "devices", "desktop-a", *m_server, m_relay->url());
        m_b = std::make_unique<WebDAVDevice>(m_dir / "devices", "desktop-b", *m_server, m_server->url);
        m_c = std::make_unique<WebDAVDevice>(m_dir / "devices", "desktop-c", *m_server, m_server->url);
    }

    /// B's document as the server stores it.
    Snapshot cloudSnapshotOfB() const
    {
        auto const text = trovefold::testing::readTextFile(
            m_server->folder / "trovefold" / "sync-v3" / "devices" / "desktop-b.json");
        auto snapshot = mapToSnapshot(text);
        EXPECT_THAT(snapshot, IsOk());
        return snapshot ? *snapshot : Snapshot {};
    }

    std::string itemName(Snapshot const& snapshot, std::string_view id) const
    {
        for (auto const& item : snapshot.items) {
            if (stringVal(item.get("id")) == id)
                return stringVal(item.get("name"));
        }
        return "<absent>";
    }

    /// Runs A's synchronisation while B publishes `edit` in the middle of it: the relay holds A's photo listing
    /// (which comes after A has read every snapshot and before it writes any) until B's run is over.
    void syncAWhileBPublishes(std::string const& edit)
    {
        m_relay->clearRequests();
        // The edit names the rule: the relay counts a rule's uses by its text.
        m_relay->setRules(
            R"([{"method": "PROPFIND", "path": "/images/", "times": 1, "action": "delay", "delay": 6, "for": ")" + edit
            + R"("}])");
        auto bRun = std::async(std::launch::async, [&] {
            for (auto const deadline = std::chrono::steady_clock::now() + 30s;
                std::chrono::steady_clock::now() < deadline;) {
                for (auto const& request : m_relay->requests()) {
                    if (request.starts_with("PROPFIND ") && request.find("/images/") != std::string::npos) {
                        m_b->putItem("box", edit);
                        return m_b->sync();
                    }
                }
                std::this_thread::sleep_for(20ms);
            }
            return Result<SyncSummary>(std::unexpected(Error("A never reached its photo listing")));
        });
        EXPECT_THAT(m_a->sync(), IsOk());
        EXPECT_THAT(bRun.get(), IsOk());
        m_relay->setRules("[]");
    }

    trovefold::testing::TempDir m_dir;
    std::unique_ptr<trovefold::testing::WebDAVServer> m_server;
    std::unique_ptr<trovefold::testing::FaultProxy> m_relay;
    std::unique_ptr<WebDAVDevice> m_a;
    std::unique_ptr<WebDAVDevice> m_b;
    std::unique_ptr<WebDAVDevice> m_c;
};

// B renames "Box 1" to "Box 2" (the same number of bytes) while A is mid-run. A has nothing to take out of B's
// snapshot, so it does not touch it; then A keeps a branch for itself that B's snapshot still holds, and B edits
// again mid-run: A must not write its older copy of B over B's newer one. A third device sees every edit.
TEST_P(ConcurrentPublicationTest, SameSizeEditDuringAnotherRunIsNotLost)
{
    WebDAVDevice& a = *m_a;
    WebDAVDevice& b = *m_b;
    WebDAVDevice& c = *m_c;
    a.putItem("shelf", "Shelf");
    ASSERT_THAT(a.sync(), IsOk());
    b.putItem("box", "Box 0");
    ASSERT_THAT(b.sync(), IsOk());
    ASSERT_THAT(a.sync(), IsOk());

    syncAWhileBPublishes("Box 1");
    EXPECT_EQ(itemName(cloudSnapshotOfB(), "box"), "Box 1");
    ASSERT_THAT(c.sync(), IsOk());
    EXPECT_THAT(c.contents(), ::testing::Contains("item box=Box 1"));

    // Now A's run has to rewrite B's snapshot (to take out the shelf A keeps for itself), and B publishes "Box 2"
    // between A's read and A's write.
    a.keepOnThisDevice("shelf");
    syncAWhileBPublishes("Box 2");
    EXPECT_EQ(itemName(cloudSnapshotOfB(), "box"), "Box 2");
    EXPECT_NE(trovefold::testing::readTextFile(a.store().logsDir() / "sync.log")
                  .find(R"("event":"snapshot_rewrite_skipped")"),
        std::string::npos)
        << "A's log tells that it left B's newer snapshot alone";
    ASSERT_THAT(c.sync(), IsOk());
    EXPECT_THAT(c.contents(), ::testing::Contains("item box=Box 2"));

    // Undisturbed, the shelf leaves B's snapshot and the other devices, and the edit stays.
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    ASSERT_THAT(c.sync(), IsOk());
    EXPECT_EQ(itemName(cloudSnapshotOfB(), "box"), "Box 2");
    EXPECT_EQ(itemName(cloudSnapshotOfB(), "shelf"), "<absent>");
    EXPECT_THAT(c.contents(), ::testing::Not(::testing::Contains("item shelf=Shelf")));
    EXPECT_THAT(a.contents(), ::testing::Contains("item shelf=Shelf"));
    EXPECT_EQ(b.contents(), c.contents());
}

// nginx's dav-ext reports no ETags, so only the bytes tell a changed file; Apache reports them and honours If-Match.
INSTANTIATE_TEST_SUITE_P(Servers, ConcurrentPublicationTest, ::testing::Values(WebDAVKind::Nginx, WebDAVKind::Apache),
    [](auto const& param) { return trovefold::testing::webDAVName(param.param); });

} // namespace
} // namespace trovefold::sync
