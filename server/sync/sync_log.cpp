// sync_log.cpp: writing and rotating the sync log.
#include "server/sync/sync_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "server/core/files.h"

namespace trovefold::sync {

SyncLogger::SyncLogger(std::filesystem::path folder) : m_folder(std::move(folder)), m_path(m_folder / "sync.log") { }

std::filesystem::path SyncLogger::previousPath() const { return m_folder / "sync.previous.log"; }

std::string formatLogTime(std::chrono::system_clock::time_point time)
{
    auto const since = time.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    std::time_t const whole = static_cast<std::time_t>(seconds.count());
    std::tm local {};
    if (localtime_r(&whole, &local) == nullptr)
        return {};
    char buffer[64];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out(buffer, length);
    if (nanos > 0) {
        std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
        std::string fraction(buffer);
        while (fraction.back() == '0')
            fraction.pop_back();
        out += fraction;
    }
    long const offset = local.tm_gmtoff;
    if (offset == 0) {
        out += 'Z';
    } else {
        long const minutes = (offset < 0 ? -offset : offset) / 60;
        std::snprintf(buffer, sizeof buffer, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
        out += buffer;
    }
    return out;
}

void SyncLogger::log(std::string_view event, json::Object fields)
{
    std::lock_guard const lock(m_mutex);
    // Every failure below drops the event: diagnostics must never fail a synchronisation.
    static_cast<void>(files::createDirectories(m_folder));

    std::error_code error;
    auto const size = std::filesystem::file_size(m_path, error);
    if (!error && size >= RotateAtBytes) {
        std::filesystem::remove(previousPath(), error);
        std::filesystem::rename(m_path, previousPath(), error);
    }

    json::Object object;
    object.set("time", json::Value(formatLogTime(std::chrono::system_clock::now())));
    object.set("event", json::Value(event));
    for (auto& member : fields)
        object.set(member.key, std::move(member.value));
    std::string line = json::toCompact(json::Value(std::move(object)));
    line.push_back('\n');

    // A log that cannot be written must not stop a sync: the entry is dropped.
    static_cast<void>(files::appendEntry(m_path, line));
}

void logEvent(cloud::EventLog* logger, std::string_view event, json::Object fields)
{
    if (logger != nullptr)
        logger->log(event, std::move(fields));
}

} // namespace trovefold::sync
