// photo_transfer.cpp: worker pools for photo uploads and downloads, and the active-photo count.
#include "server/sync/photo_transfer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/store.h"

namespace trovefold::sync {

namespace {

/// Runs `work(index)` for every index below `count` on `workers` threads, taking indexes in list order, and hands
/// each result to `consume` on the calling thread as soon as it arrives. The result queue is unbounded, so a
/// worker never waits for the caller; every worker has ended when this returns.
template <typename R, typename Work, typename Consume>
void runPool(std::size_t count, int workers, Work const& work, Consume const& consume)
{
    std::atomic<std::size_t> next { 0 };
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<R> results;
    std::size_t delivered = 0;
    // An exception (no memory) must not escape a worker, which would end the process: the first one stops the
    // pool and is thrown on the caller's thread once the workers have joined.
    std::exception_ptr failed;
    {
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<std::size_t>(workers));
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                try {
                    for (std::size_t index = next++; index < count; index = next++) {
                        R result = work(index);
                        std::lock_guard const lock(mutex);
                        results.push_back(std::move(result));
                        arrived.notify_one();
                    }
                } catch (...) {
                    next = count;
                    std::lock_guard const lock(mutex);
                    if (!failed)
                        failed = std::current_exception();
                    arrived.notify_one();
                }
            });
        }
        while (delivered < count) {
            std::unique_lock lock(mutex);
            arrived.wait(lock, [&] { return !results.empty() || failed; });
            if (results.empty())
                break;
            R result = std::move(results.front());
            results.pop_front();
            lock.unlock();
            ++delivered;
            consume(std::move(result));
        }
    } // the jthreads join here; each has finished its last job already
    if (failed)
        std::rethrow_exception(failed);
}

bool isCancelled(TransferHooks const& hooks) { return hooks.cancellationRequested && hooks.cancellationRequested(); }

void report(TransferHooks const& hooks, std::string_view stage, int percent, std::int64_t current, std::int64_t total)
{
    if (hooks.progress)
        hooks.progress(stage, percent, current, total);
}

void logEvent(TransferHooks const& hooks, std::string_view event, json::Object fields)
{
    if (hooks.log != nullptr)
        hooks.log->log(event, std::move(fields));
}

} // namespace

Error cancelledError() { return Error(std::string(SyncCancelledMessage), ErrorKind::Cancelled); }

int photoPoolSize(std::optional<int> offered, std::size_t jobs) noexcept
{
    int size = offered.value_or(1);
    size = std::clamp(size, 1, MaxPhotoWorkers);
    if (jobs < static_cast<std::size_t>(size))
        size = static_cast<int>(std::max<std::size_t>(jobs, 1));
    return size;
}

TransferOutcome uploadPhotos(
    cloud::CloudTransport& transport, std::vector<PhotoUploadJob> const& jobs, TransferHooks const& hooks)
{
    std::size_t const n = jobs.size();
    int const workers = photoPoolSize(transport.photoUploadConcurrency(), n);
    json::Object fields;
    fields.set("workers", json::Value::integer(workers));
    fields.set("jobs", json::Value::integer(static_cast<std::int64_t>(n)));
    logEvent(hooks, "photo_upload_pool", std::move(fields));

    TransferOutcome outcome;
    std::optional<Error> firstError;
    std::size_t received = 0;
    runPool<Result<>>(
        n, workers,
        [&](std::size_t index) -> Result<> {
            if (isCancelled(hooks))
                return std::unexpected(cancelledError());
            return transport.uploadImage(jobs[index].hash, jobs[index].payload);
        },
        [&](Result<> result) {
            std::size_t const i = received++;
            auto const total = static_cast<std::int64_t>(n);
            int const percent = i + 1 < n ? 70 + static_cast<int>((i * 15 + 15) / n) : 85;
            report(hooks, "uploading_photos", percent, static_cast<std::int64_t>(i + 1), total);
            if (result)
                ++outcome.count;
            else if (!firstError)
                firstError = std::move(result).error();
        });

    if (isCancelled(hooks))
        outcome.status = std::unexpected(cancelledError());
    else if (firstError)
        outcome.status = std::unexpected(std::move(*firstError));
    return outcome;
}

TransferOutcome downloadPhotos(cloud::CloudTransport& transport, data::Store const& store,
    std::vector<PhotoDownloadJob> const& jobs, std::int64_t present, std::int64_t total, TransferHooks const& hooks)
{
    std::size_t const n = jobs.size();
    int const workers = photoPoolSize(transport.photoDownloadConcurrency(), n);
    json::Object fields;
    fields.set("workers", json::Value::integer(workers));
    fields.set("jobs", json::Value::integer(static_cast<std::int64_t>(n)));
    fields.set("photoRecords", json::Value::integer(total));
    logEvent(hooks, "photo_download_pool", std::move(fields));

    struct Downloaded {
        std::size_t index;
        Result<std::optional<std::string>> content;
    };
    TransferOutcome outcome;
    std::optional<Error> firstError;
    runPool<Downloaded>(
        n, workers,
        [&](std::size_t index) -> Downloaded {
            if (isCancelled(hooks))
                return { index, std::unexpected(cancelledError()) };
            return { index, transport.downloadImage(jobs[index].hash) };
        },
        [&](Downloaded result) {
            PhotoDownloadJob const& job = jobs[result.index];
            if (!result.content) {
                if (!firstError)
                    firstError = std::move(result.content).error();
            } else if (!result.content->has_value()) {
                outcome.missing.push_back(job.hash);
            } else if (sha256Hex(**result.content) != job.hash) {
                // Only content that hashes to its name is saved: a server that mixes up or damages files must not
                // be able to replace a photo with something else.
                json::Object event;
                event.set("hash", job.hash);
                event.set("bytes", json::Value::integer(static_cast<std::int64_t>((*result.content)->size())));
                logEvent(hooks, "photo_hash_mismatch", std::move(event));
                outcome.damaged.push_back(job.hash);
            } else {
                for (auto const& photoId : job.photoIds) {
                    auto saved = store.saveImage(photoId, **result.content);
                    if (saved)
                        ++outcome.count;
                    else if (!firstError)
                        firstError = std::move(saved).error();
                }
            }
            present += static_cast<std::int64_t>(job.photoIds.size());
            int percent = 30;
            if (present > 0 && total > 0)
                percent = present >= total ? 65 : 30 + static_cast<int>(present * 35 / total);
            report(hooks, "downloading_photos", percent, present, total);
        });

    if (isCancelled(hooks))
        outcome.status = std::unexpected(cancelledError());
    else if (firstError)
        outcome.status = std::unexpected(std::move(*firstError));
    return outcome;
}

std::int64_t countActivePhotos(std::vector<json::Value> const& items, std::vector<json::Value> const& photos)
{
    std::set<std::string, std::less<>> activeItems;
    for (auto const& item : items) {
        if (!boolVal(item.get("deleted")) && !boolVal(item.get("purged")))
            activeItems.insert(stringVal(item.get("id")));
    }
    std::int64_t count = 0;
    for (auto const& photo : photos) {
        if (boolVal(photo.get("deleted")) || boolVal(photo.get("purged")) || stringVal(photo.get("imageHash")).empty())
            continue;
        if (activeItems.contains(stringVal(photo.get("itemId"))))
            ++count;
    }
    return count;
}

} // namespace trovefold::sync
