// sync_engine_test.cpp: whole synchronisation runs of one or several devices against an in-memory cloud folder.
#include "tests/unit/sync/sync_engine_fixture.h"

namespace trovefold::sync {
namespace {

TEST_F(SyncEngineTest, WithoutProviderTheRunFailsAndSaysSo)
{
    TempDir dir;
    auto store = data::Store::open(dir.path() / "w", {});
    ASSERT_THAT(store, IsOk());
    SyncEngine engine(**store, "desktop-solo", {});
    EXPECT_TRUE(engine.progress().object().empty());
    EXPECT_FALSE(engine.requestCancellation());
    EXPECT_THAT(
        engine.synchronize(), FailsWithText("Синхронизация отключена. Активируйте облачный сервис в настройках"));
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
        { "listSnapshots", 10 }, { "listImageHashes", 68 }, { "uploadSnapshot", 87 } };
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
    auto const rem
        = std::ranges::find_if(state->reminders, [](auto const& r) { return stringVal(r.get("id")) == "rem"; });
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
        a.put("exclusion", "box",
            std::string(R"({"ownerDeviceId":"desktop-a","excluded":)") + (excluded ? "true" : "false") + "}");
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

INSTANTIATE_TEST_SUITE_P(Orders, LocalOnlyMarkTest, ::testing::Bool(), [](auto const& instance) {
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

// Several devices edit at random, mark branches as kept on one computer and release them again, and synchronise in
// random order. After every mark is released and a final round, all hold the same records, and every item that ever
// reached the cloud is still there: nothing synced is ever lost.

} // namespace
} // namespace trovefold::sync
