// bench_reports.cpp: the inventory report of 10,000 items with 2,000 photos (and of 1,000 items with photos), and
// the CSV export and import of 100,000 rows, with the two figures the import is judged against: a one-item create
// in a workspace of 100,000 items (the same state.json to write) and the bare parse of the file. Prints figures;
// asserts nothing.
//
// Memory: each step's figure is this process's resident high-water mark during the step, reset just before it
// through /proc/self/clear_refs, so it includes what the process already holds (the workspace, the CSV text);
// rss_before_MiB says how much that was.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/inventory_generator.h"
#include "bench/support/process_memory.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/data/store.h"
#include "server/inventory/image_codecs.h"
#include "server/inventory/inventory.h"
#include "server/reports/csv.h"
#include "server/reports/csv_export.h"
#include "server/reports/csv_import.h"
#include "server/reports/inventory_report.h"

namespace {

namespace data = trovefold::data;
namespace reports = trovefold::reports;
using trovefold::bench::currentRssMiB;
using trovefold::bench::peakRssSinceResetMiB;
using trovefold::bench::resetPeakRss;
using trovefold::json::Value;

constexpr std::size_t ReportItems = 10'000;
constexpr std::size_t ReportPhotos = 2'000;
constexpr std::size_t CsvItems = 100'000;
// Distinct photo files; each is written under many photo ids, as stored photos of 1280 × 960 (the standard
// quality profile's size) at quality 78.
constexpr int DistinctPhotos = 40;

double secondsSince(std::chrono::steady_clock::time_point started)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::vector<std::string> storedPhotos()
{
    std::vector<std::string> photos;
    std::mt19937 random(7);
    for (int n = 0; n < DistinctPhotos; ++n) {
        auto image = trovefold::inventory::RgbaImage::blank(1280, 960);
        int const shift = static_cast<int>(random() % 256);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                std::uint8_t* const p = image.pixel(x, y);
                p[0] = static_cast<std::uint8_t>((x + shift) % 256);
                p[1] = static_cast<std::uint8_t>((y * 3 + shift) % 256);
                p[2] = static_cast<std::uint8_t>(((x ^ y) + random() % 16) % 256);
                p[3] = 255;
            }
        }
        auto jpeg = trovefold::inventory::encodeJPEG(image, 78);
        if (jpeg)
            photos.push_back(std::move(*jpeg));
    }
    return photos;
}

/// A workspace of `items` generated items whose first `photos` live photos have real JPEG files.
struct Workspace {
    trovefold::bench::ScratchDir dir;
    std::unique_ptr<data::Store> store;

    Workspace(std::size_t items, std::size_t photos)
    {
        data::State generated = trovefold::bench::generateInventory(items, 11);
        auto opened = data::Store::open(dir.path() / "workspace", {});
        if (!opened)
            return;
        std::vector<std::string> const files = photos > 0 ? storedPhotos() : std::vector<std::string> {};
        data::RecordMap kept;
        for (auto const& [id, photo] : generated.photos) {
            if (kept.size() == photos)
                break;
            auto const item = generated.items.find(trovefold::stringVal(photo.get("itemId")));
            if (item == generated.items.end() || trovefold::boolVal(item->second.get("deleted")))
                continue;
            std::string const& bytes = files[kept.size() % files.size()];
            if (!(*opened)->saveImage(id, bytes))
                return;
            Value record = photo;
            record.set("imageHash", trovefold::sha256Hex(bytes));
            kept.emplace(id, data::normalizePhoto(record));
        }
        generated.photos = std::move(kept);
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

Workspace const& reportWorkspace(std::int64_t items)
{
    // 10,000 items with 2,000 photos, and 1,000 items with a photo on every item the generator gives photos.
    static Workspace const large(ReportItems, ReportPhotos);
    static Workspace const small(1'000, 1'000);
    return items == 1'000 ? small : large;
}

void BM_InventoryReport(benchmark::State& state)
{
    Workspace const& workspace = reportWorkspace(state.range(0));
    if (!workspace.store) {
        state.SkipWithError("the workspace could not be written");
        return;
    }
    auto const request = reports::readReportRequest(Value::newObject(), "ru");
    for (auto _ : state) {
        double const before = currentRssMiB();
        resetPeakRss();
        auto const started = std::chrono::steady_clock::now();
        auto document
            = reports::inventoryReport(*workspace.store, *request, "Основное", std::chrono::system_clock::now());
        double const seconds = secondsSince(started);
        state.SetIterationTime(seconds);
        if (!document) {
            state.SkipWithError(document.error().text().c_str());
            return;
        }
        std::size_t photos = 0;
        for (auto const& [id, photo] : workspace.store->snapshot()->photos)
            photos += trovefold::boolVal(photo.get("deleted")) ? 0 : 1;
        state.counters["seconds"] = seconds;
        state.counters["items"] = static_cast<double>(workspace.store->snapshot()->items.size());
        state.counters["photos"] = static_cast<double>(photos);
        state.counters["pages"] = document->pageCount;
        state.counters["pdf_MB"] = static_cast<double>(document->pdf.size()) / 1e6;
        state.counters["rss_before_MiB"] = before;
        state.counters["step_peak_rss_MiB"] = peakRssSinceResetMiB();
    }
}

Workspace const& csvWorkspace()
{
    static Workspace const workspace(CsvItems, 0);
    return workspace;
}

std::string const& exportedCsv()
{
    static std::string const csv = [] {
        auto const& workspace = csvWorkspace();
        auto text
            = workspace.store ? reports::exportItemsCsv(*workspace.store->snapshot(), "") : trovefold::fail("no store");
        return text ? *text : std::string();
    }();
    return csv;
}

void BM_CsvExport(benchmark::State& state)
{
    auto const& workspace = csvWorkspace();
    if (!workspace.store) {
        state.SkipWithError("the workspace could not be written");
        return;
    }
    for (auto _ : state) {
        auto const snapshot = workspace.store->snapshot();
        double const before = currentRssMiB();
        resetPeakRss();
        auto const started = std::chrono::steady_clock::now();
        auto csv = reports::exportItemsCsv(*snapshot, "");
        double const seconds = secondsSince(started);
        state.SetIterationTime(seconds);
        if (!csv) {
            state.SkipWithError(csv.error().text().c_str());
            return;
        }
        state.counters["seconds"] = seconds;
        state.counters["rows"] = static_cast<double>(snapshot->items.size());
        state.counters["csv_MB"] = static_cast<double>(csv->size()) / 1e6;
        state.counters["rss_before_MiB"] = before;
        state.counters["step_peak_rss_MiB"] = peakRssSinceResetMiB();
    }
}

void BM_CsvParse(benchmark::State& state)
{
    std::string const& csv = exportedCsv();
    for (auto _ : state) {
        auto const started = std::chrono::steady_clock::now();
        auto const table = reports::readCsv(csv, reports::MaxImportRows + 1);
        double const seconds = secondsSince(started);
        state.SetIterationTime(seconds);
        state.counters["seconds"] = seconds;
        state.counters["records"] = static_cast<double>(table.records.size());
    }
}

// Imports `csv` into a fresh workspace on every iteration, timing the import alone.
void importIntoFreshStores(benchmark::State& state, std::string const& csv, reports::ImportMode mode)
{
    for (auto _ : state) {
        trovefold::bench::ScratchDir dir;
        auto store = data::Store::open(dir.path() / "fresh", {});
        if (!store) {
            state.SkipWithError("cannot open a fresh store");
            return;
        }
        double const before = currentRssMiB();
        resetPeakRss();
        auto const started = std::chrono::steady_clock::now();
        auto const outcome = reports::importItemsCsv(**store, "desktop-bench", csv, "", mode);
        double const seconds = secondsSince(started);
        state.SetIterationTime(seconds);
        if (!outcome || outcome->errorCount > 0) {
            state.SkipWithError(outcome ? outcome->errors.front().message.c_str() : outcome.error().text().c_str());
            return;
        }
        state.counters["seconds"] = seconds;
        state.counters["rows"] = static_cast<double>(outcome->rows);
        state.counters["created"] = static_cast<double>(outcome->created);
        state.counters["csv_MB"] = static_cast<double>(csv.size()) / 1e6;
        state.counters["rss_before_MiB"] = before;
        state.counters["step_peak_rss_MiB"] = peakRssSinceResetMiB();
    }
}

void BM_CsvImport(benchmark::State& state)
{
    std::string const& csv = exportedCsv();
    if (csv.empty()) {
        state.SkipWithError("nothing was exported");
        return;
    }
    importIntoFreshStores(state, csv, state.range(0) == 0 ? reports::ImportMode::DryRun : reports::ImportMode::Apply);
}

// 100,000 short rows in the columns another inventory program exports (a place, a name, a quantity, a price and
// labels), small enough for the import route's 10 MiB.
std::string const& shortRowsCsv()
{
    static std::string const csv = [] {
        std::string text = "HB.location,HB.name,HB.quantity,HB.purchase_price,HB.labels\n";
        for (std::size_t i = 0; i < CsvItems; ++i) {
            text += "Дом / Комната " + std::to_string(i % 12) + " / Шкаф " + std::to_string(i % 97) + ",Вещь номер "
                + std::to_string(i) + "," + std::to_string(1 + i % 5) + "," + std::to_string(i % 5000) + ".99,"
                + (i % 4 == 0 ? "метка " + std::to_string(i % 30) : std::string()) + "\n";
        }
        return text;
    }();
    return csv;
}

void BM_CsvImportShortRows(benchmark::State& state)
{
    importIntoFreshStores(state, shortRowsCsv(), reports::ImportMode::Apply);
}

// The reference of the import: one item created in a workspace that already holds 100,000 (the editor's path,
// writing a state.json of the size the import writes).
void BM_CreateOneIn100k(benchmark::State& state)
{
    auto const& workspace = csvWorkspace();
    if (!workspace.store) {
        state.SkipWithError("the workspace could not be written");
        return;
    }
    trovefold::inventory::Inventory inventory(*workspace.store, "desktop-bench");
    int n = 0;
    for (auto _ : state) {
        Value input = Value::newObject();
        input.set("name", Value("Новая вещь " + std::to_string(++n)));
        auto const started = std::chrono::steady_clock::now();
        auto const created = inventory.create(input);
        double const seconds = secondsSince(started);
        state.SetIterationTime(seconds);
        if (!created) {
            state.SkipWithError(created.error().text().c_str());
            return;
        }
        state.counters["seconds"] = seconds;
    }
}

BENCHMARK(BM_InventoryReport)->Arg(10'000)->Arg(1'000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvExport)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvParse)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateOneIn100k)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvImport)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvImportShortRows)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
