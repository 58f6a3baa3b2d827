// photo_transfer_test.cpp: photo upload and download pools, hash checks, progress bands, cancellation, counting.
#include "server/sync/photo_transfer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/sync/memory_cloud.h"

namespace trovefold::sync {
namespace {

using testing::CloudFolder;
using testing::MemoryCloud;
using testing::RecordingLog;
using trovefold::testing::FailsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;
using trovefold::testing::TempDir;

struct ProgressStep {
    std::string stage;
    int percent;
    std::int64_t current;
    std::int64_t total;
    friend bool operator==(ProgressStep const&, ProgressStep const&) = default;
};

class PhotoTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto store = data::Store::open(m_dir.path() / "workspace", {});
        ASSERT_THAT(store, IsOk());
        m_store = std::move(*store);
        m_hooks.log = &m_log;
        m_hooks.progress = [this](std::string_view stage, int percent, std::int64_t current, std::int64_t total) {
            m_steps.push_back({ std::string(stage), percent, current, total });
        };
    }

    json::Object poolEvent(std::string_view name) const
    {
        for (auto const& event : m_log.events()) {
            if (event.name == name)
                return event.fields;
        }
        ADD_FAILURE() << "no event " << name;
        return {};
    }

    TempDir m_dir;
    std::unique_ptr<data::Store> m_store;
    std::shared_ptr<CloudFolder> m_folder = std::make_shared<CloudFolder>();
    RecordingLog m_log;
    TransferHooks m_hooks;
    std::vector<ProgressStep> m_steps;
};

TEST(PhotoPoolSizeTest, FollowsTheTransportWithinBounds)
{
    struct Case {
        std::optional<int> offered;
        std::size_t jobs;
        int expected;
    };
    Case const cases[] = { { std::nullopt, 10, 1 }, { 0, 10, 1 }, { -3, 10, 1 }, { 8, 3, 3 }, { 8, 20, 8 },
        { 4, 20, 4 }, { 64, 100, 8 }, { 8, 0, 1 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offered.value_or(-99) << " " << c.jobs);
        EXPECT_EQ(photoPoolSize(c.offered, c.jobs), c.expected);
    }
}

TEST_F(PhotoTransferTest, EmptyBatchesDoNothing)
{
    MemoryCloud cloud(m_folder);
    TransferOutcome const up = uploadPhotos(cloud, {}, m_hooks);
    EXPECT_EQ(up.count, 0);
    EXPECT_THAT(up.status, IsOk());
    TransferOutcome const down = downloadPhotos(cloud, *m_store, {}, 0, 0, m_hooks);
    EXPECT_EQ(down.count, 0);
    EXPECT_THAT(down.status, IsOk());
    EXPECT_TRUE(m_steps.empty());
}

TEST_F(PhotoTransferTest, UploadProgressWithFourJobsOnOneWorker)
{
    MemoryCloud cloud(m_folder, std::nullopt);
    std::vector<PhotoUploadJob> jobs;
    for (auto const* content : { "a", "b", "c", "d" })
        jobs.push_back({ sha256Hex(content), content });
    TransferOutcome const outcome = uploadPhotos(cloud, jobs, m_hooks);
    EXPECT_THAT(outcome.status, IsOk());
    EXPECT_EQ(outcome.count, 4);
    EXPECT_EQ(m_folder->images.size(), 4U);
    std::vector<ProgressStep> const expected = { { "uploading_photos", 73, 1, 4 }, { "uploading_photos", 77, 2, 4 },
        { "uploading_photos", 81, 3, 4 }, { "uploading_photos", 85, 4, 4 } };
    EXPECT_EQ(m_steps, expected);
    json::Object const pool = poolEvent("photo_upload_pool");
    EXPECT_EQ(int64Val(*pool.find("workers")), 1);
    EXPECT_EQ(int64Val(*pool.find("jobs")), 4);
}

// Eight workers really run at once, and never more: the pool is what keeps a slow server busy.
TEST_F(PhotoTransferTest, UploadsRunInParallelUpToEightAtOnce)
{
    MemoryCloud cloud(m_folder, 8);
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int peak = 0;
    cloud.beforeCall = [&](std::string_view) -> Result<> {
        std::unique_lock lock(mutex);
        peak = std::max(peak, ++inFlight);
        changed.notify_all();
        // Hold each call until eight are in flight (or a deadline passes), so the peak shows the pool size.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return peak >= 8; });
        --inFlight;
        return {};
    };
    std::vector<PhotoUploadJob> jobs;
    for (int i = 0; i < 40; ++i)
        jobs.push_back({ sha256Hex(std::to_string(i)), std::to_string(i) });
    TransferOutcome const outcome = uploadPhotos(cloud, jobs, m_hooks);
    EXPECT_THAT(outcome.status, IsOk());
    EXPECT_EQ(outcome.count, 40);
    EXPECT_EQ(peak, 8);
    EXPECT_EQ(int64Val(*poolEvent("photo_upload_pool").find("workers")), 8);
}

// A failure does not stop the batch; the first error comes back once every file has been tried.
TEST_F(PhotoTransferTest, FailedUploadsDoNotStopTheOthers)
{
    MemoryCloud cloud(m_folder, 3);
    std::atomic<int> calls = 0;
    cloud.beforeCall = [&](std::string_view) -> Result<> {
        if (++calls == 2)
            return fail("HTTP 507", ErrorKind::HttpStatus);
        return {};
    };
    std::vector<PhotoUploadJob> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back({ sha256Hex(std::to_string(i)), std::to_string(i) });
    TransferOutcome const outcome = uploadPhotos(cloud, jobs, m_hooks);
    EXPECT_THAT(outcome.status, FailsWithText("HTTP 507"));
    EXPECT_EQ(outcome.count, 5);
    EXPECT_EQ(m_folder->images.size(), 5U);
    EXPECT_EQ(m_steps.back(), (ProgressStep { "uploading_photos", 85, 6, 6 }));
}

TEST_F(PhotoTransferTest, DownloadsSaveVerifiedContentUnderEveryPhotoId)
{
    std::string const shared = "jpeg bytes shared by two photos";
    std::string const damaged = "what the server sent instead";
    m_folder->images[sha256Hex(shared)] = shared;
    m_folder->images[sha256Hex("original")] = damaged; // stored under the wrong name
    MemoryCloud cloud(m_folder, 2);
    std::vector<PhotoDownloadJob> const jobs = {
        { sha256Hex(shared), { "p1", "p2" } },
        { sha256Hex("original"), { "p3" } },
        { sha256Hex("missing in the cloud"), { "p4" } },
    };
    TransferOutcome const outcome = downloadPhotos(cloud, *m_store, jobs, 6, 10, m_hooks);
    EXPECT_THAT(outcome.status, IsOk());
    EXPECT_EQ(outcome.count, 2);
    EXPECT_EQ(*m_store->readImage("p1"), shared);
    EXPECT_EQ(*m_store->readImage("p2"), shared);
    EXPECT_FALSE(m_store->imageExists("p3")) << "content that does not match its hash is never saved";
    EXPECT_FALSE(m_store->imageExists("p4"));
    ASSERT_EQ(m_steps.size(), 3U);
    EXPECT_EQ(m_steps.back(), (ProgressStep { "downloading_photos", 65, 10, 10 }));
    json::Object const pool = poolEvent("photo_download_pool");
    EXPECT_EQ(int64Val(*pool.find("workers")), 2);
    EXPECT_EQ(int64Val(*pool.find("jobs")), 3);
    EXPECT_EQ(int64Val(*pool.find("photoRecords")), 10);
}

TEST_F(PhotoTransferTest, DownloadProgressBand)
{
    struct Case {
        std::int64_t present;
        std::int64_t total;
        int expected; // after one job with one photo id
    };
    Case const cases[] = { { 0, 4, 38 }, { 2, 4, 56 }, { 3, 4, 65 }, { 0, 0, 30 }, { 9, 4, 65 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.present << "/" << c.total);
        m_steps.clear();
        MemoryCloud cloud(m_folder, 1);
        TransferOutcome const outcome
            = downloadPhotos(cloud, *m_store, { { sha256Hex("x"), { "p" } } }, c.present, c.total, m_hooks);
        EXPECT_THAT(outcome.status, IsOk());
        ASSERT_EQ(m_steps.size(), 1U);
        EXPECT_EQ(m_steps[0].percent, c.expected);
        EXPECT_EQ(m_steps[0].current, c.present + 1);
    }
}

TEST_F(PhotoTransferTest, DownloadErrorsComeBackAfterTheBatch)
{
    m_folder->images[sha256Hex("good")] = "good";
    MemoryCloud cloud(m_folder, 1);
    int calls = 0;
    cloud.beforeCall = [&calls](std::string_view) -> Result<> {
        if (++calls == 1)
            return fail("connection reset", ErrorKind::Transport);
        return {};
    };
    TransferOutcome const outcome = downloadPhotos(
        cloud, *m_store, { { sha256Hex("first"), { "a" } }, { sha256Hex("good"), { "b" } } }, 0, 2, m_hooks);
    EXPECT_THAT(outcome.status, FailsWith(ErrorKind::Transport));
    EXPECT_EQ(outcome.count, 1);
    EXPECT_TRUE(m_store->imageExists("b"));
}

// After a cancellation request no job reaches the network and the batch reports the cancellation.
TEST_F(PhotoTransferTest, CancellationAnswersRemainingJobsWithoutTraffic)
{
    m_folder->images[sha256Hex("x")] = "x";
    MemoryCloud cloud(m_folder, 1);
    std::atomic<bool> cancelled = false;
    m_hooks.cancellationRequested = [&cancelled] { return cancelled.load(); };
    cloud.beforeCall = [&cancelled](std::string_view) -> Result<> {
        cancelled = true; // the user presses Stop while the first transfer runs
        return {};
    };
    std::vector<PhotoDownloadJob> downloads;
    for (int i = 0; i < 5; ++i)
        downloads.push_back({ sha256Hex("x"), { "p" + std::to_string(i) } });
    TransferOutcome const down = downloadPhotos(cloud, *m_store, downloads, 0, 5, m_hooks);
    EXPECT_THAT(down.status, FailsWithText("Синхронизация остановлена"));
    EXPECT_THAT(down.status, FailsWith(ErrorKind::Cancelled));
    EXPECT_EQ(cloud.downloadImageCalls, 1);
    EXPECT_EQ(down.count, 1) << "the file that arrived before the request is kept";

    std::vector<PhotoUploadJob> uploads = { { sha256Hex("u"), "u" }, { sha256Hex("v"), "v" } };
    TransferOutcome const up = uploadPhotos(cloud, uploads, m_hooks);
    EXPECT_THAT(up.status, FailsWith(ErrorKind::Cancelled));
    EXPECT_EQ(up.count, 0);
    EXPECT_EQ(cloud.uploadCalls, 0);
}

TEST(CountActivePhotosTest, CountsLivePhotosOfLiveItems)
{
    auto parse = [](char const* text) { return *json::parse(text); };
    std::vector<json::Value> const items = {
        parse(R"({"id":"live"})"),
        parse(R"({"id":"trashed","deleted":true})"),
        parse(R"({"id":"purged","purged":true})"),
    };
    std::vector<json::Value> const photos = {
        parse(R"({"id":"1","itemId":"live","imageHash":"aa"})"),
        parse(R"({"id":"2","itemId":"live","imageHash":"bb"})"),
        parse(R"({"id":"3","itemId":"live","imageHash":""})"),
        parse(R"({"id":"4","itemId":"live","imageHash":null})"),
        parse(R"({"id":"5","itemId":"live","imageHash":"cc","deleted":true})"),
        parse(R"({"id":"6","itemId":"live","imageHash":"dd","purged":true})"),
        parse(R"({"id":"7","itemId":"trashed","imageHash":"ee"})"),
        parse(R"({"id":"8","itemId":"purged","imageHash":"ff"})"),
        parse(R"({"id":"9","itemId":"unknown","imageHash":"11"})"),
    };
    EXPECT_EQ(countActivePhotos(items, photos), 2);
    EXPECT_EQ(countActivePhotos({}, photos), 0);
}

} // namespace
} // namespace trovefold::sync
