// bench_inventory.cpp: the inventory views and one create over generated inventories of 10,000 and 100,000 items.
//
// BM_BuildIndex measures a full build of the per-state indexes (the first read after start). After a change the
// index is patched forward by the changed records: BM_CreateThenListCold measures a create plus that first
// listing, BM_FirstListAfterCreate the listing alone; the others measure repeated reads of an unchanged store.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "bench/support/inventory_generator.h"
#include "server/core/files.h"
#include "server/core/json.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/inventory/inventory.h"
#include "server/inventory/inventory_index.h"

namespace trovefold::bench {
namespace {

struct Fixture {
    ScratchDir dir;
    std::unique_ptr<data::Store> store;
    std::unique_ptr<inventory::Inventory> inventory;
    std::string busiestParent; // the item with the most live children
    std::string deepestItem;   // the live item with the longest parent chain
};

std::string childOf(data::State const& state, std::map<std::string, std::size_t>& children)
{
    for (auto const& [id, item] : state.items)
        ++children[std::string(item.get("parentId").text())];
    std::string best;
    std::size_t most = 0;
    for (auto const& [id, count] : children) {
        if (!id.empty() && count > most) {
            most = count;
            best = id;
        }
    }
    return best;
}

Fixture& fixture(std::size_t itemCount)
{
    static std::unordered_map<std::size_t, std::unique_ptr<Fixture>> cache;
    auto& slot = cache[itemCount];
    if (slot)
        return *slot;
    slot = std::make_unique<Fixture>();
    auto generated = std::make_unique<data::State const>(generateInventory(itemCount, 7));
    data::State const& state = *generated;
    std::filesystem::path const root = slot->dir.path() / "workspace";
    static_cast<void>(files::createDirectories(root));
    static_cast<void>(files::writeFileDurably(root / "state.json", data::serializeState(state)));
    auto store = data::Store::open(root, {});
    if (!store)
        std::abort();
    slot->store = std::move(*store);
    slot->inventory = std::make_unique<inventory::Inventory>(*slot->store, "desktop-bench");

    std::map<std::string, std::size_t> children;
    slot->busiestParent = childOf(state, children);
    std::size_t deepest = 0;
    for (auto const& [id, item] : state.items) {
        std::size_t depth = 0;
        for (std::string_view parent = item.get("parentId").text(); !parent.empty() && depth < 64; ++depth) {
            auto const found = state.items.find(parent);
            if (found == state.items.end())
                break;
            parent = found->second.get("parentId").text();
        }
        if (depth > deepest) {
            deepest = depth;
            slot->deepestItem = id;
        }
    }
    // Warm: the read benchmarks measure repeated reads of an unchanged store; BM_BuildIndex and
    // BM_CreateThenListCold measure the first read after a change.
    // Freed before the warm-up, so the allocator's clean-up of the generated records is not timed either.
    generated.reset();
    static_cast<void>(slot->inventory->listSorted("", "", false, {}));
    return *slot;
}

void BM_BuildIndex(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    auto const state = f.store->snapshot();
    for (auto _ : s)
        benchmark::DoNotOptimize(inventory::buildStateIndex(state));
}

void BM_ListTopLevel(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s)
        benchmark::DoNotOptimize(f.inventory->listSorted("", "", false, { "name", true, true }));
}

void BM_ListBusiestLevel(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    std::size_t count = 0;
    for (auto _ : s) {
        auto list = f.inventory->listSorted(f.busiestParent, "", false, { "updated", false, true });
        count = list.size();
        benchmark::DoNotOptimize(list);
    }
    s.counters["children"] = static_cast<double>(count);
}

// The busiest level as the answer's text: the records copied and decorated as values, then written out...
void BM_ListBusiestLevelAsValuesThenText(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    std::size_t bytes = 0;
    for (auto _ : s) {
        json::Value answer = json::Value::newObject();
        answer.set(
            "items", json::Value(f.inventory->listSorted(f.busiestParent, "", false, { "updated", false, true })));
        std::string const text = json::toCompact(answer);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    s.counters["answerKiB"] = static_cast<double>(bytes) / 1024.0;
}

// ...and the same bytes written straight from the records.
void BM_ListBusiestLevelWrittenStraight(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    std::size_t bytes = 0;
    for (auto _ : s) {
        std::string const text = f.inventory->listingText(f.busiestParent, "", false, { "updated", false, true });
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    s.counters["answerKiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_DetailOfDeepItem(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s)
        benchmark::DoNotOptimize(f.inventory->detail(f.deepestItem));
}

void BM_DetailOfBusiestContainer(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s)
        benchmark::DoNotOptimize(f.inventory->detail(f.busiestParent));
}

void BM_QuickSearchRare(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    std::size_t count = 0;
    for (auto _ : s) {
        auto list = f.inventory->listSorted("", "№123", false, {});
        count = list.size();
        benchmark::DoNotOptimize(list);
    }
    s.counters["hits"] = static_cast<double>(count);
}

void BM_QuickSearchCommon(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    // Written straight, as the route answers it.
    std::size_t bytes = 0;
    for (auto _ : s) {
        auto text = f.inventory->listingText("", "шуруп", false, {});
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    s.counters["answerKiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_AdvancedSearch(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    // The request of bench_inventory_http's advanced search, answered as the route does (written straight).
    auto const request = json::parse(R"({"query": "кабель", "inName": true, "inNote": true, "inTags": true,
        "inPath": true, "photos": "yes", "contents": "no", "sync": "synced", "createdFrom": 1})");
    std::size_t bytes = 0;
    for (auto _ : s) {
        auto text = f.inventory->advancedSearchText(*request);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    s.counters["answerKiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_Tree(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s)
        benchmark::DoNotOptimize(f.inventory->treeText());
}

void BM_CostSummary(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s)
        benchmark::DoNotOptimize(f.inventory->costSummary());
}

// A create followed by the listing the page asks for next, so the index is rebuilt on a new state each time.
void BM_CreateThenListCold(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s) {
        auto input = json::Value::newObject();
        input.set("name", json::Value("Новая вещь"));
        input.set("parentId", json::Value(f.busiestParent));
        auto created = f.inventory->create(input);
        if (!created)
            s.SkipWithError(created.error().text().c_str());
        benchmark::DoNotOptimize(f.inventory->listSorted(f.busiestParent, "", false, {}));
    }
}

// Only the first listing after each create is timed: the patch of the index plus the listing.
void BM_FirstListAfterCreate(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s) {
        s.PauseTiming();
        auto input = json::Value::newObject();
        input.set("name", json::Value("Ещё вещь"));
        input.set("parentId", json::Value(f.deepestItem));
        auto created = f.inventory->create(input);
        s.ResumeTiming();
        if (!created)
            s.SkipWithError(created.error().text().c_str());
        benchmark::DoNotOptimize(f.inventory->listSorted(f.deepestItem, "", false, {}));
    }
}

void BM_Create(benchmark::State& s)
{
    Fixture& f = fixture(static_cast<std::size_t>(s.range(0)));
    for (auto _ : s) {
        auto input = json::Value::newObject();
        input.set("name", json::Value("Ещё одна вещь"));
        benchmark::DoNotOptimize(f.inventory->create(input));
    }
}

constexpr auto Ms = benchmark::kMillisecond;
BENCHMARK(BM_BuildIndex)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_ListTopLevel)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_ListBusiestLevel)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_ListBusiestLevelAsValuesThenText)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_ListBusiestLevelWrittenStraight)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_DetailOfDeepItem)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_DetailOfBusiestContainer)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_QuickSearchRare)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_QuickSearchCommon)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_AdvancedSearch)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_Tree)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_CostSummary)->Arg(10000)->Arg(100000)->Unit(Ms);
BENCHMARK(BM_CreateThenListCold)->Arg(10000)->Arg(100000)->Unit(Ms)->Iterations(10);
BENCHMARK(BM_FirstListAfterCreate)->Arg(10000)->Arg(100000)->Unit(Ms)->Iterations(10);
BENCHMARK(BM_Create)->Arg(10000)->Arg(100000)->Unit(Ms)->Iterations(10);

} // namespace
} // namespace trovefold::bench

BENCHMARK_MAIN();
