// bench_merge.cpp: merging the snapshots of two devices that share an inventory of 50,000 items.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/json.h"
#include "server/data/records.h"
#include "server/sync/merge.h"
#include "server/sync/snapshot.h"

namespace {

using trovefold::json::Value;
namespace sync = trovefold::sync;

constexpr int ItemCount = 50'000;
constexpr int TagCount = 200;

std::string hashFor(int n)
{
    static char const digits[] = "0123456789abcdef";
    std::string hash(64, '0');
    std::uint64_t state = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(n + 1);
    for (auto& c : hash) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        c = digits[(state >> 59) & 15];
    }
    return hash;
}

/// One device's view. `variant` changes every seventh record to a newer version, as another device's edits would.
sync::Snapshot makeDevice(std::string const& deviceId, int variant)
{
    std::vector<Value> items;
    std::vector<Value> photos;
    std::vector<Value> tags;
    std::vector<Value> links;
    items.reserve(ItemCount);
    photos.reserve(ItemCount);
    links.reserve(ItemCount);
    for (int i = 0; i < ItemCount; ++i) {
        bool const edited = variant != 0 && i % 7 == variant;
        std::int64_t const stamp = 1'765'000'000'000 + i + (edited ? 5'000 : 0);
        std::string const id = "item-" + std::to_string(i);
        Value item = Value::newObject();
        item.set("id", id);
        item.set("name", (edited ? "Коробка с инструментами " : "Коробка ") + std::to_string(i));
        item.set("note", "Полка " + std::to_string(i % 40) + ", верхний ряд");
        item.set("parentId", i < 100 ? Value() : Value("item-" + std::to_string(i / 100)));
        item.set("quantity", Value::integer(1 + i % 5));
        item.set("purchasePriceMinor", Value::integer(100 * (i % 1000)));
        item.set("imageHash", hashFor(i));
        item.set("createdAtMillis", Value::integer(1'700'000'000'000 + i));
        item.set("updatedAtMillis", Value::integer(stamp));
        item.set("revisionCounter", Value::integer(stamp));
        item.set("revisionDeviceId", edited ? deviceId : std::string("desktop-origin"));
        items.push_back(trovefold::data::normalizeItem(item));

        Value photo = Value::newObject();
        photo.set("id", "photo-" + std::to_string(i));
        photo.set("itemId", id);
        photo.set("sortOrder", Value::integer(0));
        photo.set("imageHash", hashFor(i));
        photo.set("createdAtMillis", Value::integer(1'700'000'000'000 + i));
        photo.set("updatedAtMillis", Value::integer(stamp));
        photo.set("revisionCounter", Value::integer(stamp));
        photo.set("revisionDeviceId", edited ? deviceId : std::string("desktop-origin"));
        photos.push_back(trovefold::data::normalizePhoto(photo));

        Value link = Value::newObject();
        link.set("itemId", id);
        link.set("tagId", "tag-" + std::to_string(i % TagCount));
        link.set("deleted", edited);
        link.set("updatedAtMillis", Value::integer(stamp));
        link.set("revisionCounter", Value::integer(stamp));
        link.set("revisionDeviceId", edited ? deviceId : std::string("desktop-origin"));
        links.push_back(link);
    }
    for (int t = 0; t < TagCount; ++t) {
        Value tag = Value::newObject();
        tag.set("id", "tag-" + std::to_string(t));
        tag.set("name", "Метка " + std::to_string(t));
        tag.set("normalizedName", "метка " + std::to_string(t));
        tag.set("colorArgb", Value::integer(0xFF336699));
        tag.set("deleted", false);
        tag.set("updatedAtMillis", Value::integer(1'765'000'000'000));
        tag.set("revisionCounter", Value::integer(1'765'000'000'000));
        tag.set("revisionDeviceId", "desktop-origin");
        tags.push_back(tag);
    }
    return sync::makeSnapshot(deviceId, items, std::move(photos), {}, {}, std::move(tags), std::move(links));
}

/// The remote and local documents, each read back from its encoded text so that no record shares a container
/// with its counterpart (as after a real download).
struct Fixture {
    sync::Snapshot remote;
    sync::Snapshot local;
    std::string remoteText;

    Fixture()
    {
        remoteText = sync::encodeSnapshot(makeDevice("desktop-remote", 3));
        remote = *sync::mapToSnapshot(remoteText);
        local = *sync::mapToSnapshot(sync::encodeSnapshot(makeDevice("desktop-local", 5)));
    }
};

Fixture const& fixture()
{
    static Fixture const instance;
    return instance;
}

std::vector<Value> concat(std::vector<Value> const& first, std::vector<Value> const& second)
{
    std::vector<Value> all;
    all.reserve(first.size() + second.size());
    all.insert(all.end(), first.begin(), first.end());
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// The record merge of one synchronisation: items, photos, tags and item-tag links, remote versions first.
void mergeTwoSnapshots(benchmark::State& state)
{
    Fixture const& f = fixture();
    std::int64_t records = 0;
    for (auto _ : state) {
        auto const items = sync::mergeById(concat(f.remote.items, f.local.items), "id", sync::compareItems);
        auto const photos = sync::mergeById(concat(f.remote.photos, f.local.photos), "id", sync::comparePhotos);
        auto const tags = sync::mergeById(concat(f.remote.tags, f.local.tags), "id", sync::compareRevisionRecord);
        auto const links = sync::mergeByKey(
            concat(f.remote.itemTags, f.local.itemTags), sync::itemTagKey, sync::compareRevisionRecord);
        benchmark::DoNotOptimize(items.size() + photos.size() + tags.size() + links.size());
        records = static_cast<std::int64_t>(items.size() + photos.size() + tags.size() + links.size());
    }
    state.counters["mergedRecords"] = static_cast<double>(records);
    state.counters["inputRecords"] = static_cast<double>(2 * records);
}
BENCHMARK(mergeTwoSnapshots)->Unit(benchmark::kMillisecond);

// Reading one downloaded 50,000-item document (parse, validation, normalisation).
void readSnapshot(benchmark::State& state)
{
    Fixture const& f = fixture();
    for (auto _ : state) {
        auto snapshot = sync::mapToSnapshot(f.remoteText);
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["documentMiB"] = static_cast<double>(f.remoteText.size()) / (1024.0 * 1024.0);
}
BENCHMARK(readSnapshot)->Unit(benchmark::kMillisecond);

// Encoding one 50,000-item document for upload.
void writeSnapshot(benchmark::State& state)
{
    Fixture const& f = fixture();
    for (auto _ : state) {
        auto text = sync::encodeSnapshot(f.local);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(writeSnapshot)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
