// writer_first_mutex.h: a shared mutex whose waiting writer holds back new readers, except the few short ones
// allowed ahead of it.
//
// std::shared_mutex on glibc prefers readers: a steady stream of API requests could keep a workspace switch
// waiting for ever. With this lock a switch waits only for the requests already running. A switch may wait a long
// time (behind a synchronisation), so the short requests the user needs meanwhile (the status poll and the stop of
// that very synchronisation) may still enter as long as the writer has not got the lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace trovefold::server {

/// Meets the SharedMutex requirements (std::shared_lock and std::unique_lock work with it). Not recursive: a
/// thread that holds it shared must not take it shared again, or it deadlocks behind a waiting writer.
class WriterFirstMutex {
public:
    WriterFirstMutex() = default;
    WriterFirstMutex(WriterFirstMutex const&) = delete;
    WriterFirstMutex& operator=(WriterFirstMutex const&) = delete;

    void lock()
    {
        std::unique_lock guard(m_mutex);
        ++m_writersWaiting;
        m_changed.wait(guard, [this] { return !m_writer && m_readers == 0; });
        --m_writersWaiting;
        m_writer = true;
    }
    [[nodiscard]] bool try_lock()
    {
        std::lock_guard guard(m_mutex);
        if (m_writer || m_readers > 0)
            return false;
        m_writer = true;
        return true;
    }
    void unlock()
    {
        {
            std::lock_guard guard(m_mutex);
            m_writer = false;
        }
        m_changed.notify_all();
    }

    void lock_shared()
    {
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [this] { return !m_writer && m_writersWaiting == 0; });
        ++m_readers;
    }
    [[nodiscard]] bool try_lock_shared()
    {
        std::lock_guard guard(m_mutex);
        if (m_writer || m_writersWaiting > 0)
            return false;
        ++m_readers;
        return true;
    }
    /// Shared, and ahead of a waiting writer: only for short holds, which delay that writer a moment at most.
    void lock_shared_ahead()
    {
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [this] { return !m_writer; });
        ++m_readers;
    }
    [[nodiscard]] bool try_lock_shared_ahead()
    {
        std::lock_guard guard(m_mutex);
        if (m_writer)
            return false;
        ++m_readers;
        return true;
    }
    void unlock_shared()
    {
        bool last = false;
        {
            std::lock_guard guard(m_mutex);
            last = --m_readers == 0;
        }
        if (last)
            m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_readers = 0;
    std::size_t m_writersWaiting = 0;
    bool m_writer = false;
};

/// Holds a WriterFirstMutex shared, ahead of a waiting writer, for one scope.
class SharedAheadLock {
public:
    explicit SharedAheadLock(WriterFirstMutex& mutex) : m_mutex(mutex) { m_mutex.lock_shared_ahead(); }
    SharedAheadLock(SharedAheadLock const&) = delete;
    SharedAheadLock& operator=(SharedAheadLock const&) = delete;
    ~SharedAheadLock() { m_mutex.unlock_shared(); }

private:
    WriterFirstMutex& m_mutex;
};

} // namespace trovefold::server
