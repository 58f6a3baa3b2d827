// sync_log.h: the per-workspace JSON-lines log of synchronisation events, rotated at 5 MiB.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "server/cloud/event_log.h"
#include "server/cloud/url.h"
#include "server/core/json.h"

namespace trovefold::sync {

// The URL reducers live with the cloud transports that need them; the log's callers find them here too.
using cloud::safeRequestError;
using cloud::safeRequestTarget;

/// Writes one JSON object per line to "sync.log" (mode 0600, folder created 0755). Once the file has reached
/// 5 MiB, the next event first moves it to "sync.previous.log" (replacing an older one), so at most two files
/// exist. Logging never fails the caller: every failure drops the event silently. Safe for any number of threads.
class SyncLogger final : public cloud::EventLog {
public:
    /// A logger writing "sync.log" and "sync.previous.log" in `folder`.
    explicit SyncLogger(std::filesystem::path folder);

    /// Appends {"time": <local RFC 3339 with nanoseconds>, "event": event, ...fields} as one line; a field named
    /// "time" or "event" replaces those keys.
    void log(std::string_view event, json::Object fields) override;

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return m_path; }
    [[nodiscard]] std::filesystem::path previousPath() const;

    /// Size at which the log is rotated before the next write.
    static constexpr std::uintmax_t RotateAtBytes = 5 * 1024 * 1024;

private:
    std::mutex m_mutex;
    std::filesystem::path m_folder;
    std::filesystem::path m_path;
};

/// Logs through `logger` when there is one; a missing logger is valid and logs nothing.
void logEvent(cloud::EventLog* logger, std::string_view event, json::Object fields = {});

/// The time as the log writes it: local time, RFC 3339, fraction of up to nine digits without trailing zeros,
/// zone offset or "Z".
[[nodiscard]] std::string formatLogTime(std::chrono::system_clock::time_point time);

} // namespace trovefold::sync
