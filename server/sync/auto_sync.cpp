// auto_sync.cpp: the automatic synchronisation timer and its follow-up rules.
#include "server/sync/auto_sync.h"

#include <utility>

namespace trovefold::sync {

AutoSyncScheduler::AutoSyncScheduler(RunFunction run, std::chrono::milliseconds delay)
    : m_run(std::move(run))
    , m_delay(delay > std::chrono::milliseconds::zero() ? delay : DefaultDelay)
    , m_thread([this](std::stop_token const& stop) { timerLoop(stop); })
{
}

AutoSyncScheduler::~AutoSyncScheduler() { stop(); }

void AutoSyncScheduler::startTimerLocked(std::uint64_t engineEpoch)
{
    m_timerGeneration = m_generation;
    m_timerEngine = engineEpoch;
    m_deadline = std::chrono::steady_clock::now() + m_delay;
    m_wake.notify_all();
}

void AutoSyncScheduler::schedule()
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return;
    if (m_running) {
        m_pending = true;
        return;
    }
    // A newer generation makes a timer that already fired but has not yet taken the lock do nothing.
    ++m_generation;
    startTimerLocked(m_engineEpoch);
}

void AutoSyncScheduler::cancelPending()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_deadline.reset();
    m_pending = false;
    m_wake.notify_all();
}

void AutoSyncScheduler::replaceEngine()
{
    std::lock_guard lock(m_mutex);
    ++m_engineEpoch;
    ++m_generation;
    m_deadline.reset();
    m_pending = false;
    m_wake.notify_all();
}

void AutoSyncScheduler::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        ++m_generation;
        m_deadline.reset();
        m_pending = false;
    }
    m_thread.request_stop();
}

std::uint64_t AutoSyncScheduler::currentEngine() const
{
    std::lock_guard lock(m_mutex);
    return m_engineEpoch;
}

bool AutoSyncScheduler::isCurrentEngine(std::uint64_t engineEpoch) const
{
    std::lock_guard lock(m_mutex);
    return engineEpoch == m_engineEpoch;
}

bool AutoSyncScheduler::isScheduled() const
{
    std::lock_guard lock(m_mutex);
    return m_deadline.has_value();
}

bool AutoSyncScheduler::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

void AutoSyncScheduler::runAutoSync(std::uint64_t engineEpoch, std::uint64_t generation)
{
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || m_stopped)
            return;
        if (m_timerGeneration == generation)
            m_deadline.reset();
        if (m_running) {
            m_pending = true;
            return;
        }
        m_running = true;
    }

    Result<> outcome;
    // The body of a thread must let nothing escape; a throwing run function counts as a failed run.
    try {
        outcome = m_run(engineEpoch);
    } catch (...) {
        outcome = fail("automatic synchronisation failed");
    }

    std::lock_guard lock(m_mutex);
    m_running = false;
    bool const refused = !outcome && outcome.error().isOrWraps(ErrorKind::AlreadyRunning);
    bool const pending = std::exchange(m_pending, false);
    if (m_stopped)
        return;
    if (pending) {
        // A change that came in during the run belongs to the current engine, even when the workspace was
        // switched meanwhile (replaceEngine() dropped every change of the old one).
        ++m_generation;
        startTimerLocked(m_engineEpoch);
    } else if (refused && engineEpoch == m_engineEpoch) {
        ++m_generation;
        startTimerLocked(engineEpoch);
    }
}

void AutoSyncScheduler::timerLoop(std::stop_token const& stop)
{
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (!m_deadline) {
            m_wake.wait(lock, stop, [this] { return m_deadline.has_value(); });
            continue;
        }
        auto const deadline = *m_deadline;
        auto const generation = m_timerGeneration;
        bool const replaced = m_wake.wait_until(
            lock, stop, deadline, [&] { return m_deadline != deadline || m_timerGeneration != generation; });
        if (stop.stop_requested())
            break;
        if (replaced)
            continue;
        auto const engineEpoch = m_timerEngine;
        lock.unlock();
        runAutoSync(engineEpoch, generation);
        lock.lock();
    }
}

} // namespace trovefold::sync
