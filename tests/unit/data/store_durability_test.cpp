// store_durability_test.cpp: a writer killed at random moments must leave a state.json that loads and holds
// either the last version it confirmed or the one it was writing.
#include "server/data/store.h"

#include "server/core/values.h"
#include "server/data/records.h"
#include "tests/support/matchers.h"
#include "tests/support/pipe.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace trovefold::data {
namespace {

using trovefold::testing::IsOk;
using trovefold::testing::TempDir;

constexpr int ItemCount = 400;
constexpr int Kills = 30;

std::string itemId(std::int64_t n) { return "item-" + std::to_string(n % ItemCount); }

/// One version of the document: meta.version = n and the item it names carries the text of n.
Result<> writeVersion(State& state, std::int64_t n)
{
    state.meta.set("version", json::Value::integer(n));
    auto& item = state.items[itemId(n)];
    item.set("name", json::Value("version " + std::to_string(n)));
    item.set("revisionCounter", json::Value::integer(Store::nextRevisionLocked(state, 0)));
    return {};
}

/// The child: opens the store and writes versions after `from` until it is killed, reporting each confirmed
/// version on `fd`. Never returns.
[[noreturn]] void runWriter(std::filesystem::path const& root, std::int64_t from, int fd)
{
    auto store = Store::open(root, {});
    if (!store)
        ::_exit(2);
    for (std::int64_t n = from + 1;; ++n) {
        if (!(*store)->update([n](State& state) { return writeVersion(state, n); }))
            ::_exit(3);
        if (::write(fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n))
            ::_exit(4);
    }
}

/// Reads every version number the child reported; blocks for the first one when `waitForOne`.
std::int64_t lastReported(int fd, std::int64_t last, bool waitForOne)
{
    for (;;) {
        pollfd poller { fd, POLLIN, 0 };
        int const ready = ::poll(&poller, 1, waitForOne ? 10'000 : 0);
        if (ready <= 0)
            return last;
        std::int64_t n = 0;
        ssize_t const got = ::read(fd, &n, sizeof n);
        if (got != static_cast<ssize_t>(sizeof n))
            return last; // end of the pipe (the child is gone); a torn number cannot happen below PIPE_BUF
        last = n;
        waitForOne = false;
    }
}

TEST(StoreDurabilityTest, KilledWriterLeavesTheOldOrTheNewVersion)
{
    TempDir dir;
    auto const root = dir.path() / "workspace";
    {
        auto store = Store::open(root, {});
        ASSERT_THAT(store, IsOk());
        // Enough records that a write takes a while, so kills land inside it as well as between writes.
        ASSERT_THAT((*store)->update([](State& state) -> Result<> {
            for (int i = 0; i < ItemCount; ++i) {
                auto record = json::Value::newObject();
                record.set("id", json::Value(itemId(i)));
                record.set("note", json::Value(std::string(1500, 'n')));
                state.items[itemId(i)] = normalizeItem(record);
            }
            return writeVersion(state, 0);
        }),
            IsOk());
    }

    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delayMicros(0, 20'000);
    std::int64_t version = 0;
    int killedMidWrite = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        trovefold::testing::Pipe reports = trovefold::testing::openPipe();
        ASSERT_GE(reports.readEnd.get(), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            reports.readEnd.reset();
            runWriter(root, version, reports.writeEnd.get());
        }
        reports.writeEnd.reset();
        // Wait until the child has written at least once, then kill it at a random moment.
        std::int64_t confirmed = lastReported(reports.readEnd.get(), version, true);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        confirmed = lastReported(reports.readEnd.get(), confirmed, false);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended early: " << status;
        ASSERT_GT(confirmed, version) << "the writer confirmed nothing";

        auto const leftovers = testing::temporariesOf(root / "state.json");
        if (!leftovers.empty())
            ++killedMidWrite; // the kill landed between creating the temporary file and the rename
        for (auto const& leftover : leftovers)
            std::filesystem::remove(leftover);
        auto store = Store::open(root, {});
        ASSERT_THAT(store, IsOk());
        auto const state = (*store)->snapshot();
        std::int64_t const found = int64Val(state->meta.get("version"));
        // The confirmed version or the one in flight, and whole: its item carries the same version.
        EXPECT_TRUE(found == confirmed || found == confirmed + 1) << found << " after " << confirmed;
        EXPECT_EQ(stringVal(state->items.at(itemId(found)).get("name")), "version " + std::to_string(found));
        EXPECT_EQ(state->items.size(), static_cast<std::size_t>(ItemCount));
        version = found;
    }
    // Timing decides how many kills hit a write in progress, so this is shown, not asserted.
    std::printf("kills that interrupted a write: %d of %d\n", killedMidWrite, Kills);
}

} // namespace
} // namespace trovefold::data
