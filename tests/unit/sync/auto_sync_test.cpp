// auto_sync_test.cpp: the automatic synchronisation timer with a short delay and a recording run function.
#include "server/sync/auto_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace trovefold::sync {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// Records every run; a run can be held open until released, and can answer with queued results.
class RecordingRun {
public:
    Result<> operator()(std::uint64_t engineEpoch)
    {
        std::unique_lock lock(m_mutex);
        m_starts.push_back(Clock::now());
        m_epochs.push_back(engineEpoch);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        m_ends.push_back(Clock::now());
        if (m_results.empty())
            return {};
        auto result = m_results.front();
        m_results.pop_front();
        return result;
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    void answerNext(Result<> result)
    {
        std::lock_guard lock(m_mutex);
        m_results.push_back(std::move(result));
    }
    /// Waits until at least `count` runs have started; false after `timeout`.
    bool waitForRuns(std::size_t count, std::chrono::milliseconds timeout = 3s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_starts.size() >= count; });
    }
    std::size_t runs()
    {
        std::lock_guard lock(m_mutex);
        return m_starts.size();
    }
    Clock::time_point start(std::size_t index)
    {
        std::lock_guard lock(m_mutex);
        return m_starts.at(index);
    }
    Clock::time_point end(std::size_t index)
    {
        std::lock_guard lock(m_mutex);
        return m_ends.at(index);
    }
    std::vector<std::uint64_t> epochs()
    {
        std::lock_guard lock(m_mutex);
        return m_epochs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    std::deque<Result<>> m_results;
    std::vector<Clock::time_point> m_starts;
    std::vector<Clock::time_point> m_ends;
    std::vector<std::uint64_t> m_epochs;
};

class AutoSyncTest : public ::testing::Test {
protected:
    static constexpr auto Delay = 150ms;

    void SetUp() override
    {
        m_scheduler = std::make_unique<AutoSyncScheduler>(
            [this](std::uint64_t epoch) { return m_run(epoch); }, std::chrono::milliseconds(Delay));
    }
    void TearDown() override
    {
        // A held run must be let go before the scheduler joins its thread.
        m_run.release();
        m_scheduler.reset();
    }
    /// A quiet period long enough for any wrongly scheduled run to have started.
    void expectNoFurtherRun(std::size_t runs)
    {
        EXPECT_FALSE(m_run.waitForRuns(runs + 1, Delay * 3)) << "an extra run started";
    }

    RecordingRun m_run;
    std::unique_ptr<AutoSyncScheduler> m_scheduler;
};

TEST_F(AutoSyncTest, BurstOfChangesGivesOneRunOneDelayAfterTheLast)
{
    m_scheduler->schedule();
    std::this_thread::sleep_for(Delay / 3);
    m_scheduler->schedule();
    std::this_thread::sleep_for(Delay / 3);
    auto const last = Clock::now();
    m_scheduler->schedule();

    ASSERT_TRUE(m_run.waitForRuns(1));
    auto const waited = m_run.start(0) - last;
    EXPECT_GE(waited, Delay);
    EXPECT_LT(waited, Delay + 500ms);
    expectNoFurtherRun(1);
    EXPECT_FALSE(m_scheduler->isScheduled());
}

TEST_F(AutoSyncTest, ChangesDuringARunGiveExactlyOneMoreRunAfterIt)
{
    m_run.hold();
    m_scheduler->schedule();
    ASSERT_TRUE(m_run.waitForRuns(1));
    EXPECT_TRUE(m_scheduler->isRunning());
    for (int change = 0; change < 5; ++change)
        m_scheduler->schedule();
    EXPECT_FALSE(m_scheduler->isScheduled()) << "a change during a run must not start a parallel timer";
    m_run.release();

    ASSERT_TRUE(m_run.waitForRuns(2));
    EXPECT_GE(m_run.start(1) - m_run.end(0), Delay);
    expectNoFurtherRun(2);
}

TEST_F(AutoSyncTest, RunRefusedAsAlreadyRunningIsTriedAgainOnce)
{
    m_run.answerNext(fail("Синхронизация уже выполняется", ErrorKind::AlreadyRunning));
    m_scheduler->schedule();

    ASSERT_TRUE(m_run.waitForRuns(2));
    EXPECT_GE(m_run.start(1) - m_run.end(0), Delay);
    expectNoFurtherRun(2);
}

TEST_F(AutoSyncTest, OtherFailuresAreNotRetried)
{
    m_run.answerNext(fail("Неверный логин или пароль WebDAV"));
    m_run.answerNext(fail(Error::wrap("upload: %w", Error("gone", ErrorKind::Transport))));
    m_scheduler->schedule();
    ASSERT_TRUE(m_run.waitForRuns(1));
    expectNoFurtherRun(1);
    m_scheduler->schedule();
    ASSERT_TRUE(m_run.waitForRuns(2));
    expectNoFurtherRun(2);
}

TEST_F(AutoSyncTest, CancellingDropsTheScheduledRunAndThePendingFollowUp)
{
    m_scheduler->schedule();
    EXPECT_TRUE(m_scheduler->isScheduled());
    m_scheduler->cancelPending();
    EXPECT_FALSE(m_scheduler->isScheduled());
    expectNoFurtherRun(0);

    // During a run: the run itself goes on, its follow-up is dropped.
    m_run.hold();
    m_scheduler->schedule();
    ASSERT_TRUE(m_run.waitForRuns(1));
    m_scheduler->schedule();
    m_scheduler->cancelPending();
    m_run.release();
    expectNoFurtherRun(1);
}

TEST_F(AutoSyncTest, TimerOfAnOlderGenerationDoesNothing)
{
    m_scheduler->schedule();
    m_scheduler->cancelPending();
    // A timer that had already fired when the cancellation came carries a generation that is no longer current.
    m_scheduler->runAutoSync(m_scheduler->currentEngine(), 1);
    EXPECT_EQ(m_run.runs(), 0U);
}

TEST_F(AutoSyncTest, ReplacedEngineNeverRunsAgain)
{
    auto const oldEngine = m_scheduler->currentEngine();
    m_scheduler->schedule();
    m_scheduler->replaceEngine();
    expectNoFurtherRun(0);

    // An old engine's run under way that is refused gets no follow-up; a change for the new engine during it does.
    m_run.hold();
    m_run.answerNext(fail("Синхронизация уже выполняется", ErrorKind::AlreadyRunning));
    m_scheduler->schedule();
    ASSERT_TRUE(m_run.waitForRuns(1));
    m_scheduler->replaceEngine();
    m_run.release();
    expectNoFurtherRun(1);

    m_run.hold();
    m_scheduler->schedule();
    ASSERT_TRUE(m_run.waitForRuns(2));
    m_scheduler->replaceEngine();
    m_scheduler->schedule();
    m_run.release();
    ASSERT_TRUE(m_run.waitForRuns(3));
    auto const epochs = m_run.epochs();
    EXPECT_NE(epochs.at(0), oldEngine);
    EXPECT_EQ(epochs.at(2), m_scheduler->currentEngine());
    EXPECT_NE(epochs.at(1), epochs.at(2));
}

TEST(AutoSyncDelayTest, ZeroOrNegativeDelayMeansTheDefault)
{
    std::mutex mutex;
    std::condition_variable ran;
    std::optional<Clock::time_point> started;
    AutoSyncScheduler scheduler(
        [&](std::uint64_t) -> Result<> {
            std::lock_guard lock(mutex);
            started = Clock::now();
            ran.notify_all();
            return {};
        },
        std::chrono::milliseconds(0));
    auto const scheduledAt = Clock::now();
    scheduler.schedule();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ran.wait_for(lock, 3s, [&] { return started.has_value(); }));
    EXPECT_GE(*started - scheduledAt, AutoSyncScheduler::DefaultDelay);
}

} // namespace
} // namespace trovefold::sync
