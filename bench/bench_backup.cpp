// bench_backup.cpp: ZIP export of a 10,000-item workspace with 2,000 photo files (3,950 with
// TROVEFOLD_BENCH_LARGE_BACKUP=1, an archive near the import's 700 MiB limit), and the import of that archive into a
// fresh workspace. Prints figures; asserts nothing.
//
// Memory: the export's figure is this process's resident high-water mark during the export, reset just before it
// through /proc/self/clear_refs (so it includes the inventory already held). The import runs in a fresh process
// (this binary started again with --import-child), whose own VmHWM is the whole import's peak:
// reading the archive from its file, checking it, writing the photos and the store.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/inventory_generator.h"
#include "bench/support/process_memory.h"
#include "server/backup/backup_manager.h"
#include "server/core/ids.h"
#include "server/core/unique_fd.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "tests/support/webdav_servers.h"

namespace {

namespace fs = std::filesystem;
using trovefold::json::Value;
namespace data = trovefold::data;

constexpr std::size_t ItemCount = 10'000;
constexpr std::size_t PhotoCount = 2'000;
// TROVEFOLD_BENCH_LARGE_BACKUP=1 makes the archive about as large as an import accepts (700 MiB): minutes of work,
// so not part of a default run.
constexpr std::size_t LargePhotoCount = 3'950;
constexpr std::size_t MinPhotoBytes = 50 * 1024;
constexpr std::size_t MaxPhotoBytes = 300 * 1024;

using trovefold::bench::currentRssMiB;
using trovefold::bench::jpegLikeBytes;
using trovefold::bench::peakRssSinceResetMiB;
using trovefold::bench::processPeakRssMiB;
using trovefold::bench::resetPeakRss;

/// The generated household inventory cut down to PhotoCount live photos with real files in the store.
struct Workspace {
    // Declared before the store, so it is destroyed after it: members go in reverse order, and the
    // store's files live in this folder.
    trovefold::bench::ScratchDir dir;
    std::unique_ptr<data::Store> store;
    std::int64_t photoBytes = 0;
    // Empty until the export benchmark has run; the import benchmark tests for that.
    fs::path archive;

    Workspace()
    {
        char const* const large = std::getenv("TROVEFOLD_BENCH_LARGE_BACKUP");
        std::size_t const photoCount = large != nullptr && std::strcmp(large, "1") == 0 ? LargePhotoCount : PhotoCount;
        data::State generated = trovefold::bench::generateInventory(ItemCount, 5);
        std::mt19937_64 random(13);
        std::uniform_int_distribution<std::size_t> sizes(MinPhotoBytes, MaxPhotoBytes);
        auto opened = data::Store::open(dir.path() / "source", {});
        if (!opened)
            return;
        data::RecordMap kept;
        for (auto const& [id, photo] : generated.photos) {
            if (kept.size() == photoCount)
                break;
            auto const item = generated.items.find(trovefold::stringVal(photo.get("itemId")));
            if (item == generated.items.end() || trovefold::boolVal(item->second.get("deleted")))
                continue;
            std::string const bytes = jpegLikeBytes(random, sizes(random));
            if (!(*opened)->saveImage(id, bytes))
                return;
            photoBytes += static_cast<std::int64_t>(bytes.size());
            Value record = photo;
            record.set("imageHash", trovefold::sha256Hex(bytes));
            kept.emplace(id, data::normalizePhoto(record));
        }
        generated.photos = std::move(kept);
        // The generator may link an item to the same tag twice; a live workspace never holds such a pair (the import
        // rightly refuses it), so keep the first of each.
        std::set<std::pair<std::string, std::string>> linked;
        std::erase_if(generated.itemTags, [&linked](Value const& link) {
            return !linked.emplace(trovefold::stringVal(link.get("itemId")), trovefold::stringVal(link.get("tagId")))
                        .second;
        });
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
        auto const replaced = (*opened)->update([&generated](data::State& state) -> trovefold::Result<> {
            Value meta = state.meta;
            state = generated;
            state.meta = meta;
            return {};
        });
        if (replaced)
            store = std::move(*opened);
    }
};

// Built on the first call, which both benchmarks make before their timing loops.
Workspace& workspace()
{
    static Workspace instance;
    return instance;
}

/// Keeps the exported archive (a file without a name) for the import benchmark.
bool copyArchive(trovefold::UniqueFd const& archive, fs::path const& to)
{
    trovefold::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return false;
    std::vector<char> piece(1 << 20);
    off_t offset = 0;
    for (;;) {
        ssize_t const got = ::pread(archive.get(), piece.data(), piece.size(), offset);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (::write(out.get(), piece.data(), static_cast<std::size_t>(got)) != got)
            return false;
        offset += got;
    }
}

void BM_BackupExport(benchmark::State& state)
{
    auto& w = workspace();
    if (!w.store) {
        state.SkipWithError("the workspace could not be written");
        return;
    }
    trovefold::backup::BackupManager const manager(*w.store, "desktop-bench");
    for (auto _ : state) {
        double const before = currentRssMiB();
        resetPeakRss();
        auto const started = std::chrono::steady_clock::now();
        auto exported = manager.exportBackup();
        double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        double const peak = peakRssSinceResetMiB();
        state.SetIterationTime(seconds);
        if (!exported) {
            state.SkipWithError(exported.error().text().c_str());
            return;
        }
        w.archive = w.dir.path() / "backup.zip";
        if (!copyArchive(exported->archive, w.archive)) {
            state.SkipWithError("the archive could not be written");
            return;
        }
        state.counters["seconds"] = seconds;
        state.counters["archive_MB"] = static_cast<double>(exported->sizes.archiveBytes) / 1e6;
        state.counters["photo_MB"] = static_cast<double>(w.photoBytes) / 1e6;
        state.counters["images"] = static_cast<double>(exported->summary.get("images").array().size());
        state.counters["objects"] = static_cast<double>(exported->summary.get("objects").array().size());
        state.counters["rss_before_MiB"] = before;
        state.counters["step_peak_rss_MiB"] = peak;
        state.counters["process_peak_rss_MiB"] = processPeakRssMiB();
    }
}

/// The child side: import `archive` into a new workspace at `folder`, print "<seconds> <peak KiB> <objects>
/// <images>" or "error <text>".
int importChild(char const* archive, char const* folder)
{
    auto const started = std::chrono::steady_clock::now();
    trovefold::UniqueFd file(::open(archive, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        std::printf("error cannot open %s\n", archive);
        return 1;
    }
    auto store = data::Store::open(folder, {});
    if (!store) {
        std::printf("error %s\n", store.error().text().c_str());
        return 1;
    }
    trovefold::backup::BackupManager const manager(**store, "desktop-fresh");
    auto const imported = manager.importBackup(std::move(file));
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!imported) {
        std::printf("error %s\n", imported.error().text().c_str());
        return 1;
    }
    // VmHWM, not getrusage: ru_maxrss survives fork and exec, so it would still hold the parent's peak.
    std::printf("%.3f %.0f %lld %lld\n", seconds, peakRssSinceResetMiB() * 1024.0,
        static_cast<long long>(trovefold::int64Val(imported->get("objects"))),
        static_cast<long long>(trovefold::int64Val(imported->get("images"))));
    return 0;
}

// Set in main before the benchmarks run; the path used to start the child.
std::string selfPath;

void BM_BackupImportFreshProcess(benchmark::State& state)
{
    auto& w = workspace();
    if (w.archive.empty()) {
        state.SkipWithError("the export benchmark did not leave an archive");
        return;
    }
    int run = 0;
    for (auto _ : state) {
        // A new number per iteration gives each child its own folder and answer file, such as
        // imported-1 and import-1.txt.
        auto const target = w.dir.path() / ("imported-" + std::to_string(++run));
        auto const out = w.dir.path() / ("import-" + std::to_string(run) + ".txt");
        trovefold::testing::ChildProcess child;
        auto const started = std::chrono::steady_clock::now();
        if (!child.start({ selfPath, "--import-child", w.archive.string(), target.string() }, out)) {
            state.SkipWithError("the import process could not be started");
            return;
        }
        // Polling can add about 5 ms to the wall time; the seconds the child measures itself are
        // unaffected.
        while (child.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        double const wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(wall);
        std::ifstream answer(out);
        std::string first;
        answer >> first;
        // The first word is either the seconds or "error"; it is empty when the child ended
        // without printing anything.
        if (first.empty() || first == "error") {
            std::string rest;
            std::getline(answer, rest);
            state.SkipWithError(("import failed: " + rest).c_str());
            return;
        }
        double peakKiB = 0;
        long long objects = 0;
        long long images = 0;
        answer >> peakKiB >> objects >> images;
        // An answer of "1.250 204800 ..." gives 1.25 seconds and, after the division by 1024, 200
        // MiB.
        state.counters["import_seconds"] = std::stod(first);
        state.counters["process_wall_seconds"] = wall;
        state.counters["import_process_peak_rss_MiB"] = peakKiB / 1024.0;
        state.counters["objects"] = static_cast<double>(objects);
        state.counters["images"] = static_cast<double>(images);
        // With an error code the removal does not throw, so a leftover folder cannot end the run.
        std::error_code error;
        fs::remove_all(target, error);
    }
}

// Registration order is run order, so the export must stay first. Manual time makes the reported
// time the value passed to SetIterationTime.
BENCHMARK(BM_BackupExport)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupImportFreshProcess)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Checked before the benchmark library sees the arguments, as it would reject this flag as
    // unrecognized.
    if (argc == 4 && std::strcmp(argv[1], "--import-child") == 0)
        return importChild(argv[2], argv[3]);
    // Resolved to a real path, so starting the child does not depend on argv[0] or the working
    // directory.
    selfPath = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
