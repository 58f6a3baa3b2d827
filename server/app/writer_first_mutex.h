// writer_first_mutex.h: a shared mutex whose waiting writer holds back new readers.
//
// std::shared_mutex on glibc prefers readers: a steady stream of API requests could keep a workspace switch
// waiting for ever. With this lock a switch waits only for the requests already running.
#pragma once

#include <pthread.h>

namespace trovefold::server {

/// Meets the SharedMutex requirements (std::shared_lock and std::unique_lock work with it). Not recursive: a
/// thread that holds it shared must not take it shared again, or it deadlocks behind a waiting writer.
class WriterFirstMutex {
public:
    WriterFirstMutex() noexcept
    {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&m_lock, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    WriterFirstMutex(WriterFirstMutex const&) = delete;
    WriterFirstMutex& operator=(WriterFirstMutex const&) = delete;
    ~WriterFirstMutex() { pthread_rwlock_destroy(&m_lock); }

    void lock() noexcept { pthread_rwlock_wrlock(&m_lock); }
    [[nodiscard]] bool try_lock() noexcept { return pthread_rwlock_trywrlock(&m_lock) == 0; }
    void unlock() noexcept { pthread_rwlock_unlock(&m_lock); }

    void lock_shared() noexcept { pthread_rwlock_rdlock(&m_lock); }
    [[nodiscard]] bool try_lock_shared() noexcept { return pthread_rwlock_tryrdlock(&m_lock) == 0; }
    void unlock_shared() noexcept { pthread_rwlock_unlock(&m_lock); }

private:
    pthread_rwlock_t m_lock;
};

} // namespace trovefold::server
