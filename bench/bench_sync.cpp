// bench_sync.cpp: whole synchronisations of a 10,000-item inventory with 1,000 photo files through the real WebDAV
// transport to a local server (rclone serve webdav, then Apache mod_dav): the first upload into an empty cloud
// folder, a second device pulling everything, and a run with nothing to do; beside `rclone copy --transfers 8` of the
// same photo files to the same server. Prints figures; asserts nothing.
//
// Each scenario runs once per server (a first upload can only happen once into a folder). Peak memory is the
// resident high-water mark of this process during the step (reset before it through /proc/self/clear_refs, so it
// includes what was resident before: compare with rss_before), and the process-wide getrusage maximum beside it; the
// WebDAV servers and rclone are separate processes and not included.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/inventory_generator.h"
#include "bench/support/process_memory.h"
#include "server/cloud/webdav.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/sync/sync_engine.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"

namespace {

namespace fs = std::filesystem;
using trovefold::json::Value;
namespace data = trovefold::data;
namespace sync = trovefold::sync;

constexpr std::size_t ItemCount = 10'000;
constexpr std::size_t PhotoCount = 1'000;
constexpr std::size_t MinPhotoBytes = 50 * 1024;
constexpr std::size_t MaxPhotoBytes = 300 * 1024;

using trovefold::bench::currentRssMiB;
using trovefold::bench::jpegLikeBytes;
using trovefold::bench::peakRssSinceResetMiB;
using trovefold::bench::processPeakRssMiB;
using trovefold::bench::resetPeakRss;

// ---- the inventory ----------------------------------------------------------------------------------------------

/// The generated household inventory, all of it shared, cut down to PhotoCount live photos, each with a real file in
/// the store, and every item's image hash pointing at its first remaining photo.
struct SourceDevice {
    trovefold::testing::TempDir dir;
    std::unique_ptr<data::Store> store;
    std::int64_t photoBytes = 0;

    SourceDevice()
    {
        data::State generated = trovefold::bench::generateInventory(ItemCount, 7);
        // The generator keeps its first rooms on this computer only, which would hold most of the tree out of
        // the cloud; every item travels here.
        generated.exclusions.clear();
        std::mt19937_64 random(11);
        std::uniform_int_distribution<std::size_t> sizes(MinPhotoBytes, MaxPhotoBytes);
        std::map<std::string, std::string> bytesByPhoto;
        data::RecordMap kept;
        for (auto const& [id, photo] : generated.photos) {
            if (kept.size() == PhotoCount)
                break;
            auto const item = generated.items.find(trovefold::stringVal(photo.get("itemId")));
            if (item == generated.items.end() || trovefold::boolVal(item->second.get("deleted")))
                continue;
            std::string bytes = jpegLikeBytes(random, sizes(random));
            Value record = photo;
            record.set("imageHash", trovefold::sha256Hex(bytes));
            kept.emplace(id, data::normalizePhoto(record));
            bytesByPhoto.emplace(id, std::move(bytes));
        }
        generated.photos = std::move(kept);
        std::map<std::string, std::pair<std::int64_t, std::string>> firstPhoto;
        for (auto const& [id, photo] : generated.photos) {
            std::int64_t const order = trovefold::int64Val(photo.get("sortOrder"));
            auto [slot, inserted] = firstPhoto.try_emplace(
                trovefold::stringVal(photo.get("itemId")), order, trovefold::stringVal(photo.get("imageHash")));
            if (!inserted && order < slot->second.first)
                slot->second = { order, trovefold::stringVal(photo.get("imageHash")) };
        }
        for (auto& [id, item] : generated.items) {
            auto const first = firstPhoto.find(id);
            Value updated = item;
            updated.set("imageHash", first == firstPhoto.end() ? Value() : Value(first->second.second));
            item = data::normalizeItem(updated);
        }

        auto opened = data::Store::open(dir / "desktop-a", {});
        if (!opened)
            return;
        store = std::move(*opened);
        for (auto const& [id, bytes] : bytesByPhoto) {
            photoBytes += static_cast<std::int64_t>(bytes.size());
            if (!store->saveImage(id, bytes))
                store.reset();
            if (!store)
                return;
        }
        auto const replaced = store->update([&generated](data::State& state) -> trovefold::Result<> {
            Value meta = state.meta;
            state = generated;
            state.meta = meta;
            return {};
        });
        if (!replaced)
            store.reset();
    }
};

SourceDevice& source()
{
    static SourceDevice instance;
    return instance;
}

// ---- the servers -------------------------------------------------------------------------------------------------

enum class ServerKind : std::int64_t { Rclone = 0, Apache = 1 };

struct ServerFixture {
    trovefold::testing::TempDir dir;
    std::unique_ptr<trovefold::testing::WebDAVServer> server;
    std::unique_ptr<data::Store> secondStore;
    std::string obscuredPassword;

    explicit ServerFixture(ServerKind kind)
    {
        if (kind == ServerKind::Rclone && trovefold::testing::rcloneAvailable())
            server = trovefold::testing::startRclone(dir);
        if (kind == ServerKind::Apache && trovefold::testing::apacheAvailable())
            server = trovefold::testing::startApache(dir);
    }
};

ServerFixture* serverFor(ServerKind kind)
{
    static std::map<ServerKind, std::unique_ptr<ServerFixture>> fixtures;
    auto& slot = fixtures[kind];
    if (!slot)
        slot = std::make_unique<ServerFixture>(kind);
    return slot->server ? slot.get() : nullptr;
}

/// An engine for `store` whose every run talks WebDAV to `server`.
std::unique_ptr<sync::SyncEngine> engineFor(
    data::Store& store, std::string const& deviceId, trovefold::testing::WebDAVServer const& server)
{
    auto engine = std::make_shared<sync::SyncEngine*>(nullptr);
    sync::SyncEnvironment environment;
    environment.client = [engine, &server]() -> trovefold::Result<sync::ProviderConnection> {
        auto transport
            = TF_TRY(trovefold::cloud::newWebDAV("webdav", server.url, server.user, server.password, (*engine)->log()));
        return sync::ProviderConnection { std::move(transport), "webdav" };
    };
    environment.activeProvider = []() -> trovefold::Result<std::string> { return std::string("webdav"); };
    auto made = std::make_unique<sync::SyncEngine>(store, deviceId, std::move(environment));
    *engine = made.get();
    return made;
}

// ---- the benchmarks --------------------------------------------------------------------------------------------

void reportSync(benchmark::State& state, trovefold::Result<sync::SyncSummary> const& summary, double seconds,
    std::int64_t photos, std::int64_t bytes, double beforeMiB, double peakMiB)
{
    if (!summary) {
        state.SkipWithError(summary.error().text().c_str());
        return;
    }
    state.counters["seconds"] = seconds;
    state.counters["photos"] = static_cast<double>(photos);
    state.counters["photos_per_s"] = seconds > 0 ? static_cast<double>(photos) / seconds : 0;
    state.counters["MB_per_s"] = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
    state.counters["objects"] = static_cast<double>(summary->objectCount);
    state.counters["rss_before_MiB"] = beforeMiB;
    state.counters["step_peak_rss_MiB"] = peakMiB;
    state.counters["process_peak_rss_MiB"] = processPeakRssMiB();
}

template <typename Step> void timeOnce(benchmark::State& state, Step step)
{
    for (auto _ : state) {
        double const before = currentRssMiB();
        resetPeakRss();
        auto const started = std::chrono::steady_clock::now();
        auto const summary = step();
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        double const peak = peakRssSinceResetMiB();
        std::int64_t const photos = summary ? summary->uploadedImages + summary->downloadedImages : 0;
        std::int64_t const bytes
            = photos == 0 ? 0 : source().photoBytes * photos / static_cast<std::int64_t>(PhotoCount);
        reportSync(state, summary, seconds, photos, bytes, before, peak);
    }
}

ServerFixture* prepare(benchmark::State& state, ServerKind kind)
{
    if (!source().store) {
        state.SkipWithError("the source inventory could not be written");
        return nullptr;
    }
    auto* fixture = serverFor(kind);
    if (fixture == nullptr)
        state.SkipWithError("the WebDAV server is not available");
    return fixture;
}

// The first device fills the empty cloud folder: its snapshot and every photo file.
void BM_SyncFirstUpload(benchmark::State& state, ServerKind kind)
{
    auto* fixture = prepare(state, kind);
    if (fixture == nullptr)
        return;
    auto engine = engineFor(*source().store, "desktop-a", *fixture->server);
    timeOnce(state, [&] { return engine->synchronize(); });
}

// A second, empty device takes everything: the snapshot, the merge into its store, every photo file.
void BM_SyncSecondDevicePull(benchmark::State& state, ServerKind kind)
{
    auto* fixture = prepare(state, kind);
    if (fixture == nullptr)
        return;
    auto opened = data::Store::open(fixture->dir / "desktop-b", {});
    if (!opened) {
        state.SkipWithError(opened.error().text().c_str());
        return;
    }
    fixture->secondStore = std::move(*opened);
    auto engine = engineFor(*fixture->secondStore, "desktop-b", *fixture->server);
    timeOnce(state, [&] { return engine->synchronize(); });
    state.counters["items_on_b"] = static_cast<double>(fixture->secondStore->snapshot()->items.size());
}

// Both devices agree and every file is in place: the cost of a run that finds nothing to do.
void BM_SyncNoChange(benchmark::State& state, ServerKind kind)
{
    auto* fixture = prepare(state, kind);
    if (fixture == nullptr)
        return;
    auto engine = engineFor(*source().store, "desktop-a", *fixture->server);
    timeOnce(state, [&] { return engine->synchronize(); });
}

// The baseline a user would compare with: rclone copying the same photo files to the same kind of server.
void BM_RcloneCopyPhotos8(benchmark::State& state, ServerKind kind)
{
    auto* fixture = prepare(state, kind);
    if (fixture == nullptr)
        return;
    auto const& server = *fixture->server;
    if (fixture->obscuredPassword.empty()) {
        trovefold::testing::ChildProcess child;
        auto const out = fixture->dir / "obscure.txt";
        if (child.start({ "/usr/bin/rclone", "obscure", server.password }, out)) {
            while (child.running())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream(out) >> fixture->obscuredPassword;
    }
    std::string const remote = ":webdav,url='" + server.url + "',user=" + server.user
        + ",pass=" + fixture->obscuredPassword + ":rclone-copy";
    for (auto _ : state) {
        resetPeakRss();
        auto const started = std::chrono::steady_clock::now();
        trovefold::testing::ChildProcess child;
        if (child.start({ "/usr/bin/rclone", "copy", source().store->imagesDir().string(), remote, "--transfers", "8",
                            "--config", "/dev/null", "-q" },
                fixture->dir / "rclone-copy.log")) {
            while (child.running())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        std::int64_t files = 0;
        std::error_code error;
        for (auto it = fs::directory_iterator(server.folder / "rclone-copy", error);
            !error && it != fs::directory_iterator(); it.increment(error))
            files += it->is_regular_file() ? 1 : 0;
        state.counters["seconds"] = seconds;
        state.counters["photos"] = static_cast<double>(files);
        state.counters["photos_per_s"] = static_cast<double>(files) / seconds;
        state.counters["MB_per_s"] = static_cast<double>(source().photoBytes) / 1e6 / seconds;
    }
}

// Registered in this order on purpose: each step needs the cloud folder the previous one left.
#define TROVEFOLD_SYNC_BENCH(function, iterations)                                                                     \
    BENCHMARK_CAPTURE(function, rclone, ServerKind::Rclone)                                                            \
        ->Iterations(iterations)                                                                                       \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond);                                                                               \
    BENCHMARK_CAPTURE(function, apache, ServerKind::Apache)                                                            \
        ->Iterations(iterations)                                                                                       \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond)

TROVEFOLD_SYNC_BENCH(BM_SyncFirstUpload, 1);
TROVEFOLD_SYNC_BENCH(BM_SyncSecondDevicePull, 1);
TROVEFOLD_SYNC_BENCH(BM_SyncNoChange, 3);
TROVEFOLD_SYNC_BENCH(BM_RcloneCopyPhotos8, 1);

} // namespace

BENCHMARK_MAIN();
