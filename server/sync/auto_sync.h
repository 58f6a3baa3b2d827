// auto_sync.h: automatic synchronisation after changes: a debounce timer, a generation counter and at most one
// follow-up run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "server/core/result.h"

namespace trovefold::sync {

/// Gathers changes into delayed synchronisation runs. A burst of schedule() calls gives one run `delay` after the
/// last; a schedule() during a run gives exactly one more run after it; a run refused as already running (a
/// manual synchronisation holds the engine) is tried again after `delay`. The timer fires on one thread owned by
/// this object, which the destructor stops and joins (waiting for a run under way).
///
/// Engines are named by an epoch: replaceEngine() starts a new one (a workspace switch), after which pending
/// runs of the old engine never start and a run of the old engine under way gets no follow-up.
class AutoSyncScheduler {
public:
    static constexpr std::chrono::milliseconds DefaultDelay { 900 };

    /// One automatic run for the engine of `engineEpoch`. Called on the timer thread without any lock of this
    /// object; the caller decides whether the engine is still current (isCurrentEngine) and whether to run at
    /// all. Its error is only inspected for AlreadyRunning.
    using RunFunction = std::function<Result<>(std::uint64_t engineEpoch)>;

    /// `delay` of zero or less means DefaultDelay.
    explicit AutoSyncScheduler(RunFunction run, std::chrono::milliseconds delay = DefaultDelay);
    AutoSyncScheduler(AutoSyncScheduler const&) = delete;
    AutoSyncScheduler& operator=(AutoSyncScheduler const&) = delete;
    /// Stops the timer thread; a run under way finishes first.
    ~AutoSyncScheduler();

    /// (Re)starts the timer, or marks a follow-up when a run is under way. The caller has already checked that
    /// automatic synchronisation is on and a provider is active.
    void schedule();
    /// Drops a scheduled run and a pending follow-up; a run under way is not stopped.
    void cancelPending();
    /// A new engine takes over (workspace switch): cancels what is pending and retires the old engine's epoch.
    void replaceEngine();
    /// No timer fires after this; the thread ends once a run under way returns. Used before destruction so that
    /// the owner can cancel that run.
    void stop();

    [[nodiscard]] std::uint64_t currentEngine() const;
    [[nodiscard]] bool isCurrentEngine(std::uint64_t engineEpoch) const;
    /// A timer is set.
    [[nodiscard]] bool isScheduled() const;
    /// A run is under way.
    [[nodiscard]] bool isRunning() const;

    /// The timer's action for `generation`; does nothing when that generation is no longer current.
    void runAutoSync(std::uint64_t engineEpoch, std::uint64_t generation);

private:
    void startTimerLocked(std::uint64_t engineEpoch);
    void timerLoop(std::stop_token const& stop);

    RunFunction m_run;
    std::chrono::milliseconds m_delay;

    mutable std::mutex m_mutex; // a leaf lock: never held while running or while the caller reads settings
    std::condition_variable_any m_wake;
    std::optional<std::chrono::steady_clock::time_point> m_deadline; // the pending timer, if any
    std::uint64_t m_timerEngine = 0;     // the engine epoch the pending timer was started for
    std::uint64_t m_timerGeneration = 0; // the generation the pending timer was started with
    std::uint64_t m_generation = 0;      // of the schedule; a timer of an older generation does nothing
    std::uint64_t m_engineEpoch = 0;
    bool m_running = false;
    bool m_pending = false;
    bool m_stopped = false;

    std::jthread m_thread; // last: it starts after every field above exists and stops before they go
};

} // namespace trovefold::sync
