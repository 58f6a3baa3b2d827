// bench_webdav.cpp: photo transfer through the WebDAV transport with 8 workers against a local Apache mod_dav,
// beside `rclone copy --transfers 8` of the same files to the same server. Prints figures; asserts nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "server/cloud/webdav.h"
#include "server/core/ids.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"

namespace {

using trovefold::cloud::WebDAV;
namespace fs = std::filesystem;

constexpr int Photos = 64;
constexpr std::size_t PhotoBytes = 256 * 1024;
constexpr int Workers = 8;

struct Fixture {
    trovefold::testing::TempDir dir;
    std::unique_ptr<trovefold::testing::WebDAVServer> server;
    std::vector<std::string> photos;
    std::vector<std::string> hashes;
    fs::path localFolder;
    int runs = 0;

    Fixture()
    {
        server = trovefold::testing::startApache(dir);
        std::mt19937_64 random(42);
        localFolder = dir / "local";
        fs::create_directories(localFolder);
        for (int i = 0; i < Photos; ++i) {
            std::string bytes(PhotoBytes, '\0');
            for (auto& c : bytes)
                c = static_cast<char>(random());
            hashes.push_back(trovefold::sha256Hex(bytes));
            std::ofstream(localFolder / (hashes.back() + ".bin"), std::ios::binary) << bytes;
            photos.push_back(std::move(bytes));
        }
    }

    std::shared_ptr<WebDAV> freshTransport(std::string const& folder)
    {
        auto transport = trovefold::cloud::newWebDAV(
            "webdav", server->url + folder + "/", server->user, server->password, nullptr);
        return transport ? *transport : nullptr;
    }
};

// Files that arrived, so a figure from a run that silently failed is visible as such.
double countFiles(fs::path const& folder)
{
    std::error_code error;
    double count = 0;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
        it.increment(error)) {
        if (it->is_regular_file())
            ++count;
    }
    return count;
}

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

template <typename Job> void runPool(Job job)
{
    std::atomic<int> next { 0 };
    std::vector<std::jthread> workers;
    workers.reserve(Workers);
    for (int w = 0; w < Workers; ++w) {
        workers.emplace_back([&] {
            for (int i = next++; i < Photos; i = next++)
                job(i);
        });
    }
}

void BM_WebDAVUpload8(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.server) {
        state.SkipWithError("apache2 is not available");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto const transport = f.freshTransport("up" + std::to_string(++f.runs));
        static_cast<void>(f.freshTransport("")->ensureFolder(transport->rootURL()));
        static_cast<void>(transport->ensureSyncFolders());
        state.ResumeTiming();
        runPool([&](int i) { static_cast<void>(transport->uploadImage(f.hashes[i], f.photos[i])); });
    }
    state.counters["files"] = countFiles(f.server->folder / ("up" + std::to_string(f.runs)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Photos * PhotoBytes);
}

void BM_WebDAVDownload8(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.server) {
        state.SkipWithError("apache2 is not available");
        return;
    }
    auto const transport = f.freshTransport("down");
    static_cast<void>(f.freshTransport("")->ensureFolder(transport->rootURL()));
    static_cast<void>(transport->ensureSyncFolders());
    runPool([&](int i) { static_cast<void>(transport->uploadImage(f.hashes[i], f.photos[i])); });
    std::atomic<int> received { 0 };
    for (auto _ : state) {
        received = 0;
        runPool([&](int i) {
            auto const bytes = transport->downloadImage(f.hashes[i]);
            if (bytes && bytes->has_value())
                ++received;
        });
    }
    state.counters["files"] = received.load();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Photos * PhotoBytes);
}

std::string rcloneRemote(Fixture& f, std::string const& folder)
{
    // rclone wants the password obscured; `rclone obscure` prints it.
    static std::string obscured;
    if (obscured.empty()) {
        trovefold::testing::ChildProcess child;
        auto const out = f.dir / "obscure.txt";
        if (child.start({ "/usr/bin/rclone", "obscure", f.server->password }, out)) {
            while (child.running())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream(out) >> obscured;
    }
    return ":webdav,url='" + f.server->url + "',user=" + f.server->user + ",pass=" + obscured + ":" + folder;
}

void runRclone(Fixture& f, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), "/usr/bin/rclone");
    for (auto const* option : { "--transfers", "8", "--config", "/dev/null", "-q" })
        argv.emplace_back(option);
    trovefold::testing::ChildProcess child;
    if (!child.start(argv, f.dir / "rclone-bench.log"))
        return;
    while (child.running())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void BM_RcloneCopyUpload8(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.server || !trovefold::testing::rcloneAvailable()) {
        state.SkipWithError("apache2 or rclone is not available");
        return;
    }
    for (auto _ : state)
        runRclone(f, { "copy", f.localFolder.string(), rcloneRemote(f, "rclone-up" + std::to_string(++f.runs)) });
    state.counters["files"] = countFiles(f.server->folder / ("rclone-up" + std::to_string(f.runs)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Photos * PhotoBytes);
}

void BM_RcloneCopyDownload8(benchmark::State& state)
{
    auto& f = fixture();
    if (!f.server || !trovefold::testing::rcloneAvailable()) {
        state.SkipWithError("apache2 or rclone is not available");
        return;
    }
    runRclone(f, { "copy", f.localFolder.string(), rcloneRemote(f, "rclone-down") });
    for (auto _ : state) {
        state.PauseTiming();
        auto const target = f.dir / ("fetched" + std::to_string(++f.runs));
        state.ResumeTiming();
        runRclone(f, { "copy", rcloneRemote(f, "rclone-down"), target.string() });
        state.counters["files"] = countFiles(target);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Photos * PhotoBytes);
}

BENCHMARK(BM_WebDAVUpload8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RcloneCopyUpload8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WebDAVDownload8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RcloneCopyDownload8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
