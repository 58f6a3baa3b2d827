// writer_first_mutex_test.cpp: a waiting writer holds back new readers but still waits for the running ones.
#include "server/app/writer_first_mutex.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <gtest/gtest.h>

namespace trovefold::server {
namespace {

using namespace std::chrono_literals;

TEST(WriterFirstMutexTest, WaitingWriterHoldsBackNewReaders)
{
    WriterFirstMutex mutex;
    std::shared_lock running(mutex); // a request in progress
    std::atomic<bool> writerHasLock { false };
    std::jthread writer([&] {
        std::unique_lock const exclusive(mutex);
        writerHasLock = true;
    });

    // Until the writer queues, a new reader still gets in; once it waits, readers are refused.
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() < deadline) {
        if (mutex.try_lock_shared()) {
            mutex.unlock_shared();
            std::this_thread::sleep_for(1ms);
        } else {
            refused = true;
        }
    }
    EXPECT_TRUE(refused) << "a new reader got in while a writer was waiting";
    EXPECT_FALSE(writerHasLock) << "the writer did not wait for the running reader";
    // A short reader allowed ahead still enters while the writer only waits.
    ASSERT_TRUE(mutex.try_lock_shared_ahead());
    mutex.unlock_shared();
    EXPECT_FALSE(writerHasLock);

    running.unlock();
    writer.join();
    EXPECT_TRUE(writerHasLock);
    EXPECT_TRUE(mutex.try_lock_shared_ahead()) << "the writer has left";
    mutex.unlock_shared();
    EXPECT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();
}

} // namespace
} // namespace trovefold::server
