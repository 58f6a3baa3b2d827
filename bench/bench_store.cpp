// bench_store.cpp: snapshot, one-item update and open of the local store beside a raw write + fsync of the same
// bytes. The store writes durably (tmp, fsync, rename, folder fsync); the raw figures are the floor for that.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "bench/support/inventory_generator.h"
#include "server/core/files.h"
#include "server/core/json.h"
#include "server/data/store.h"

namespace {

using namespace trovefold;

struct Fixture {
    bench::ScratchDir dir;
    std::unique_ptr<data::Store> store;
    std::vector<std::string> itemIds;
    std::size_t fileSize = 0;
};

[[noreturn]] void giveUp(char const* what)
{
    std::fprintf(stderr, "bench_store: %s\n", what);
    std::abort();
}

Fixture& fixture(std::size_t items)
{
    static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
    auto& slot = cache[items];
    if (slot)
        return *slot;
    slot = std::make_unique<Fixture>();
    auto const root = slot->dir.path() / "workspace";
    if (!files::createDirectories(root))
        giveUp("cannot create the workspace folder");
    data::State const generated = bench::generateInventory(items);
    if (!files::writeFileDurably(root / "state.json", data::serializeState(generated)))
        giveUp("cannot write state.json");
    auto store = data::Store::open(root, {});
    if (!store)
        giveUp(store.error().text().c_str());
    slot->store = std::move(*store);
    for (auto const& [id, record] : generated.items)
        slot->itemIds.push_back(id);
    // The first write encodes every record; later ones find the unchanged records' text in the cache.
    if (!slot->store->update([](data::State&) -> Result<> { return {}; }))
        giveUp("the first write failed");
    slot->fileSize = data::serializeState(*slot->store->snapshot()).size();
    return *slot;
}

Result<> renameItem(data::State& state, std::string const& id, std::int64_t n)
{
    auto& item = state.items[id];
    std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
    item.set("name", json::Value("Коробка " + std::to_string(n)));
    item.set("updatedAtMillis", json::Value::integer(stamp));
    item.set("revisionCounter", json::Value::integer(stamp));
    return {};
}

void reportBytes(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Snapshot(benchmark::State& state)
{
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.store->snapshot());
}

void BM_UpdateOneItem(benchmark::State& state)
{
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::int64_t n = 0;
    for (auto _ : state) {
        ++n;
        std::string const& id = f.itemIds[static_cast<std::size_t>(n * 7919) % f.itemIds.size()];
        if (!f.store->update([&](data::State& s) { return renameItem(s, id, n); }))
            state.SkipWithError("update failed");
    }
    reportBytes(state, f.fileSize);
}

// The same change written the way it would be without the per-record text cache: serialise everything, then
// the same durable write.
void BM_UpdateOneItemWithoutCache(benchmark::State& state)
{
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    auto const path = f.dir.path() / "uncached.json";
    std::int64_t n = 0;
    for (auto _ : state) {
        ++n;
        data::State copy = *f.store->snapshot();
        static_cast<void>(renameItem(copy, f.itemIds[static_cast<std::size_t>(n * 7919) % f.itemIds.size()], n));
        if (!files::writeFileDurably(path, data::serializeState(copy)))
            state.SkipWithError("write failed");
    }
    reportBytes(state, f.fileSize);
}

// The first change after opening, with the records encoded ahead of it (as the inventory's warm-up does in the
// background) or not: the cold one encodes every record while its user waits.
void BM_FirstUpdateAfterOpen(benchmark::State& state)
{
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    bool const warmed = state.range(1) != 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto const root = f.store->root();
        f.store.reset();
        auto store = data::Store::open(root, {});
        if (!store) {
            state.SkipWithError("open failed");
            break;
        }
        f.store = std::move(*store);
        if (warmed)
            f.store->warmTextCache(std::stop_token());
        ++n;
        std::string const& id = f.itemIds[static_cast<std::size_t>(n * 7919) % f.itemIds.size()];
        state.ResumeTiming();
        if (!f.store->update([&](data::State& s) { return renameItem(s, id, n); }))
            state.SkipWithError("update failed");
    }
    reportBytes(state, f.fileSize);
}

// The floor: the same number of bytes written to one file and fsynced, nothing else.
void BM_RawWriteFsync(benchmark::State& state)
{
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::string const bytes(f.fileSize, 'x');
    auto const path = f.dir.path() / "raw.bin";
    for (auto _ : state) {
        UniqueFd const file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        std::size_t done = 0;
        while (file.get() >= 0 && done < bytes.size()) {
            ssize_t const written = ::write(file.get(), bytes.data() + done, bytes.size() - done);
            if (written <= 0)
                break;
            done += static_cast<std::size_t>(written);
        }
        if (file.get() < 0 || done != bytes.size() || ::fsync(file.get()) != 0)
            state.SkipWithError("raw write failed");
    }
    reportBytes(state, f.fileSize);
}

// The durable protocol alone (tmp, fsync, rename, folder fsync) on the same bytes, without serialising.
void BM_DurableWrite(benchmark::State& state)
{
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    std::string const bytes(f.fileSize, 'x');
    auto const path = f.dir.path() / "durable.bin";
    for (auto _ : state) {
        if (!files::writeFileDurably(path, bytes))
            state.SkipWithError("durable write failed");
    }
    reportBytes(state, f.fileSize);
}

void BM_StoreOpen(benchmark::State& state)
{
    auto& f = fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto store = data::Store::open(f.store->root(), {});
        if (!store)
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(store);
    }
    reportBytes(state, f.fileSize);
}

BENCHMARK(BM_Snapshot)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_UpdateOneItem)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateOneItemWithoutCache)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawWriteFsync)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DurableWrite)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstUpdateAfterOpen)
    ->ArgsProduct({ { 10'000, 100'000 }, { 0, 1 } })
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StoreOpen)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
