// sync_engine_damage_test.cpp: runs against an in-memory cloud folder holding damaged or oversized snapshots, and
// runs that have nothing to write.
#include "tests/unit/sync/sync_engine_fixture.h"

namespace trovefold::sync {
namespace {

// An oversized snapshot or one that cannot be downloaded fails the run; one that cannot be read is skipped with a
// warning (it is another device's to repair), and the run completes without writing over it.
TEST_F(SyncEngineTest, OversizedSnapshotFailsTheRunAndADamagedOneIsSkipped)
{
    Device& a = device("desktop-a");
    a.put("item", "box", R"({"name":"Box"})");
    std::string exact = R"({"format":"trovefold-sync","formatVersion":3,"deviceId":"phone","items":[]})";
    exact.resize(MaxSnapshotBytes, ' ');
    m_folder->extraFiles["phone.json"] = exact;
    ASSERT_THAT(a.sync(), IsOk()) << "exactly 16 MiB is read";

    m_folder->extraFiles["phone.json"] = exact + " ";
    EXPECT_THAT(a.sync(), FailsWithText("снимок phone.json превышает допустимый размер 16 МиБ"));
    EXPECT_EQ(stringVal(statusOf(a).get("lastError")), "снимок phone.json превышает допустимый размер 16 МиБ");

    for (std::string const damaged : { R"({"format":"trovefold-sync","formatVersion":2})", "", R"({"format":"trov)" }) {
        SCOPED_TRACE(damaged);
        m_folder->extraFiles["phone.json"] = damaged;
        ASSERT_THAT(a.sync(), IsOk());
        json::Value const warnings = statusOf(a).get("warnings");
        ASSERT_EQ(warnings.array().size(), 1U);
        EXPECT_EQ(stringVal(warnings.array()[0].get("kind")), "damagedSnapshot");
        EXPECT_EQ(stringVal(warnings.array()[0].get("device")), "phone");
        EXPECT_EQ(stringVal(warnings.array()[0].get("message")),
            "Данные устройства phone в облачной папке повреждены; они будут восстановлены, когда это устройство снова "
            "синхронизируется");
        EXPECT_EQ(m_folder->extraFiles.at("phone.json"), damaged) << "a file that could not be read is never written";
        EXPECT_THAT(a.syncLog(), ::testing::HasSubstr(R"("event":"snapshot_damaged")"));
    }
    EXPECT_EQ(cloudSnapshot("desktop-a").items.size(), 1U);

    m_folder->extraFiles.erase("phone.json");
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_FALSE(statusOf(a).has("warnings")) << "a run without trouble clears the warning";
    a.beforeCall = [](std::string_view operation) -> Result<> {
        if (operation == "download")
            return fail("connection refused", ErrorKind::Transport);
        return {};
    };
    EXPECT_THAT(a.sync(), FailsWithText("не удалось скачать снимок desktop-a.json: connection refused"));
}

// This device's own snapshot that cannot be read is replaced by the run's publication; nothing of the store is lost.
TEST_F(SyncEngineTest, DamagedOwnSnapshotIsReplaced)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "box", R"({"name":"Box"})");
    ASSERT_THAT(a.sync(), IsOk());
    {
        std::lock_guard const lock(m_folder->mutex);
        m_folder->snapshots["desktop-a"].resize(40);
    }
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_FALSE(statusOf(a).has("warnings"));
    EXPECT_EQ(cloudSnapshot("desktop-a").items.size(), 1U);
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.records(), a.records());
}

// A run with nothing to do writes no snapshot, its own or another device's.
TEST_F(SyncEngineTest, RunWithNothingToDoUploadsNoSnapshot)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "box", R"({"name":"Box"})");
    b.put("item", "lamp", R"({"name":"Lamp"})");
    for (int round = 0; round < 2; ++round) {
        ASSERT_THAT(a.sync(), IsOk());
        ASSERT_THAT(b.sync(), IsOk());
    }
    auto versions = [this] {
        std::lock_guard const lock(m_folder->mutex);
        return m_folder->versions;
    };
    auto const before = versions();
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(versions(), before);

    a.put("item", "box", R"({"name":"Big box"})");
    ASSERT_THAT(a.sync(), IsOk());
    auto const after = versions();
    EXPECT_EQ(after.at("desktop-a"), before.at("desktop-a") + 1);
    EXPECT_EQ(after.at("desktop-b"), before.at("desktop-b")) << "another device's snapshot is not re-published";
}

} // namespace
} // namespace trovefold::sync
