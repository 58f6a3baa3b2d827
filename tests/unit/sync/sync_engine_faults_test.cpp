// sync_engine_faults_test.cpp: whole synchronisations against a real Apache mod_dav behind the fault-injecting
// proxy (a busy server, a dropped connection, a lost MOVE answer), and a local reset followed by the run that brings
// the device's data back from the cloud.
#include "server/sync/sync_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/cloud/webdav.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/sync/snapshot.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"
#include "tests/unit/sync/webdav_device.h"

namespace trovefold::sync {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;
using trovefold::testing::TempDir;
using trovefold::testing::writeTextFile;

using Device = WebDAVDevice;

class SyncFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!trovefold::testing::apacheAvailable() || !trovefold::testing::faultProxyAvailable())
            GTEST_SKIP() << "apache2 or python3 is not installed";
        m_server = trovefold::testing::startApache(m_dir);
        ASSERT_NE(m_server, nullptr);
        m_proxy = trovefold::testing::FaultProxy::start(m_dir, *m_server);
        ASSERT_NE(m_proxy, nullptr);
    }

    Device& device(std::string const& id)
    {
        m_devices.push_back(std::make_unique<Device>(m_dir / "devices", id, *m_server, m_proxy->url()));
        return *m_devices.back();
    }

    /// The items of a device's document as the server stores it.
    std::vector<std::string> cloudItemNames(std::string const& deviceId) const
    {
        auto const text = trovefold::testing::readTextFile(
            m_server->folder / "trovefold" / "sync-v3" / "devices" / (deviceId + ".json"));
        auto const snapshot = mapToSnapshot(text);
        EXPECT_THAT(snapshot, IsOk());
        std::vector<std::string> names;
        if (snapshot) {
            for (auto const& item : snapshot->items)
                names.push_back(stringVal(item.get("name")));
        }
        return names;
    }

    /// Files left in the server's device and image folders whose names mark an unfinished upload.
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::recursive_directory_iterator(m_server->folder)) {
            if (entry.path().filename().string().find(".tmp-") != std::string::npos)
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    /// How many requests of `method` went through the proxy to a path containing `part`.
    std::size_t requestsTo(std::string_view method, std::string_view part) const
    {
        std::size_t count = 0;
        for (auto const& request : m_proxy->requests())
            count += request.starts_with(std::string(method) + " ") && request.find(part) != std::string::npos ? 1 : 0;
        return count;
    }

    TempDir m_dir;
    std::unique_ptr<trovefold::testing::WebDAVServer> m_server;
    std::unique_ptr<trovefold::testing::FaultProxy> m_proxy;
    std::vector<std::unique_ptr<Device>> m_devices;
};

// A server that is busy (503) when the snapshot arrives gets the upload again; the run succeeds and another device
// sees the data.
TEST_F(SyncFaultTest, BusyServerDuringSnapshotUploadIsRetried)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.putItem("lamp", "Lamp");
    m_proxy->setRules(
        R"([{"method": "PUT", "path": "/devices/", "times": 1, "action": "status", "status": 503, "body": "busy"}])");
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(requestsTo("PUT", "/devices/desktop-a.json"), 2U) << "the refused upload and its retry";
    EXPECT_THAT(cloudItemNames("desktop-a"), ::testing::ElementsAre("Lamp"));
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.contents(), a.contents());
    EXPECT_THAT(temporaryFiles(), ::testing::IsEmpty());
}

// A photo upload whose connection drops: once it is retried within the run; when it keeps dropping the run fails
// with the transport's error, publishes no snapshot that names a missing file, and the next run completes.
TEST_F(SyncFaultTest, DroppedConnectionDuringPhotoUpload)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.putItem("box", "Box");
    a.addPhoto("box-1", "box", std::string(200'000, 'x'));
    a.addPhoto("box-2", "box", "second photo of the box");

    // Twice: curl itself repeats a request once when a reused connection turns out closed.
    m_proxy->setRules(R"([{"method": "PUT", "path": "/images/", "times": 2, "action": "drop"}])");
    auto const first = a.sync();
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(first->uploadedImages, 2);
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.contents(), a.contents());

    // A third photo whose every upload attempt drops.
    a.addPhoto("box-3", "box", "third photo");
    std::string const hash = sha256Hex("third photo");
    m_proxy->setRules(R"([{"method": "PUT", "path": ")" + hash + R"(", "times": 100, "action": "drop"}])");
    auto const failed = a.sync();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().isOrWraps(ErrorKind::Transport));
    EXPECT_THAT(failed.error().text(), HasSubstr("Не удалось подключиться к WebDAV"));
    json::Value const status = a.store().snapshot()->meta.get("sync_status");
    EXPECT_EQ(stringVal(status.get("lastError")), failed.error().text());
    EXPECT_FALSE(boolVal(status.get("running")));
    ASSERT_THAT(b.sync(), IsOk());
    for (auto const& entry : b.contents())
        EXPECT_THAT(entry, ::testing::Not(HasSubstr("<missing file>"))) << "b must never see a photo without its file";

    m_proxy->setRules("[]");
    auto const recovered = a.sync();
    ASSERT_THAT(recovered, IsOk());
    EXPECT_EQ(recovered->uploadedImages, 1);
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.contents(), a.contents());
    EXPECT_EQ(*b.store().readImage("box-3"), "third photo");
    EXPECT_THAT(temporaryFiles(), ::testing::IsEmpty());
}

// The server moves the uploaded snapshot into place, but its answer is lost: the run checks the target, counts the
// upload as done, and leaves no temporary file behind.
TEST_F(SyncFaultTest, LostMoveAnswerStillCompletesTheRun)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.putItem("chair", "Chair");
    a.addPhoto("chair-1", "chair", "chair photo");
    m_proxy->setRules(R"([{"method": "MOVE", "times": 2, "action": "forward_then_status", "status": 502}])");
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(requestsTo("MOVE", ""), 2U) << "the photo's and the snapshot's, each sent once";
    EXPECT_THAT(trovefold::testing::readTextFile(a.store().logsDir() / "sync.log"),
        HasSubstr(R"("event":"webdav_move_verified")"));
    EXPECT_THAT(cloudItemNames("desktop-a"), ::testing::ElementsAre("Chair"));
    EXPECT_THAT(temporaryFiles(), ::testing::IsEmpty());
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.contents(), a.contents());
    auto const again = a.sync();
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->uploadedImages, 0);
}

// A MOVE answered with an error although the server did not move: the target still holds the previous snapshot,
// so its existence proves nothing. The run moves again (or puts the file directly), the new snapshot is published,
// and no temporary file stays. When nothing gets the file there, the run fails, the old snapshot stays whole, and
// again no temporary file is left.
TEST_F(SyncFaultTest, MoveThatDidNotHappenIsNotASuccess)
{
    Device& a = device("desktop-a");
    a.putItem("lamp", "Lamp");
    ASSERT_THAT(a.sync(), IsOk());

    a.putItem("lamp", "Desk lamp");
    m_proxy->setRules(R"([{"method": "MOVE", "path": "/devices/", "times": 1, "action": "status", "status": 502}])");
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_THAT(cloudItemNames("desktop-a"), ::testing::ElementsAre("Desk lamp"));
    EXPECT_THAT(temporaryFiles(), ::testing::IsEmpty());
    EXPECT_THAT(trovefold::testing::readTextFile(a.store().logsDir() / "sync.log"),
        ::testing::Not(HasSubstr("webdav_move_verified")));

    a.putItem("lamp", "Floor lamp");
    m_proxy->setRules(R"([{"method": "PUT", "path": ".tmp-", "times": 100, "action": "forward"},
        {"method": "PUT", "path": "/devices/", "times": 100, "action": "status", "status": 500},
        {"method": "MOVE", "times": 100, "action": "status", "status": 502}])");
    auto const failed = a.sync();
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error().text(), HasSubstr("Временная ошибка сервера WebDAV: HTTP 500"));
    EXPECT_THAT(cloudItemNames("desktop-a"), ::testing::ElementsAre("Desk lamp")) << "the old snapshot stays whole";
    EXPECT_THAT(temporaryFiles(), ::testing::IsEmpty());
}

// A stop while a MOVE is under way ends the run at once: no existence check, no retry pauses, no direct upload, only
// the cancellation in the log; and the temporary file is removed.
TEST_F(SyncFaultTest, CancellationDuringMoveEndsTheRunAndCleansUp)
{
    Device& a = device("desktop-a");
    a.putItem("lamp", "Lamp");
    m_proxy->setRules(
        R"([{"method": "MOVE", "path": "/devices/", "times": 1, "action": "status", "status": 502, "delay": 5}])");
    auto stopper = std::async(std::launch::async, [&] {
        for (int i = 0; i < 1000 && requestsTo("MOVE", "/devices/") == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return a.engine().requestCancellation();
    });
    EXPECT_THAT(a.sync(), FailsWithText("Синхронизация остановлена"));
    EXPECT_TRUE(stopper.get());
    std::string const log = trovefold::testing::readTextFile(a.store().logsDir() / "sync.log");
    EXPECT_THAT(log, HasSubstr(R"("event":"sync_cancelled")"));
    for (auto const* event : { "webdav_move_verified", "webdav_move_retry_scheduled", "webdav_direct_put_fallback",
             "webdav_retry_scheduled", "sync_failed" })
        EXPECT_THAT(log, ::testing::Not(HasSubstr(event)));
    EXPECT_EQ(requestsTo("MOVE", ""), 1U);
    EXPECT_THAT(temporaryFiles(), ::testing::IsEmpty());
}

// Damaged files in the cloud folder, each written straight to the server's disk as a full disk or a broken upload
// leaves them. Every case ends with both devices holding the same items and every photo file.
TEST_F(SyncFaultTest, DamagedFilesInTheCloudHealThemselves)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.putItem("box", "Box");
    a.addPhoto("box-1", "box", std::string(50'000, 'p'));
    b.putItem("lamp", "Lamp");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    ASSERT_THAT(a.sync(), IsOk());
    fs::path const cloud = m_server->folder / "trovefold" / "sync-v3";
    auto cut = [](fs::path const& file, std::uintmax_t size) { fs::resize_file(file, size); };

    // This device's own snapshot cut short: replaced by its next run.
    cut(cloud / "devices" / "desktop-a.json", 100);
    a.putItem("chair", "Chair");
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_THAT(cloudItemNames("desktop-a"), ::testing::UnorderedElementsAre("Box", "Lamp", "Chair"));

    // Another device's snapshot emptied: skipped with a warning and left alone; the rest of the run goes on.
    cut(cloud / "devices" / "desktop-b.json", 0);
    a.putItem("desk", "Desk");
    ASSERT_THAT(a.sync(), IsOk());
    json::Value const status = a.store().snapshot()->meta.get("sync_status");
    ASSERT_EQ(status.get("warnings").array().size(), 1U);
    EXPECT_EQ(stringVal(status.get("warnings").array()[0].get("device")), "desktop-b");
    EXPECT_EQ(fs::file_size(cloud / "devices" / "desktop-b.json"), 0U)
        << "a file that could not be read is not written";
    ASSERT_THAT(b.sync(), IsOk()) << "the owner repairs its own";
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_FALSE(a.store().snapshot()->meta.get("sync_status").has("warnings"));

    // A photo file cut short: the device that has it uploads it again; the other one reports it until then.
    std::string const hash = sha256Hex(std::string(50'000, 'p'));
    cut(cloud / "images" / (hash + ".bin"), 20'000);
    Device& c = device("desktop-c");
    ASSERT_THAT(c.sync(), IsOk());
    EXPECT_FALSE(c.store().imageExists("box-1"));
    auto const report = c.store().snapshot()->meta.get("sync_status");
    EXPECT_EQ(int64Val(report.get("lastSuccess").get("damagedImages")), 1);
    ASSERT_EQ(report.get("warnings").array().size(), 1U);
    EXPECT_EQ(stringVal(report.get("warnings").array()[0].get("kind")), "damagedPhoto");
    EXPECT_EQ(stringVal(report.get("warnings").array()[0].get("itemName")), "Box");
    EXPECT_THAT(trovefold::testing::readTextFile(c.store().logsDir() / "sync.log"),
        HasSubstr(R"("event":"photo_hash_mismatch")"));
    auto const repaired = a.sync();
    ASSERT_THAT(repaired, IsOk());
    EXPECT_EQ(repaired->uploadedImages, 1);
    EXPECT_EQ(fs::file_size(cloud / "images" / (hash + ".bin")), 50'000U);
    for (Device* d : { &b, &c, &a })
        ASSERT_THAT(d->sync(), IsOk());
    EXPECT_EQ(b.contents(), a.contents());
    EXPECT_EQ(c.contents(), a.contents());
    EXPECT_THAT(a.contents(), ::testing::Contains("photo box-1=" + std::string(50'000, 'p')));
}

// A server that answers 201 to every PUT but stores no byte: no run reports success for it; once the server stores
// again, the devices converge with every photo.
TEST_F(SyncFaultTest, AcknowledgedButUnstoredWritesFailTheRun)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.putItem("box", "Box");
    ASSERT_THAT(a.sync(), IsOk());

    a.putItem("box", "Big box");
    m_proxy->setRules(R"([{"method": "PUT", "path": "/devices/", "times": 100, "action": "empty_body"}])");
    auto const snapshotRun = a.sync();
    ASSERT_FALSE(snapshotRun.has_value());
    EXPECT_THAT(
        snapshotRun.error().text(), HasSubstr("подтвердил сохранение файла desktop-a.json, но сохранил 0 байт"));

    a.addPhoto("box-1", "box", "photo of the box");
    m_proxy->setRules(R"([{"method": "PUT", "path": "/images/", "times": 100, "action": "empty_body"}])");
    EXPECT_THAT(a.sync(), FailsWithText(std::string(PhotoNotStoredMessage)));
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_FALSE(b.store().snapshot()->photos.contains("box-1")) << "no snapshot names a file the cloud lacks";

    m_proxy->setRules("[]");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.contents(), a.contents());
    EXPECT_THAT(b.contents(), ::testing::Contains("photo box-1=photo of the box"));
    EXPECT_THAT(b.contents(), ::testing::Contains("item box=Big box"));
}

// Two devices with 200 items and a few photos, both in step: a further run of each reads what it must and writes
// nothing, neither its own snapshot nor the other's. The counts at the relay are printed for the record.
TEST_F(SyncFaultTest, RunWithNothingToDoWritesNothing)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    for (int i = 0; i < 200; ++i)
        (i % 2 == 0 ? a : b).putItem("item-" + std::to_string(i), "Item " + std::to_string(i));
    a.addPhoto("photo-a", "item-0", "photo of item 0");
    b.addPhoto("photo-b", "item-1", "photo of item 1");
    for (int round = 0; round < 2; ++round) {
        ASSERT_THAT(a.sync(), IsOk());
        ASSERT_THAT(b.sync(), IsOk());
    }
    ASSERT_EQ(a.contents(), b.contents());

    for (Device* d : { &a, &b }) {
        m_proxy->clearRequests();
        auto const run = d->sync();
        ASSERT_THAT(run, IsOk());
        EXPECT_EQ(run->uploadedImages, 0);
        std::int64_t received = 0;
        std::int64_t sent = 0;
        std::map<std::string, int> byMethod;
        auto const traffic = m_proxy->traffic();
        for (auto const& exchange : traffic) {
            received += exchange.received;
            sent += exchange.sent;
            ++byMethod[exchange.method];
        }
        std::string methods;
        for (auto const& [method, count] : byMethod)
            methods += " " + method + "=" + std::to_string(count);
        std::cout << "no-change run: " << traffic.size() << " requests," << methods << ", " << received << " bytes up, "
                  << sent << " bytes down\n";
        for (auto const* write : { "PUT", "MOVE", "DELETE" })
            EXPECT_EQ(requestsTo(write, ""), 0U) << write;
    }
    EXPECT_EQ(a.contents(), b.contents());
}

// A snapshot the listing shows unchanged (same entity tag and size) is read from the copy an earlier run kept; a new
// version is downloaded, and a kept copy that no longer reads is dropped for the cloud's file.
TEST_F(SyncFaultTest, AnUnchangedSnapshotIsReadFromTheKeptCopy)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.putItem("lamp", "Lamp");
    b.putItem("desk", "Desk");
    for (int round = 0; round < 2; ++round) {
        ASSERT_THAT(a.sync(), IsOk());
        ASSERT_THAT(b.sync(), IsOk());
    }
    // The run after a device's own publication reads that file once: its tag is only learnt from that listing.
    m_proxy->clearRequests();
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(requestsTo("GET", "/devices/desktop-a.json"), 1U);
    EXPECT_EQ(requestsTo("GET", "/devices/"), 1U);
    m_proxy->clearRequests();
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(requestsTo("GET", "/devices/"), 0U);

    b.putItem("desk", "Big desk");
    ASSERT_THAT(b.sync(), IsOk());
    m_proxy->clearRequests();
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(requestsTo("GET", "/devices/desktop-b.json"), 1U);
    EXPECT_EQ(requestsTo("GET", "/devices/"), 1U);
    EXPECT_THAT(a.contents(), ::testing::Contains("item desk=Big desk"));

    // Only the listed versions are kept: one per device.
    fs::path const kept = a.store().root() / "snapshot-cache";
    std::vector<fs::path> copies;
    for (auto const& entry : fs::directory_iterator(kept))
        copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 2U);
    for (auto const& copy : copies)
        writeTextFile(copy, std::string(fs::file_size(copy), 'x'));
    m_proxy->clearRequests();
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(requestsTo("GET", "/devices/"), 2U);
    EXPECT_EQ(a.contents(), b.contents());
    EXPECT_FALSE(a.store().snapshot()->meta.get("sync_status").has("warnings")) << "the cloud's files were whole";
}

// A reset moves the local database and photos away and turns synchronisation off; once it is on again, the next run
// fills the empty workspace from the device's own snapshot in the cloud, photo files included.
TEST_F(SyncFaultTest, ResetLocalThenSyncRestoresTheDataFromTheCloud)
{
    Device& a = device("desktop-a");
    a.putItem("lamp", "Lamp");
    a.addPhoto("lamp-1", "lamp", "lamp photo");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(a.sync(), IsOk()); // reads its own snapshot back, so a copy of it is kept
    ASSERT_FALSE(fs::is_empty(a.store().root() / "snapshot-cache"));
    std::vector<std::string> const before = a.contents();

    a.deactivateFailure = "key store locked";
    EXPECT_THAT(a.engine().resetLocal(), FailsWithText("key store locked"));
    EXPECT_EQ(a.contents(), before) << "a refused reset changes nothing";
    EXPECT_TRUE(a.recycled.empty());

    a.deactivateFailure.clear();
    ASSERT_THAT(a.engine().resetLocal(), IsOk());
    EXPECT_FALSE(a.active);
    EXPECT_THAT(a.recycled, ::testing::ElementsAre("state.json", "images"));
    auto const emptied = a.store().snapshot();
    EXPECT_TRUE(emptied->items.empty());
    EXPECT_TRUE(emptied->photos.empty());
    EXPECT_EQ(stringVal(emptied->meta.get("device_id")), "desktop-a");
    EXPECT_FALSE(a.store().imageExists("lamp-1"));
    EXPECT_TRUE(fs::exists(a.store().logsDir() / "sync.log")) << "the logs stay";
    EXPECT_FALSE(fs::exists(a.store().root() / "snapshot-cache")) << "no copy of the records stays behind";
    EXPECT_THAT(a.sync(), FailsWithText(SyncDisabledMessage));

    a.active = true;
    auto const restored = a.sync();
    ASSERT_THAT(restored, IsOk());
    EXPECT_EQ(restored->downloadedImages, 1);
    EXPECT_EQ(a.contents(), before);
}

} // namespace
} // namespace trovefold::sync
