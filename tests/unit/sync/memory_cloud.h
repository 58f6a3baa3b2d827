// memory_cloud.h: a cloud folder in memory for engine tests, shared by several devices, with hooks to inject
// faults and to watch what the engine does at each call.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/cloud/cloud_transport.h"
#include "server/cloud/event_log.h"
#include "server/core/ids.h"

namespace trovefold::sync::testing {

/// The shared content of one cloud folder.
struct CloudFolder {
    std::mutex mutex;
    std::map<std::string, std::string> snapshots;  // device id -> document
    std::map<std::string, std::int64_t> versions;  // device id -> how often its document was written (the ETag)
    std::map<std::string, std::string> images;     // hash -> content
    std::map<std::string, std::string> extraFiles; // listed snapshot name -> content (for malformed documents)
};

/// One device's connection to a CloudFolder.
class MemoryCloud final : public cloud::CloudTransport {
public:
    explicit MemoryCloud(std::shared_ptr<CloudFolder> folder, std::optional<int> concurrency = 8)
        : m_folder(std::move(folder))
        , m_concurrency(concurrency)
    {
    }

    /// Called at the start of every operation with its name; may return an error to fail it.
    std::function<Result<>(std::string_view operation)> beforeCall;

    std::atomic<int> uploadCalls { 0 };
    std::atomic<int> downloadImageCalls { 0 };
    std::atomic<int> deleteCalls { 0 };
    std::atomic<bool> cancelled { false };

    Result<> deleteImage(std::string_view hash) override
    {
        TF_TRY(enter("deleteImage"));
        ++deleteCalls;
        std::lock_guard const lock(m_folder->mutex);
        m_folder->images.erase(std::string(hash));
        return {};
    }

    Result<std::string> download(std::string_view url) override
    {
        TF_TRY(enter("download"));
        std::lock_guard const lock(m_folder->mutex);
        std::string const key(url);
        if (key.starts_with("extra:"))
            return m_folder->extraFiles.at(key.substr(6));
        auto const found = m_folder->snapshots.find(key.substr(7)); // "device:"
        if (found == m_folder->snapshots.end())
            return fail("no such file", ErrorKind::NotFound);
        return found->second;
    }

    Result<std::optional<std::string>> downloadImage(std::string_view hash) override
    {
        TF_TRY(enter("downloadImage"));
        ++downloadImageCalls;
        std::lock_guard const lock(m_folder->mutex);
        auto const found = m_folder->images.find(std::string(hash));
        if (found == m_folder->images.end())
            return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }

    Result<> ensureSyncFolders() override { return enter("ensureSyncFolders"); }

    Result<std::set<std::string>> listImageHashes() override
    {
        TF_TRY(enter("listImageHashes"));
        std::lock_guard const lock(m_folder->mutex);
        std::set<std::string> hashes;
        for (auto const& [hash, content] : m_folder->images)
            hashes.insert(hash);
        return hashes;
    }

    Result<std::vector<cloud::RemoteFile>> listSnapshots() override
    {
        TF_TRY(enter("listSnapshots"));
        std::lock_guard const lock(m_folder->mutex);
        std::vector<cloud::RemoteFile> files;
        for (auto const& [device, document] : m_folder->snapshots)
            files.push_back({ device + ".json", "device:" + device, false, std::to_string(m_folder->versions[device]),
                static_cast<std::int64_t>(document.size()) });
        for (auto const& [name, document] : m_folder->extraFiles)
            files.push_back({ name, "extra:" + name, false, {}, 0 });
        return files;
    }

    Result<> test() override { return enter("test"); }

    Result<> uploadImage(std::string_view hash, std::string_view bytes) override
    {
        TF_TRY(enter("uploadImage"));
        ++uploadCalls;
        if (sha256Hex(bytes) != hash)
            return fail("uploaded content does not match its name");
        std::lock_guard const lock(m_folder->mutex);
        m_folder->images[std::string(hash)] = std::string(bytes);
        return {};
    }

    Result<> uploadSnapshot(std::string_view deviceId, std::string_view bytes) override
    {
        TF_TRY(enter("uploadSnapshot"));
        std::lock_guard const lock(m_folder->mutex);
        m_folder->snapshots[std::string(deviceId)] = std::string(bytes);
        ++m_folder->versions[std::string(deviceId)];
        return {};
    }

    void cancelActiveRequests() override { cancelled = true; }
    std::optional<int> photoUploadConcurrency() const override { return m_concurrency; }
    std::optional<int> photoDownloadConcurrency() const override { return m_concurrency; }

private:
    Result<> enter(std::string_view operation)
    {
        if (cancelled)
            return fail("request cancelled", ErrorKind::Cancelled);
        if (beforeCall)
            return beforeCall(operation);
        return {};
    }

    std::shared_ptr<CloudFolder> m_folder;
    std::optional<int> m_concurrency;
};

/// Keeps every event in memory.
class RecordingLog final : public cloud::EventLog {
public:
    struct Event {
        std::string name;
        json::Object fields;
    };

    void log(std::string_view event, json::Object fields) override
    {
        std::lock_guard const lock(m_mutex);
        m_events.push_back({ std::string(event), std::move(fields) });
    }

    [[nodiscard]] std::vector<Event> events() const
    {
        std::lock_guard const lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace trovefold::sync::testing
