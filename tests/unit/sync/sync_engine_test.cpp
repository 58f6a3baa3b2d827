// sync_engine_test.cpp: whole synchronisation runs of one or several devices against an in-memory cloud folder.
#include "server/sync/sync_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/sync/snapshot.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"
#include "server/cloud/webdav.h"
#include "tests/unit/sync/memory_cloud.h"

namespace trovefold::sync {
namespace {

using trovefold::testing::FailsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;
using trovefold::testing::readTextFile;
using trovefold::testing::TempDir;
using testing::CloudFolder;
using testing::MemoryCloud;

/// One device: its own store and engine, connected to a shared cloud folder.
class Device {
public:
    Device(std::filesystem::path const& root, std::string id, std::shared_ptr<CloudFolder> folder)
        : m_id(std::move(id)), m_folder(std::move(folder))
    {
        auto store = data::Store::open(root / m_id, {});
        EXPECT_THAT(store, IsOk());
        m_store = std::move(*store);
        SyncEnvironment environment;
        environment.client = [this]() -> Result<Connection> {
            if (realCloud)
                return Connection { TF_TRY(realCloud(m_engine->log())), "webdav" };
            auto transport = std::make_shared<MemoryCloud>(m_folder);
            transport->beforeCall = beforeCall;
            lastTransport = transport;
            return Connection { transport, "webdav" };
        };
        environment.activeProvider = []() -> Result<std::string> { return std::string("webdav"); };
        m_engine = std::make_unique<SyncEngine>(*m_store, m_id, std::move(environment));
    }

    /// When set, runs talk to the transport it builds instead of the in-memory folder.
    std::function<Result<std::shared_ptr<cloud::CloudTransport>>(std::shared_ptr<cloud::EventLog>)> realCloud;
    /// Installed on every transport the engine gets from now on.
    std::function<Result<>(std::string_view)> beforeCall;
    std::shared_ptr<MemoryCloud> lastTransport;

    data::Store& store() { return *m_store; }
    SyncEngine& engine() { return *m_engine; }
    std::string const& id() const { return m_id; }

    Result<SyncSummary> sync() { return m_engine->synchronize(); }

    /// Creates or changes a record with a fresh stamp of this device; `fields` is merged into the stored version.
    void put(std::string_view kind, std::string const& key, std::string_view fields)
    {
        json::Value const patch = *json::parse(fields);
        ASSERT_THAT(m_store->update([&](data::State& state) -> Result<> {
            std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
            auto stampOf = [&](json::Value record) {
                for (auto const& [name, value] : patch.object())
                    record.set(name, value);
                record.set("revisionCounter", json::Value::integer(stamp));
                record.set("revisionDeviceId", m_id);
                record.set("updatedAtMillis", json::Value::integer(nowMillis()));
                return record;
            };
            if (kind == "item") {
                json::Value base = state.items.contains(key) ? state.items[key] : json::Value::newObject();
                base.set("id", key);
                state.items[key] = data::normalizeItem(stampOf(base));
            } else if (kind == "photo") {
                json::Value base = state.photos.contains(key) ? state.photos[key] : json::Value::newObject();
                base.set("id", key);
                state.photos[key] = data::normalizePhoto(stampOf(base));
            } else if (kind == "exclusion") {
                json::Value base = json::Value::newObject();
                base.set("rootId", key);
                state.exclusions[key] = data::normalizeExclusion(stampOf(base));
            } else {
                auto& list = kind == "reminder" ? state.reminders : kind == "tag" ? state.tags : state.itemTags;
                auto const identity = [&](json::Value const& record) {
                    return kind == "itemTag" ? stringVal(record.get("itemId")) + "/" + stringVal(record.get("tagId"))
                                             : stringVal(record.get("id"));
                };
                json::Value base = json::Value::newObject();
                if (kind != "itemTag")
                    base.set("id", key);
                std::string const wanted = identity(stampOf(base));
                auto const found = std::ranges::find_if(list, [&](auto const& r) { return identity(r) == wanted; });
                if (found != list.end())
                    *found = data::normalizeRevisionRecord(stampOf(*found));
                else
                    list.push_back(data::normalizeRevisionRecord(stampOf(base)));
            }
            return {};
        }), IsOk());
    }

    /// A photo with its file, as the inventory would add it.
    void addPhoto(std::string const& photoId, std::string const& itemId, std::string const& bytes)
    {
        ASSERT_THAT(m_store->saveImage(photoId, bytes), IsOk());
        put("photo", photoId,
            R"({"itemId":")" + itemId + R"(","imageHash":")" + sha256Hex(bytes) + R"(","sortOrder":0})");
    }

    /// Canonical text of every record, lists in a sorted order, for comparing devices.
    std::string records() const
    {
        auto const state = m_store->snapshot();
        std::string out;
        auto addMap = [&out](std::string_view name, data::RecordMap const& map) {
            out.append(name).append(":\n");
            for (auto const& [key, record] : map)
                out.append(data::jsonKey(record)).append("\n");
        };
        auto addList = [&out](std::string_view name, std::vector<json::Value> const& list) {
            std::vector<std::string> texts;
            for (auto const& record : list)
                texts.push_back(data::jsonKey(record));
            std::ranges::sort(texts);
            out.append(name).append(":\n");
            for (auto const& text : texts)
                out.append(text).append("\n");
        };
        addMap("items", state->items);
        addMap("photos", state->photos);
        addMap("exclusions", state->exclusions);
        addList("reminders", state->reminders);
        addList("tags", state->tags);
        addList("itemTags", state->itemTags);
        return out;
    }

    std::string syncLog() const { return readTextFile(m_store->logsDir() / "sync.log"); }

private:
    std::string m_id;
    std::shared_ptr<CloudFolder> m_folder;
    std::unique_ptr<data::Store> m_store;
    std::unique_ptr<SyncEngine> m_engine;
};

class SyncEngineTest : public ::testing::Test {
protected:
    Device& device(std::string const& id)
    {
        m_devices.push_back(std::make_unique<Device>(m_dir.path(), id, m_folder));
        return *m_devices.back();
    }

    Snapshot cloudSnapshot(std::string const& deviceId)
    {
        std::lock_guard const lock(m_folder->mutex);
        auto parsed = mapToSnapshot(m_folder->snapshots.at(deviceId));
        EXPECT_THAT(parsed, IsOk());
        return parsed.has_value() ? *parsed : Snapshot {};
    }

    static json::Value statusOf(Device& d) { return d.store().snapshot()->meta.get("sync_status"); }

    TempDir m_dir;
    std::shared_ptr<CloudFolder> m_folder = std::make_shared<CloudFolder>();
    std::vector<std::unique_ptr<Device>> m_devices;
};

bool hasId(std::vector<json::Value> const& records, std::string_view key, std::string_view id)
{
    return std::ranges::any_of(records, [&](json::Value const& r) { return stringVal(r.get(key)) == id; });
}

TEST_F(SyncEngineTest, WithoutProviderTheRunFailsAndSaysSo)
{
    TempDir dir;
    auto store = data::Store::open(dir.path() / "w", {});
    ASSERT_THAT(store, IsOk());
    SyncEngine engine(**store, "desktop-solo", {});
    EXPECT_TRUE(engine.progress().object().empty());
    EXPECT_FALSE(engine.requestCancellation());
    EXPECT_THAT(engine.synchronize(), FailsWithText("Синхронизация отключена. Активируйте облачный сервис в настройках"));
    json::Value const progress = engine.progress();
    EXPECT_FALSE(boolVal(progress.get("running")));
    EXPECT_EQ(stringVal(progress.get("stage")), "failed");
    json::Value const status = (*store)->snapshot()->meta.get("sync_status");
    EXPECT_FALSE(boolVal(status.get("running")));
    EXPECT_EQ(stringVal(status.get("lastError")), "Синхронизация отключена. Активируйте облачный сервис в настройках");
    EXPECT_GT(int64Val(status.get("lastFailureAtMillis")), 0);
}

TEST_F(SyncEngineTest, EmptyCloudGetsThisDevicesSnapshot)
{
    Device& a = device("desktop-a");
    a.put("item", "box", R"({"name":"Box"})");
    std::vector<std::pair<std::string, std::int64_t>> seen;
    a.beforeCall = [&](std::string_view operation) -> Result<> {
        seen.emplace_back(operation, int64Val(a.engine().progress().get("percent")));
        return {};
    };
    auto const summary = a.sync();
    ASSERT_THAT(summary, IsOk());
    std::vector<std::pair<std::string, std::int64_t>> const expected = { { "test", 2 }, { "ensureSyncFolders", 6 },
        { "listSnapshots", 10 }, { "listImageHashes", 68 }, { "listSnapshots", 87 }, { "uploadSnapshot", 87 } };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(summary->remoteDeviceCount, 1);
    EXPECT_EQ(summary->objectCount, 1);
    EXPECT_EQ(summary->activeObjectCount, 1);
    EXPECT_GT(summary->finishedAtMillis, 0);
    Snapshot const own = cloudSnapshot("desktop-a");
    ASSERT_EQ(own.items.size(), 1U);
    EXPECT_EQ(stringVal(own.items[0].get("name")), "Box");

    json::Value const progress = a.engine().progress();
    EXPECT_EQ(stringVal(progress.get("stage")), "completed");
    EXPECT_EQ(int64Val(progress.get("percent")), 100);
    json::Value const status = statusOf(a);
    EXPECT_EQ(json::toCompact(status.get("lastSuccess")), json::toCompact(summary->toJson()));
    std::string const log = a.syncLog();
    for (auto const* event : { "sync_started", "sync_stage", "sync_completed" })
        EXPECT_THAT(log, ::testing::HasSubstr(event));
}

TEST_F(SyncEngineTest, TwoDevicesExchangeItemsAndPhotoFiles)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "lamp", R"({"name":"Lamp"})");
    a.addPhoto("photo-1", "lamp", "lamp photo");
    a.put("tag", "tag-red", R"({"name":"Red"})");
    a.put("itemTag", "", R"({"itemId":"lamp","tagId":"tag-red"})");
    a.put("reminder", "rem-1", R"({"itemId":"lamp","text":"Check bulb"})");
    auto const first = a.sync();
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(first->uploadedImages, 1);

    b.put("item", "chair", R"({"name":"Chair"})");
    auto const second = b.sync();
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ(second->downloadedImages, 1);
    EXPECT_EQ(second->changedLocally, 2) << "the lamp and its photo";
    EXPECT_EQ(second->remoteDeviceCount, 2);
    EXPECT_EQ(second->activePhotoCount, 1);
    EXPECT_EQ(*b.store().readImage("photo-1"), "lamp photo");
    auto const stateB = b.store().snapshot();
    EXPECT_EQ(stringVal(stateB->items.at("lamp").get("imageHash")), sha256Hex("lamp photo"));

    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(a.records(), b.records());
    EXPECT_TRUE(a.store().snapshot()->items.contains("chair"));
}

TEST_F(SyncEngineTest, SecondRunIsRefusedAtOnce)
{
    Device& a = device("desktop-a");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool first = true;
    a.beforeCall = [&](std::string_view operation) -> Result<> {
        if (operation == "test" && first) {
            first = false;
            entered.set_value();
            released.wait_for(std::chrono::seconds(10));
        }
        return {};
    };
    std::future<Result<SyncSummary>> running = std::async(std::launch::async, [&a] { return a.sync(); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_THAT(a.sync(), FailsWith(ErrorKind::AlreadyRunning));
    EXPECT_THAT(a.engine().resetLocal(), FailsWithText("Дождитесь завершения синхронизации и повторите удаление"));
    EXPECT_TRUE(boolVal(a.engine().progress().get("running")));
    release.set_value();
    EXPECT_THAT(running.get(), IsOk());
    EXPECT_THAT(a.syncLog(), ::testing::HasSubstr(R"("reason":"already_running")"));
}

TEST_F(SyncEngineTest, CancellingDuringPhotoDownloadKeepsSavedFiles)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "box", R"({"name":"Box"})");
    for (int i = 0; i < 6; ++i)
        a.addPhoto("p" + std::to_string(i), "box", "photo " + std::to_string(i));
    ASSERT_THAT(a.sync(), IsOk());

    // Eight workers fetch the six files at once, so the order is pinned: the first download is saved, the
    // second waits for that file and then stops the run, and every other one ends as a cancelled request would.
    std::vector<std::string> stages;
    std::atomic<int> downloads = 0;
    std::atomic<bool> stopRequested = false;
    auto const anySaved = [&b] {
        for (int i = 0; i < 6; ++i) {
            if (b.store().imageExists("p" + std::to_string(i)))
                return true;
        }
        return false;
    };
    auto const waitFor = [](auto const& condition) {
        for (int i = 0; i < 1000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    b.beforeCall = [&](std::string_view operation) -> Result<> {
        if (operation != "downloadImage")
            return {};
        int const number = ++downloads;
        if (number == 1)
            return {};
        if (number == 2) {
            waitFor(anySaved);
            EXPECT_TRUE(b.engine().requestCancellation());
            EXPECT_TRUE(b.engine().requestCancellation()) << "a second request is answered true as well";
            stages.push_back(stringVal(b.engine().progress().get("stage")));
            EXPECT_TRUE(boolVal(b.engine().progress().get("cancellationRequested")));
            stopRequested = true;
        }
        waitFor([&stopRequested] { return stopRequested.load(); });
        return fail("request cancelled", ErrorKind::Cancelled);
    };
    EXPECT_THAT(b.sync(), FailsWithText("Синхронизация остановлена"));
    EXPECT_EQ(stages, std::vector<std::string> { "stopping" });
    EXPECT_TRUE(b.lastTransport->cancelled) << "requests in flight are aborted";
    json::Value const progress = b.engine().progress();
    EXPECT_EQ(stringVal(progress.get("stage")), "cancelled");
    EXPECT_FALSE(boolVal(progress.get("running")));
    EXPECT_FALSE(b.engine().requestCancellation());
    EXPECT_TRUE(boolVal(statusOf(b).get("cancelled")));
    int saved = 0;
    for (int i = 0; i < 6; ++i)
        saved += b.store().imageExists("p" + std::to_string(i)) ? 1 : 0;
    EXPECT_GE(saved, 1) << "files saved before the request stay";
    EXPECT_LT(saved, 6);

    b.beforeCall = nullptr;
    ASSERT_THAT(b.sync(), IsOk()) << "the next run starts afresh";
    EXPECT_EQ(a.records(), b.records());
}

TEST_F(SyncEngineTest, OversizedAndDamagedSnapshotsFailTheRun)
{
    Device& a = device("desktop-a");
    std::string exact = R"({"format":"trovefold-sync","formatVersion":3,"deviceId":"phone","items":[]})";
    exact.resize(MaxSnapshotBytes, ' ');
    m_folder->extraFiles["phone.json"] = exact;
    ASSERT_THAT(a.sync(), IsOk()) << "exactly 16 MiB is read";

    m_folder->extraFiles["phone.json"] = exact + " ";
    EXPECT_THAT(a.sync(), FailsWithText("снимок phone.json превышает допустимый размер 16 МиБ"));
    EXPECT_EQ(stringVal(statusOf(a).get("lastError")), "снимок phone.json превышает допустимый размер 16 МиБ");

    m_folder->extraFiles["phone.json"] = R"({"format":"trovefold-sync","formatVersion":2})";
    EXPECT_THAT(a.sync(), FailsWithText("снимок phone.json повреждён или несовместим: unsupported snapshot"));

    m_folder->extraFiles.erase("phone.json");
    a.beforeCall = [](std::string_view operation) -> Result<> {
        if (operation == "download")
            return fail("connection refused", ErrorKind::Transport);
        return {};
    };
    EXPECT_THAT(a.sync(), FailsWithText("не удалось скачать снимок desktop-a.json: connection refused"));
}

// A branch another device keeps for itself leaves this device and the cloud; the owner keeps it.
TEST_F(SyncEngineTest, BranchKeptOnOneComputerDisappearsElsewhere)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "safe", R"({"name":"Safe"})");
    a.put("item", "papers", R"({"name":"Papers","parentId":"safe"})");
    a.put("item", "kitchen", R"({"name":"Kitchen"})");
    a.addPhoto("papers-photo", "papers", "secret papers");
    a.put("reminder", "rem", R"({"itemId":"papers","text":"Renew"})");
    a.put("itemTag", "", R"({"itemId":"papers","tagId":"t"})");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    ASSERT_TRUE(b.store().imageExists("papers-photo"));

    a.put("exclusion", "safe", R"({"excluded":true,"ownerDeviceId":"desktop-a"})");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());

    auto const stateB = b.store().snapshot();
    EXPECT_FALSE(stateB->items.contains("safe"));
    EXPECT_FALSE(stateB->items.contains("papers"));
    EXPECT_TRUE(stateB->items.contains("kitchen"));
    EXPECT_FALSE(stateB->photos.contains("papers-photo"));
    EXPECT_FALSE(b.store().imageExists("papers-photo"));
    EXPECT_TRUE(stateB->reminders.empty());
    EXPECT_TRUE(stateB->itemTags.empty());

    auto const stateA = a.store().snapshot();
    EXPECT_TRUE(stateA->items.contains("papers"));
    EXPECT_TRUE(a.store().imageExists("papers-photo"));
    EXPECT_EQ(stateA->reminders.size(), 1U);
    EXPECT_EQ(stateA->itemTags.size(), 1U);

    for (auto const* id : { "desktop-a", "desktop-b" }) {
        Snapshot const snapshot = cloudSnapshot(id);
        SCOPED_TRACE(id);
        EXPECT_FALSE(hasId(snapshot.items, "id", "papers"));
        EXPECT_FALSE(hasId(snapshot.items, "id", "safe"));
        EXPECT_TRUE(hasId(snapshot.items, "id", "kitchen"));
        EXPECT_FALSE(hasId(snapshot.photos, "itemId", "papers"));
        EXPECT_FALSE(hasId(snapshot.reminders, "itemId", "papers"));
        EXPECT_TRUE(hasId(snapshot.exclusions, "rootId", "safe"));
    }
    EXPECT_FALSE(m_folder->images.contains(sha256Hex("secret papers"))) << "the photo file leaves the cloud";
}

TEST_F(SyncEngineTest, PurgeOnAnotherDeviceReachesPhotosRemindersAndLinks)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    b.put("item", "old", R"({"name":"Old radio"})");
    b.addPhoto("radio", "old", "radio photo");
    b.put("reminder", "rem", R"({"itemId":"old","text":"Sell"})");
    b.put("itemTag", "", R"({"itemId":"old","tagId":"t"})");
    ASSERT_THAT(b.sync(), IsOk());
    ASSERT_THAT(a.sync(), IsOk());

    a.put("item", "old", R"({"purged":true})");
    ASSERT_THAT(a.sync(), IsOk());
    std::int64_t highest = 0;
    for (auto const& [id, item] : b.store().snapshot()->items)
        highest = std::max(highest, int64Val(item.get("revisionCounter")));
    highest = std::max(highest, int64Val(a.store().snapshot()->items.at("old").get("revisionCounter")));
    ASSERT_THAT(b.sync(), IsOk());

    auto const state = b.store().snapshot();
    json::Value const& photo = state->photos.at("radio");
    EXPECT_TRUE(boolVal(photo.get("deleted")));
    EXPECT_EQ(stringVal(photo.get("imageHash")), "");
    EXPECT_GT(int64Val(photo.get("revisionCounter")), highest);
    EXPECT_FALSE(b.store().imageExists("radio"));
    ASSERT_EQ(state->reminders.size(), 1U);
    EXPECT_TRUE(boolVal(state->reminders[0].get("deleted")));
    EXPECT_GT(int64Val(state->reminders[0].get("revisionCounter")), highest);
    ASSERT_EQ(state->itemTags.size(), 1U);
    EXPECT_TRUE(boolVal(state->itemTags[0].get("deleted")));
    EXPECT_GE(int64Val(state->meta.get("max_revision")), int64Val(photo.get("revisionCounter")));
}

// Two photo records with one hash make one download, saved under both ids.
TEST_F(SyncEngineTest, SharedHashDownloadsOnce)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "i", R"({})");
    a.addPhoto("one", "i", "same bytes");
    a.addPhoto("two", "i", "same bytes");
    ASSERT_THAT(a.sync(), IsOk());
    auto const summary = b.sync();
    ASSERT_THAT(summary, IsOk());
    EXPECT_EQ(b.lastTransport->downloadImageCalls, 1);
    EXPECT_EQ(summary->downloadedImages, 2);
    EXPECT_TRUE(b.store().imageExists("one"));
    EXPECT_TRUE(b.store().imageExists("two"));
}

TEST_F(SyncEngineTest, RunWithNothingToDoKeepsTheStoredRecords)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "lamp", R"({"name":"Lamp"})");
    a.addPhoto("photo-1", "lamp", "lamp photo");
    a.put("tag", "tag-red", R"({"name":"Red"})");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    ASSERT_THAT(a.sync(), IsOk());
    std::string const before = a.records();
    auto const stored = a.store().snapshot();
    auto const summary = a.sync();
    ASSERT_THAT(summary, IsOk());
    EXPECT_EQ(summary->changedLocally, 0);
    EXPECT_EQ(summary->downloadedImages, 0);
    EXPECT_EQ(summary->uploadedImages, 0);
    EXPECT_EQ(a.records(), before);
    auto const after = a.store().snapshot();
    EXPECT_EQ(after->items.at("lamp").identity(), stored->items.at("lamp").identity())
        << "an equal merged version must not replace the stored record";
    EXPECT_EQ(after->photos.at("photo-1").identity(), stored->photos.at("photo-1").identity());
    EXPECT_EQ(after->tags.at(0).identity(), stored->tags.at(0).identity());
}

TEST_F(SyncEngineTest, LocalPhotoFileChangedBetweenRunsIsFetchedAgain)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "lamp", R"({})");
    a.addPhoto("photo-1", "lamp", "lamp photo");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    ASSERT_EQ(*b.store().readImage("photo-1"), "lamp photo");
    // Files changed within the last tick of the file clock are hashed on every run; let this one age past that.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto const second = b.sync(); // the file is known to be good now
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ(second->downloadedImages, 0);

    // Damaged in place: same file, same size, only the content differs.
    {
        std::fstream file(b.store().imagePath("photo-1"), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file.is_open());
        file.seekp(0);
        file.write("L", 1);
    }
    ASSERT_EQ(*b.store().readImage("photo-1"), "Lamp photo");
    auto const third = b.sync();
    ASSERT_THAT(third, IsOk());
    EXPECT_EQ(third->downloadedImages, 1);
    EXPECT_EQ(*b.store().readImage("photo-1"), "lamp photo");

    // Replaced by another file of the same size.
    ASSERT_THAT(b.store().saveImage("photo-1", "lamp-photo"), IsOk());
    auto const fourth = b.sync();
    ASSERT_THAT(fourth, IsOk());
    EXPECT_EQ(fourth->downloadedImages, 1);
    EXPECT_EQ(*b.store().readImage("photo-1"), "lamp photo");

    // Removed.
    b.store().deleteImage("photo-1");
    auto const fifth = b.sync();
    ASSERT_THAT(fifth, IsOk());
    EXPECT_EQ(fifth->downloadedImages, 1);
    EXPECT_EQ(*b.store().readImage("photo-1"), "lamp photo");
}

// An edit that lands while a run is under way must survive the run's write.
TEST_F(SyncEngineTest, EditDuringARunIsNotOverwritten)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "desk", R"({"name":"Desk"})");
    a.put("reminder", "rem", R"({"itemId":"desk","text":"Oil"})");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());

    bool edited = false;
    b.beforeCall = [&](std::string_view operation) -> Result<> {
        if (operation == "download" && !edited) {
            edited = true;
            b.put("item", "desk", R"({"name":"Standing desk"})");
            b.put("reminder", "rem", R"({"text":"Oil the hinges"})");
            b.put("reminder", "rem-new", R"({"itemId":"desk","text":"New"})");
        }
        return {};
    };
    ASSERT_THAT(b.sync(), IsOk());
    auto const state = b.store().snapshot();
    EXPECT_EQ(stringVal(state->items.at("desk").get("name")), "Standing desk");
    EXPECT_TRUE(hasId(state->reminders, "id", "rem-new"));
    auto const rem = std::ranges::find_if(state->reminders, [](auto const& r) { return stringVal(r.get("id")) == "rem"; });
    ASSERT_NE(rem, state->reminders.end());
    EXPECT_EQ(stringVal(rem->get("text")), "Oil the hinges");

    b.beforeCall = nullptr;
    ASSERT_THAT(b.sync(), IsOk());
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(a.records(), b.records());
}

// Device B adds an item with a photo to a box, and edits another item in it; device A, which has not pulled
// either, marks the box as kept on this computer (before or after B's run) and synchronises. A takes B's work into
// its own branch, photo file included, and the cloud loses nothing that A does not hold; releasing the mark brings
// everything back to B.
class LocalOnlyMarkTest : public SyncEngineTest, public ::testing::WithParamInterface<bool> { };

TEST_P(LocalOnlyMarkTest, OwnerTakesOverWhatOthersSyncedIntoTheBranch)
{
    bool const markBeforeBSyncs = GetParam();
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "box", R"({"name":"Box"})");
    a.put("item", "cable", R"({"name":"Cable","parentId":"box"})");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());

    auto mark = [&a](bool excluded) {
        a.put("exclusion", "box", std::string(R"({"ownerDeviceId":"desktop-a","excluded":)")
            + (excluded ? "true" : "false") + "}");
    };
    if (markBeforeBSyncs)
        mark(true);
    b.put("item", "widget", R"({"name":"Widget","parentId":"box"})");
    b.addPhoto("widget-1", "widget", "widget photo");
    b.put("item", "cable", R"({"name":"USB cable"})");
    ASSERT_THAT(b.sync(), IsOk());
    if (!markBeforeBSyncs)
        mark(true);
    ASSERT_THAT(a.sync(), IsOk());

    auto const stateA = a.store().snapshot();
    ASSERT_TRUE(stateA->items.contains("widget")) << "what B synced into the branch is merged by its owner";
    EXPECT_EQ(stringVal(stateA->items.at("cable").get("name")), "USB cable");
    EXPECT_EQ(a.store().readImage("widget-1").value_or("<missing>"), "widget photo");
    for (auto const* id : { "desktop-a", "desktop-b" }) {
        EXPECT_FALSE(hasId(cloudSnapshot(id).items, "id", "widget")) << id;
        EXPECT_FALSE(hasId(cloudSnapshot(id).items, "id", "box")) << id;
    }
    EXPECT_FALSE(m_folder->images.contains(sha256Hex("widget photo"))) << "the branch's photo left the cloud";

    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_FALSE(b.store().snapshot()->items.contains("widget"));
    EXPECT_FALSE(b.store().imageExists("widget-1"));

    mark(false);
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    auto const stateB = b.store().snapshot();
    ASSERT_TRUE(stateB->items.contains("widget"));
    EXPECT_EQ(stringVal(stateB->items.at("widget").get("parentId")), "box");
    EXPECT_EQ(stringVal(stateB->items.at("cable").get("name")), "USB cable");
    EXPECT_EQ(b.store().readImage("widget-1").value_or("<missing>"), "widget photo");
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_EQ(a.records(), b.records());
}

INSTANTIATE_TEST_SUITE_P(Orders, LocalOnlyMarkTest, ::testing::Bool(),
    [](auto const& instance) {
        return instance.param ? "MarkedBeforeOtherDeviceSyncs" : "MarkedAfterOtherDeviceSyncs";
    });

// The upload walk takes a hash only when it has a job for it: a first photo of that content whose file is missing
// does not keep a later photo with a healthy file from being uploaded.
TEST_F(SyncEngineTest, MissingFileOfOnePhotoDoesNotBlockAnotherWithTheSameContent)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "lamp", R"({"name":"Lamp"})");
    std::string const hash = sha256Hex("lamp photo");
    a.put("photo", "a-without-file", R"({"itemId":"lamp","sortOrder":0,"imageHash":")" + hash + R"("})");
    a.addPhoto("b-with-file", "lamp", "lamp photo");
    auto const summary = a.sync();
    ASSERT_THAT(summary, IsOk());
    EXPECT_EQ(summary->uploadedImages, 1);
    EXPECT_EQ(m_folder->images[hash], "lamp photo");
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.store().readImage("a-without-file").value_or("<missing>"), "lamp photo");
    EXPECT_EQ(b.store().readImage("b-with-file").value_or("<missing>"), "lamp photo");
}

// A photo added while a run is under way (after the upload walk) is not published before its file is in the cloud:
// another device never reads a photo it cannot fetch. The next run publishes it with its file.
TEST_F(SyncEngineTest, PhotoAddedDuringTheRunWaitsForItsFile)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "vase", R"({"name":"Vase"})");
    bool added = false;
    a.beforeCall = [&](std::string_view operation) -> Result<> {
        if (operation == "listImageHashes" && !added) {
            added = true;
            a.addPhoto("vase-1", "vase", "vase photo");
        }
        return {};
    };
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_TRUE(added);
    EXPECT_FALSE(hasId(cloudSnapshot("desktop-a").photos, "id", "vase-1"));
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_FALSE(b.store().snapshot()->photos.contains("vase-1"));

    a.beforeCall = nullptr;
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_TRUE(hasId(cloudSnapshot("desktop-a").photos, "id", "vase-1"));
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.store().readImage("vase-1").value_or("<missing>"), "vase photo");
}

// A device that publishes its snapshot while another device's run is under way keeps what it published: the other
// run does not write its older copy over it.
TEST_F(SyncEngineTest, SnapshotPublishedMeanwhileIsNotOverwritten)
{
    Device& a = device("desktop-a");
    Device& b = device("desktop-b");
    a.put("item", "shelf", R"({"name":"Shelf"})");
    b.put("item", "rug", R"({"name":"Rug"})");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());

    bool published = false;
    a.beforeCall = [&](std::string_view operation) -> Result<> {
        if (operation == "listImageHashes" && !published) {
            published = true;
            b.put("item", "mirror", R"({"name":"Mirror"})");
            EXPECT_THAT(b.sync(), IsOk());
        }
        return {};
    };
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_TRUE(published);
    EXPECT_TRUE(hasId(cloudSnapshot("desktop-b").items, "id", "mirror"));
    a.beforeCall = nullptr;
    ASSERT_THAT(a.sync(), IsOk());
    EXPECT_TRUE(a.store().snapshot()->items.contains("mirror"));
}

// A peer's device id is whatever that device chose; one with a slash or letters outside ASCII must not stop
// anybody's synchronisation.
TEST_F(SyncEngineTest, PeerWithAnyDeviceIdTakesPart)
{
    Device& a = device("desktop-a");
    Device& phone = device("телефон/1");
    phone.put("item", "coat", R"({"name":"Coat"})");
    ASSERT_THAT(phone.sync(), IsOk());
    auto const summary = a.sync();
    ASSERT_THAT(summary, IsOk());
    EXPECT_EQ(summary->remoteDeviceCount, 2);
    EXPECT_TRUE(a.store().snapshot()->items.contains("coat"));
    ASSERT_THAT(phone.sync(), IsOk());
}

// Account checks leave a trail in the sync log without the secrets that were checked.
TEST_F(SyncEngineTest, ProviderTestsAreLoggedWithoutSecrets)
{
    Device& a = device("desktop-a");
    EXPECT_FALSE(a.engine().testProviderWebDAV("webdav", "http://owner:hunter2@127.0.0.1:1/dav?token=abc", "owner",
        "hunter2").has_value());
    EXPECT_FALSE(a.engine().testProviderWebDAV("ftp", "http://127.0.0.1:1/", "owner", "hunter2").has_value());
    // Nothing listens on port 1: the test reaches the network and fails there.
    EXPECT_FALSE(a.engine().testProviderWebDAV("webdav", "http://127.0.0.1:1/dav", "owner", "hunter2").has_value());
    std::string const log = a.syncLog();
    EXPECT_THAT(log, ::testing::HasSubstr(R"("event":"provider_test_started")"));
    EXPECT_THAT(log, ::testing::HasSubstr(R"("server":"http://127.0.0.1:1/dav")"));
    EXPECT_THAT(log, ::testing::HasSubstr(R"("event":"provider_test_failed")"));
    EXPECT_THAT(log, ::testing::HasSubstr(R"("provider":"ftp")"));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("hunter2")));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("token=abc")));
}

// Several devices edit at random, mark branches as kept on one computer and release them again, and synchronise in
// random order. After every mark is released and a final round, all hold the same records, and every item that ever
// reached the cloud is still there: nothing synced is ever lost.
TEST_F(SyncEngineTest, RandomEditsConverge)
{
    // A fixed seed keeps CI repeatable; TROVEFOLD_SYNC_SEED explores others (the trace prints the one used).
    char const* seedText = std::getenv("TROVEFOLD_SYNC_SEED");
    std::uint32_t const seed = seedText != nullptr ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10))
                                                   : 20261215U;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&random](std::size_t count) { return random() % count; };
    std::vector<Device*> devices = { &device("desktop-a"), &device("desktop-b"), &device("desktop-c") };
    std::vector<std::string> items;
    int photos = 0;
    std::set<std::string> everSynced;
    auto sync = [&](Device& d) {
        auto const result = d.sync();
        std::lock_guard const lock(m_folder->mutex);
        for (auto const& [owner, document] : m_folder->snapshots) {
            auto const snapshot = mapToSnapshot(document);
            EXPECT_THAT(snapshot, IsOk());
            if (!snapshot)
                continue;
            for (auto const& item : snapshot->items)
                everSynced.insert(stringVal(item.get("id")));
        }
        return result;
    };
    auto exclusion = [](Device const& d, bool excluded) {
        return R"({"ownerDeviceId":")" + d.id() + R"(","excluded":)" + (excluded ? "true" : "false") + "}";
    };

    for (int step = 0; step < 80; ++step) {
        std::size_t const who = pick(devices.size());
        Device& d = *devices[who];
        std::size_t const action = items.empty() ? 0 : pick(10);
        std::size_t const itemIndex = items.empty() ? 0 : pick(items.size());
        std::string const item = items.empty() ? std::string() : items[itemIndex];
        switch (action) {
        case 0: {
            std::string const id = "item-" + std::to_string(items.size());
            std::string const parent = items.empty() || pick(2) == 0 ? "null" : "\"" + items[pick(items.size())] + "\"";
            d.put("item", id, R"({"name":")" + id + R"(","parentId":)" + parent + "}");
            items.push_back(id);
            break;
        }
        case 1:
            d.put("item", item, R"({"name":"renamed )" + std::to_string(step) + R"("})");
            break;
        case 2:
            d.put("item", item, R"({"deleted":true})");
            break;
        case 3:
            d.addPhoto("photo-" + std::to_string(photos), item, "bytes " + std::to_string(photos));
            ++photos;
            break;
        case 4:
            if (photos > 0)
                d.put("photo", "photo-" + std::to_string(pick(static_cast<std::size_t>(photos))),
                    R"({"deleted":true,"imageHash":null})");
            break;
        case 5:
            d.put("itemTag", "", R"({"itemId":")" + item + R"(","tagId":"tag-)" + std::to_string(pick(3))
                    + R"(","deleted":)" + (pick(2) == 0 ? "true" : "false") + "}");
            break;
        case 6:
            d.put("reminder", "rem-" + item, R"({"itemId":")" + item + R"(","text":"step )" + std::to_string(step) + "\"}");
            break;
        case 7:
        case 8:
            // A branch is claimed by one device only (two devices claiming the same one is a conflict of its own):
            // the device whose turn the item's number is marks it, or releases its mark.
            if (itemIndex % devices.size() == who)
                d.put("exclusion", item, exclusion(d, action == 7));
            break;
        default:
            if (pick(6) == 0) {
                d.put("item", item, R"({"purged":true})");
            } else {
                ASSERT_THAT(sync(d), IsOk()) << "step " << step;
            }
            break;
        }
        if (pick(4) == 0) {
            ASSERT_THAT(sync(*devices[pick(devices.size())]), IsOk()) << "step " << step;
        }
    }
    // Every mark released by its owner, then rounds until the releases and the branches they free have travelled.
    for (Device* d : devices)
        ASSERT_THAT(sync(*d), IsOk());
    for (Device* d : devices) {
        auto const state = d->store().snapshot();
        for (auto const& [root, record] : state->exclusions) {
            if (boolVal(record.get("excluded")) && stringVal(record.get("ownerDeviceId")) == d->id())
                d->put("exclusion", root, exclusion(*d, false));
        }
    }
    std::ranges::shuffle(devices, random);
    for (int round = 0; round < 3; ++round) {
        for (Device* d : devices)
            ASSERT_THAT(sync(*d), IsOk());
    }
    auto const finalState = devices[0]->store().snapshot();
    EXPECT_GT(finalState->items.size(), 5U) << "the random walk must leave something to compare";
    for (auto const& id : everSynced)
        EXPECT_TRUE(finalState->items.contains(id)) << id << " reached the cloud once and is lost";
    for (Device* d : devices) {
        EXPECT_EQ(d->records(), devices[0]->records()) << d->id() << " differs from " << devices[0]->id();
        for (auto const& [id, photo] : d->store().snapshot()->photos) {
            if (!boolVal(photo.get("deleted"))) {
                EXPECT_TRUE(d->store().imageExists(id)) << d->id() << " lacks the file of " << id;
            }
        }
    }
}

// Three devices against a real WebDAV server: edits on every side, syncs in turn, identical records and files.
class SyncOverWebDAVTest : public SyncEngineTest, public ::testing::WithParamInterface<std::string> { };

TEST_P(SyncOverWebDAVTest, ThreeDevicesConverge)
{
    std::unique_ptr<trovefold::testing::WebDAVServer> server;
    if (GetParam() == "apache") {
        if (!trovefold::testing::apacheAvailable())
            GTEST_SKIP() << "apache2 is not installed";
        server = trovefold::testing::startApache(m_dir);
    } else {
        if (!trovefold::testing::rcloneAvailable())
            GTEST_SKIP() << "rclone is not installed";
        server = trovefold::testing::startRclone(m_dir);
    }
    ASSERT_NE(server, nullptr);
    std::vector<Device*> devices = { &device("desktop-a"), &device("desktop-b"), &device("phone-c") };
    for (Device* d : devices) {
        d->realCloud = [&server](std::shared_ptr<cloud::EventLog> log) -> Result<std::shared_ptr<cloud::CloudTransport>> {
            return TF_TRY(cloud::newWebDAV("webdav", server->url, server->user, server->password, std::move(log)));
        };
    }
    Device& a = *devices[0];
    Device& b = *devices[1];
    Device& c = *devices[2];
    a.put("item", "garage", R"({"name":"Garage"})");
    a.put("item", "drill", R"({"name":"Drill","parentId":"garage"})");
    a.addPhoto("drill-1", "drill", std::string(300000, 'd'));
    a.addPhoto("drill-2", "drill", "second drill photo");
    ASSERT_THAT(a.sync(), IsOk());

    b.put("item", "attic", R"({"name":"Attic"})");
    b.addPhoto("attic-1", "attic", "attic photo");
    ASSERT_THAT(b.sync(), IsOk());
    c.put("item", "drill", R"({"note":"older edit that loses"})");
    // Stamps are milliseconds: let the clock pass C's stamp so that B's edit is the later one (an equal stamp
    // would rightly go to the larger device id, "phone-c").
    std::int64_t const cStamp = int64Val(c.store().snapshot()->items.at("drill").get("revisionCounter"));
    while (nowMillis() <= cStamp)
        std::this_thread::yield();
    b.put("item", "drill", R"({"name":"Cordless drill"})");
    b.put("photo", "drill-2", R"({"deleted":true,"imageHash":null})");

    c.put("itemTag", "", R"({"itemId":"attic","tagId":"tag-dusty"})");
    ASSERT_THAT(c.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    for (int round = 0; round < 2; ++round) {
        for (Device* d : devices)
            ASSERT_THAT(d->sync(), IsOk()) << d->id();
    }
    for (Device* d : devices) {
        SCOPED_TRACE(d->id());
        EXPECT_EQ(d->records(), a.records());
        auto const state = d->store().snapshot();
        EXPECT_EQ(stringVal(state->items.at("drill").get("name")), "Cordless drill");
        EXPECT_TRUE(boolVal(state->photos.at("drill-2").get("deleted")));
        EXPECT_EQ(*d->store().readImage("drill-1"), std::string(300000, 'd'));
        EXPECT_EQ(*d->store().readImage("attic-1"), "attic photo");
        EXPECT_FALSE(d->store().imageExists("drill-2"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncOverWebDAVTest, ::testing::Values("apache", "rclone"));

} // namespace
} // namespace trovefold::sync
