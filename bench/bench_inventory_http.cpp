// bench_inventory_http.cpp: the inventory views of a 100,000-item household, measured through the real server.
//
// A generated inventory is written as a data folder, TrovefoldServer is started on it on a free loopback port, and
// every request goes over one keep-alive connection, so the figures include routing, JSON writing and the socket,
// as the page sees them. Times are wall-clock (the work happens in the server process). BM_HttpCreateThenList*
// measure the first read after a change, when the server has to bring its derived indexes up to date.
//
// Floors printed beside the views: the start-up line gives the time from starting the process to the answer of
// the first level read and the server's resident memory against the size of state.json; the big answers carry
// `floorMs`, the time to write the same answer as compact JSON and push its bytes through a loopback socket, and
// `xFloor`, the view's time over it; BM_DurableWriteStateSize writes as many bytes as state.json durably, the
// floor of every change. Every view also reports `serverCpuMs`, the server's CPU time per request (all its threads),
// which moves far less with the load of a shared machine than the wall-clock time does.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "bench/support/inventory_generator.h"
#include "bench/support/process_memory.h"
#include "server/core/files.h"
#include "server/core/json.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "tests/api/raw_http.h"
#include "tests/api/server_process.h"

namespace trovefold::bench {
namespace {

using testing::RawConnection;
using testing::RawResponse;

std::string percentEncode(std::string_view text)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(Hex[byte >> 4]);
            out.push_back(Hex[byte & 15]);
        }
    }
    return out;
}

struct Server {
    ScratchDir dir;
    std::unique_ptr<testing::ServerProcess> process;
    std::uint16_t port = 0;
    std::string token;
    std::unique_ptr<RawConnection> connection;
    std::string bigLevel;   // the container with the most live children
    std::string smallLevel; // a container with a handful of live children
    std::string deepItem;   // the live item with the longest parent chain
    std::size_t bigLevelSize = 0;
    std::size_t smallLevelSize = 0;
    std::size_t stateBytes = 0;

    // One request on the kept-alive connection (reopened if the server closed it); status 0 on failure.
    RawResponse call(std::string_view method, std::string const& target, std::string_view body = {})
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connection || !connection->connected())
                connection = std::make_unique<RawConnection>(port);
            std::string request = std::string(method) + " " + target
                + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Trovefold-Token: " + token + "\r\n";
            if (!body.empty())
                request += "Content-Length: " + std::to_string(body.size()) + "\r\nContent-Type: application/json\r\n";
            request += "\r\n";
            request.append(body);
            if (connection->send(request)) {
                if (auto response = connection->readResponse(std::chrono::seconds(120)))
                    return *std::move(response);
            }
            connection.reset();
        }
        return {};
    }
};

// Live children per parent and the depth of every live item, to choose the measured items.
void chooseItems(data::State const& state, Server& server)
{
    std::map<std::string, std::size_t, std::less<>> children;
    for (auto const& [id, item] : state.items) {
        if (!boolVal(item.get("deleted")) && !boolVal(item.get("purged")))
            ++children[std::string(item.get("parentId").text())];
    }
    for (auto const& [id, count] : children) {
        if (id.empty())
            continue;
        if (count > server.bigLevelSize) {
            server.bigLevelSize = count;
            server.bigLevel = id;
        }
        if (count >= 5 && count <= 12 && server.smallLevel.empty()) {
            server.smallLevel = id;
            server.smallLevelSize = count;
        }
    }
    std::size_t deepest = 0;
    for (auto const& [id, item] : state.items) {
        if (boolVal(item.get("deleted")) || boolVal(item.get("purged")))
            continue;
        std::size_t depth = 0;
        for (std::string_view parent = item.get("parentId").text(); !parent.empty() && depth < 64; ++depth) {
            auto const found = state.items.find(parent);
            if (found == state.items.end())
                break;
            parent = found->second.get("parentId").text();
        }
        if (depth > deepest) {
            deepest = depth;
            server.deepItem = id;
        }
    }
}

// The image files of the photos the measured views show, so they find real files as on a user's disk (writing
// all of them would take minutes and measure the disk, not the views).
void writeShownPhotos(data::State const& state, Server const& server, std::filesystem::path const& root)
{
    std::set<std::string, std::less<>> shown { server.deepItem, server.smallLevel, server.bigLevel };
    for (auto const& [id, item] : state.items) {
        std::string_view const parent = item.get("parentId").text();
        if (parent.empty() || parent == server.bigLevel || parent == server.smallLevel)
            shown.insert(id);
    }
    static_cast<void>(files::createDirectories(root / "images"));
    for (auto const& [id, photo] : state.photos) {
        if (shown.contains(photo.get("itemId").text()))
            static_cast<void>(files::writeFileDurably(root / "images" / (id + ".bin"), "\xFF\xD8\xFF\xE0 bench"));
    }
}

Server* startServer()
{
    static std::unique_ptr<Server> server;
    static bool tried = false;
    if (tried)
        return server.get();
    tried = true;
    auto fresh = std::make_unique<Server>();
    std::size_t itemCount = 100000;
    if (char const* text = std::getenv("TROVEFOLD_BENCH_ITEMS"))
        itemCount = static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
    std::filesystem::path const root = fresh->dir.path() / "data";
    {
        // Scoped: the generated records are freed (and the allocator has tidied up) before anything is timed.
        data::State const state = generateInventory(itemCount, 7);
        chooseItems(state, *fresh);
        std::string const text = data::serializeState(state);
        fresh->stateBytes = text.size();
        if (!files::createDirectories(root) || !files::writeFileDurably(root / "state.json", text))
            return nullptr;
        writeShownPhotos(state, *fresh, root);
    }

    // TROVEFOLD_BENCH_SERVER names another build of the server, to compare two builds side by side in one sitting.
    std::filesystem::path binary = testing::serverBinary();
    if (char const* other = std::getenv("TROVEFOLD_BENCH_SERVER"))
        binary = other;
    fresh->process
        = std::make_unique<testing::ServerProcess>(binary, fresh->dir.path() / "home", fresh->dir.path() / "tmp");
    fresh->port = testing::freePort();
    auto const spawned = std::chrono::steady_clock::now();
    auto token = fresh->process->start(
        { "--port", std::to_string(fresh->port), "--no-browser", "--data-dir", root.string() }, fresh->port);
    // Reading 100,000 items can outlast the start helper's patience on a loaded machine: keep asking a while.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!token && std::chrono::steady_clock::now() < deadline) {
        if (auto reply = testing::httpRequest(fresh->port, "GET", "/api/bootstrap"); reply && reply->status == 200)
            token = stringVal(json::parse(reply->body).value_or(json::Value()).get("token"));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!token || token->empty())
        return nullptr;
    fresh->token = *token;
    // The first read finds the indexes still being built in the background (the server starts that as soon as the
    // workspace is open), or built already when TROVEFOLD_BENCH_FIRST_READ_DELAY_MS lets the server idle first, as
    // while the page loads; the benchmarks measure the steady state and the reads right after a change.
    auto const ready = std::chrono::steady_clock::now();
    if (char const* text = std::getenv("TROVEFOLD_BENCH_FIRST_READ_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoll(text, nullptr, 10)));
    auto const started = std::chrono::steady_clock::now();
    RawResponse const warm = fresh->call("GET", "/api/items");
    auto const firstRead = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    if (warm.status != 200)
        return nullptr;
    auto const sinceReady = std::chrono::duration<double, std::milli>(started - ready);
    std::fprintf(stderr,
        "%zu items; first read %.0f ms after the server answered: %.0f ms; big level %zu children, "
        "small level %zu\n",
        itemCount, sinceReady.count(), firstRead.count(), fresh->bigLevelSize, fresh->smallLevelSize);
    // Start-up as the user meets it: from starting the process to the first level on screen (only meaningful
    // without a first-read delay).
    auto const startup = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned);
    double const rss = rssOfProcessMiB(static_cast<int>(fresh->process->pid()));
    double const stateMiB = static_cast<double>(fresh->stateBytes) / (1024.0 * 1024.0);
    std::fprintf(stderr,
        "start-up (process start to first level read answered): %.0f ms; server RSS after it %.0f MiB "
        "= %.2f x state.json (%.0f MiB)\n",
        startup.count(), rss, rss / stateMiB, stateMiB);
    // One more exchange, so the first timed request pays for nothing left over from the set-up.
    if (fresh->call("GET", "/api/items").status != 200)
        return nullptr;
    server = std::move(fresh);
    return server.get();
}

// Milliseconds to push `bytes` through a loopback TCP connection to a reader that takes them as they come.
double loopbackTransferMs(std::string const& bytes)
{
    auto const listener = testing::listenOnLoopback();
    if (listener.port == 0)
        return -1;
    UniqueFd const sender = testing::connectToLoopback(listener.port);
    if (sender.get() < 0)
        return -1;
    UniqueFd const receiver(::accept(listener.socket.get(), nullptr, nullptr));
    std::thread reader([receiver = receiver.get(), expected = bytes.size()] {
        std::vector<char> buffer(1 << 16);
        std::size_t received = 0;
        while (received < expected) {
            ssize_t const got = ::read(receiver, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            received += static_cast<std::size_t>(got);
        }
    });
    auto const started = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t const wrote = ::write(sender.get(), bytes.data() + sent, bytes.size() - sent);
        if (wrote <= 0)
            break;
        sent += static_cast<std::size_t>(wrote);
    }
    reader.join();
    auto const elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    return elapsed.count();
}

// The floor of a view's answer: writing the same JSON compactly from values already at hand, and sending its
// bytes over loopback; the best of five, as the view's own time is an average over quiet and loaded moments.
double answerFloorMs(std::string const& body)
{
    auto const answer = json::parse(body);
    if (!answer)
        return -1;
    double best = -1;
    for (int round = 0; round < 5; ++round) {
        auto const started = std::chrono::steady_clock::now();
        std::string const written = json::toCompact(*answer);
        double const writeMs
            = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        double const total = writeMs + loopbackTransferMs(written);
        if (best < 0 || total < best)
            best = total;
    }
    return best;
}

// Milliseconds of CPU time the process `pid` has used so far, threads that ended included (Linux /proc, in clock
// ticks); -1 when unreadable. Beside the wall-clock figures it shows what a request costs the server itself, which
// moves far less with the load of a shared machine.
double processCpuMs(int pid)
{
    std::string const text = files::readFile("/proc/" + std::to_string(pid) + "/stat").value_or(std::string());
    // The command name in parentheses may hold blanks; the fields after it are plain numbers.
    std::size_t const close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    double ticks = 0;
    // utime and stime are the 12th and 13th fields after the name.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12)
            ticks += std::strtod(field.c_str(), nullptr);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Runs `target` once per iteration and reports the answer's size and the server's CPU time per request; stops the
// benchmark on a failed request. With `withFloor`, also the answer's floor (answerFloorMs) and the view's time over it.
void measure(benchmark::State& s, std::string_view method, std::string const& target, std::string_view body = {},
    bool withFloor = false)
{
    Server* server = startServer();
    if (server == nullptr) {
        s.SkipWithError("TrovefoldServer did not start");
        return;
    }
    std::string answer;
    double totalMs = 0;
    int const pid = static_cast<int>(server->process->pid());
    double const cpuBefore = processCpuMs(pid);
    for (auto _ : s) {
        auto const started = std::chrono::steady_clock::now();
        RawResponse response = server->call(method, target, body);
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (response.status < 200 || response.status > 299) {
            s.SkipWithError(("status " + std::to_string(response.status) + ": " + response.body).c_str());
            return;
        }
        answer = std::move(response.body);
    }
    s.counters["answerKiB"] = static_cast<double>(answer.size()) / 1024.0;
    if (double const cpuAfter = processCpuMs(pid); cpuBefore >= 0 && cpuAfter >= 0 && s.iterations() > 0)
        s.counters["serverCpuMs"] = (cpuAfter - cpuBefore) / static_cast<double>(s.iterations());
    if (withFloor && s.iterations() > 0) {
        double const floorMs = answerFloorMs(answer);
        s.counters["floorMs"] = floorMs;
        s.counters["xFloor"] = totalMs / static_cast<double>(s.iterations()) / floorMs;
    }
}

Server& server() { return *startServer(); }

void BM_HttpListBigLevel(benchmark::State& s)
{
    if (Server* running = startServer())
        s.counters["children"] = static_cast<double>(running->bigLevelSize);
    measure(s, "GET", "/api/items?parentId=" + (startServer() ? server().bigLevel : std::string()), {}, true);
}

void BM_HttpListSmallLevel(benchmark::State& s)
{
    measure(s, "GET", "/api/items?parentId=" + (startServer() ? server().smallLevel : std::string()));
}

void BM_HttpListTopLevel(benchmark::State& s) { measure(s, "GET", "/api/items"); }

void BM_HttpDetailOfDeepItem(benchmark::State& s)
{
    measure(s, "GET", "/api/items/" + (startServer() ? server().deepItem : std::string()));
}

void BM_HttpQuickSearchRare(benchmark::State& s) { measure(s, "GET", "/api/items?q=" + percentEncode("№123")); }

void BM_HttpQuickSearchCommon(benchmark::State& s)
{
    measure(s, "GET", "/api/items?q=" + percentEncode("шуруп"), {}, true);
}

void BM_HttpAdvancedSearch(benchmark::State& s)
{
    measure(s, "POST", "/api/search/advanced",
        R"({"query": "кабель", "inName": true, "inNote": true, "inTags": true, "inPath": true, "photos": "yes",
            "contents": "no", "sync": "synced", "createdFrom": 1})");
}

void BM_HttpTree(benchmark::State& s) { measure(s, "GET", "/api/tree", {}, true); }

void BM_HttpCostSummary(benchmark::State& s) { measure(s, "GET", "/api/cost-summary"); }

void BM_HttpCreate(benchmark::State& s) { measure(s, "POST", "/api/items", R"({"name": "Новая вещь"})"); }

// The floor of every change at this size: as many bytes as state.json, written durably (tmp, fsync, rename,
// folder fsync) next to the server's data folder.
void BM_DurableWriteStateSize(benchmark::State& s)
{
    Server* running = startServer();
    if (running == nullptr) {
        s.SkipWithError("TrovefoldServer did not start");
        return;
    }
    std::string const bytes(running->stateBytes, 'x');
    auto const path = running->dir.path() / "durable.bin";
    for (auto _ : s) {
        if (!files::writeFileDurably(path, bytes))
            s.SkipWithError("durable write failed");
    }
    s.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// A create and then the request the page sends next; the read is the first one on the new state version.
void createThenRead(benchmark::State& s, std::string const& readTarget)
{
    Server* running = startServer();
    if (running == nullptr) {
        s.SkipWithError("TrovefoldServer did not start");
        return;
    }
    std::string const body = R"({"name": "Ещё одна вещь", "parentId": ")" + running->bigLevel + R"("})";
    double readMillis = 0;
    for (auto _ : s) {
        RawResponse const created = running->call("POST", "/api/items", body);
        auto const started = std::chrono::steady_clock::now();
        RawResponse const read = running->call("GET", readTarget);
        readMillis += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (created.status != 201 || read.status != 200) {
            s.SkipWithError("create or read failed");
            return;
        }
    }
    s.counters["firstReadMs"] = readMillis / static_cast<double>(s.iterations());
}

void BM_HttpCreateThenListBigLevel(benchmark::State& s)
{
    createThenRead(s, "/api/items?parentId=" + (startServer() ? server().bigLevel : std::string()));
}

void BM_HttpCreateThenListSmallLevel(benchmark::State& s)
{
    createThenRead(s, "/api/items?parentId=" + (startServer() ? server().smallLevel : std::string()));
}

void BM_HttpCreateThenQuickSearch(benchmark::State& s) { createThenRead(s, "/api/items?q=" + percentEncode("№123")); }

constexpr auto Ms = benchmark::kMillisecond;
BENCHMARK(BM_HttpListSmallLevel)->Unit(Ms)->UseRealTime();
BENCHMARK(BM_HttpListTopLevel)->Unit(Ms)->UseRealTime();
BENCHMARK(BM_HttpListBigLevel)->Unit(Ms)->UseRealTime();
BENCHMARK(BM_HttpDetailOfDeepItem)->Unit(Ms)->UseRealTime();
BENCHMARK(BM_HttpQuickSearchRare)->Unit(Ms)->UseRealTime();
BENCHMARK(BM_HttpQuickSearchCommon)->Unit(Ms)->UseRealTime();
BENCHMARK(BM_HttpAdvancedSearch)->Unit(Ms)->UseRealTime();
BENCHMARK(BM_HttpTree)->Unit(Ms)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HttpCostSummary)->Unit(Ms)->UseRealTime()->Iterations(10);
BENCHMARK(BM_HttpCreate)->Unit(Ms)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DurableWriteStateSize)->Unit(Ms)->UseRealTime()->Iterations(10);
BENCHMARK(BM_HttpCreateThenListSmallLevel)->Unit(Ms)->UseRealTime()->Iterations(10);
BENCHMARK(BM_HttpCreateThenListBigLevel)->Unit(Ms)->UseRealTime()->Iterations(10);
BENCHMARK(BM_HttpCreateThenQuickSearch)->Unit(Ms)->UseRealTime()->Iterations(10);

} // namespace
} // namespace trovefold::bench

BENCHMARK_MAIN();
