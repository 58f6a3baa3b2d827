// cancellation.h: a scope that, once closed, aborts requests in flight, ends waits and refuses new requests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/core/result.h"

namespace trovefold::cloud {

/// Shared by every request of one transport. Closing is final. All members are safe from any thread.
class CancellationScope {
public:
    CancellationScope() = default;
    CancellationScope(CancellationScope const&) = delete;
    CancellationScope& operator=(CancellationScope const&) = delete;

    /// Closes the scope for good and wakes every wait.
    void cancel();
    [[nodiscard]] bool isCancelled() const noexcept { return m_cancelled.load(std::memory_order_acquire); }
    /// Sleeps for `duration`; returns false at once (or as soon as it happens) when the scope is closed.
    [[nodiscard]] bool waitFor(std::chrono::milliseconds duration) const;

    /// The error every request of a closed scope fails with (ErrorKind::Cancelled).
    [[nodiscard]] static Error cancelledError();

private:
    std::atomic<bool> m_cancelled { false };
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
};

} // namespace trovefold::cloud
