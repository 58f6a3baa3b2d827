// bench_records.cpp: the record normalisers, branch collection and content sniffing at inventory scale.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/support/inventory_generator.h"
#include "server/core/image_mime.h"
#include "server/core/json.h"
#include "server/data/records.h"

namespace {

using namespace trovefold;

struct Corpus {
    std::vector<json::Value> items; // as read from state.json: numbers are literal text
    std::vector<json::Value> photos;
    std::set<std::string, std::less<>> topLevel;
};

Corpus const& corpus(std::size_t count)
{
    static std::map<std::size_t, std::unique_ptr<Corpus>> cache;
    auto& slot = cache[count];
    if (!slot) {
        slot = std::make_unique<Corpus>();
        data::State const state = bench::generateInventory(count);
        // Through the text form, so the normalisers see what a load gives them.
        for (auto const& [id, item] : state.items) {
            auto parsed = json::parse(json::toCompact(item));
            if (!parsed)
                std::abort();
            slot->items.push_back(*parsed);
            if (item.get("parentId").isNull())
                slot->topLevel.insert(id);
        }
        for (auto const& [id, photo] : state.photos) {
            auto parsed = json::parse(json::toCompact(photo));
            if (!parsed)
                std::abort();
            slot->photos.push_back(*parsed);
        }
    }
    return *slot;
}

void BM_NormalizeItems(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (json::Value const& item : c.items)
            benchmark::DoNotOptimize(data::normalizeItem(item));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.items.size()));
}

void BM_NormalizePhotos(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (json::Value const& photo : c.photos)
            benchmark::DoNotOptimize(data::normalizePhoto(photo));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.photos.size()));
}

void BM_JsonKeyOfItems(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        for (json::Value const& item : c.items)
            benchmark::DoNotOptimize(data::jsonKey(item));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.items.size()));
}

// Every item below every top-level item: the whole tree in one walk.
void BM_CollectBranchIds(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(data::collectBranchIds(c.topLevel, c.items));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.items.size()));
}

// The slowest path: text that matches no signature is scanned to the end of the 1445-byte header.
void BM_SniffText(benchmark::State& state)
{
    std::string const text(4096, 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(detectImageMIME(text));
}

} // namespace

BENCHMARK(BM_NormalizeItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizePhotos)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonKeyOfItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectBranchIds)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SniffText);

BENCHMARK_MAIN();
