// bench_json.cpp: reading and writing state.json-sized JSON beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench/support/inventory_generator.h"
#include "server/core/json.h"
#include "server/data/store.h"

#include <rapidjson/document.h>

namespace {

using namespace trovefold;

struct Corpus {
    data::State state;
    std::string text;     // state.json as the store writes it
    json::Value document; // the same, parsed
};

// Builds the corpus for a size on first request and hands back the same object afterwards, so
// benchmarks of one size work on identical bytes. The static map keeps each Corpus alive at a
// fixed address, so the returned reference stays valid for the rest of the run.
Corpus const& corpus(std::size_t items)
{
    static std::map<std::size_t, std::unique_ptr<Corpus>> cache;
    auto& slot = cache[items];
    if (!slot) {
        slot = std::make_unique<Corpus>();
        slot->state = bench::generateInventory(items);
        slot->text = data::serializeState(slot->state);
        auto parsed = json::parse(slot->text);
        if (!parsed)
            std::abort(); // the generator wrote something the reader refuses: no figure would mean anything
        // Parsed once here so that BM_JsonWriteCompact times the writing alone.
        slot->document = *parsed;
    }
    return *slot;
}

void reportBytes(benchmark::State& state, std::size_t bytes)
{
    // The library divides this total by the elapsed time to get a rate, while the counter
    // describes a single document. Ten iterations over 2,000,000 bytes give a total of 20,000,000
    // and an MB of 2.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_JsonParse(benchmark::State& state)
{
    // Fetched before the timed loop, so generating and serialising the inventory does not count as
    // parsing time.
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = json::parse(c.text);
        // Counts the result as used, so the optimiser cannot drop the parse. The value dies at the
        // end of each pass, so freeing it is timed too.
        benchmark::DoNotOptimize(value);
    }
    reportBytes(state, c.text.size());
}

// The floor the reader is measured against: RapidJSON's own document parse of the same bytes, numbers kept as
// text as ours are.
void BM_RapidJsonDocumentParse(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseNumbersAsStringsFlag>(c.text.data(), c.text.size());
        if (document.HasParseError())
            state.SkipWithError("RapidJSON refused the text");
        benchmark::DoNotOptimize(document);
    }
    reportBytes(state, c.text.size());
}

// What open() does with the text: parse and normalise every record.
void BM_StateParse(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto parsed = data::parseState(c.text);
        benchmark::DoNotOptimize(parsed);
    }
    reportBytes(state, c.text.size());
}

void BM_JsonWritePretty(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        // Starts from the typed State, so the figure covers everything between the records and the
        // finished text.
        std::string text = data::serializeState(c.state);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    reportBytes(state, size);
}

void BM_JsonWriteCompact(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        // Starts from the parsed document instead of the State, and throughput is counted against
        // the compact text's own length.
        std::string text = json::toCompact(c.document);
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    reportBytes(state, size);
}

void BM_Memcpy(benchmark::State& state)
{
    auto const& c = corpus(static_cast<std::size_t>(state.range(0)));
    // Allocated before timing starts, so the loop measures only the copy.
    std::string target(c.text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(target.data(), c.text.data(), c.text.size());
        benchmark::ClobberMemory();
    }
    reportBytes(state, c.text.size());
}

// Arg is the item count handed to corpus(); using the same two sizes throughout lets the
// benchmarks share two corpora.
BENCHMARK(BM_JsonParse)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonDocumentParse)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateParse)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWritePretty)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWriteCompact)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
