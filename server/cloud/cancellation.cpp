// cancellation.cpp: the cancellation scope of a transport.
#include "server/cloud/cancellation.h"

namespace trovefold::cloud {

void CancellationScope::cancel()
{
    {
        std::lock_guard const lock(m_mutex);
        m_cancelled.store(true, std::memory_order_release);
    }
    m_wake.notify_all();
}

bool CancellationScope::waitFor(std::chrono::milliseconds duration) const
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, duration, [this] { return isCancelled(); });
}

Error CancellationScope::cancelledError() { return Error("request cancelled", ErrorKind::Cancelled); }

} // namespace trovefold::cloud
