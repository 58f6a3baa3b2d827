// startup_log.cpp: appending one line per failure to logs/startup.log.
#include "server/runtime/startup_log.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "server/core/files.h"

namespace trovefold::server {

std::string rfc3339Local(std::time_t time)
{
    std::tm local {};
    if (::localtime_r(&time, &local) == nullptr)
        return "0000-00-00T00:00:00Z";
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = stamp;
    long offset = local.tm_gmtoff;
    if (offset == 0)
        return out + "Z";
    out.push_back(offset < 0 ? '-' : '+');
    offset = offset < 0 ? -offset : offset;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%02ld:%02ld", offset / 3600, (offset / 60) % 60);
    return out + zone;
}

std::filesystem::path fallbackLogRoot()
{
    char const* tmp = std::getenv("TMPDIR");
    std::filesystem::path const base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    return base / "TrovefoldData";
}

void logStartup(std::filesystem::path const& dataRoot, std::string_view text)
{
    auto const logs = dataRoot / "logs";
    static_cast<void>(files::createDirectories(logs, 0755)); // a failure shows up as the append failing below
    std::string line = rfc3339Local(std::time(nullptr));
    line.push_back(' ');
    // One entry is one line, whatever the error text holds.
    for (char const c : text)
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    // There is nowhere left to report to: a line that cannot be written is dropped.
    static_cast<void>(files::appendEntry(logs / "startup.log", line));
}

int runLoggingStartFailures(std::filesystem::path const& logRoot, std::function<int()> const& start)
{
    std::string failure;
    try {
        return start();
    } catch (std::exception const& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown start failure";
    }
    try {
        logStartup(logRoot, failure);
        // Out of memory even for the log line: there is nobody else to tell.
        // NOLINTNEXTLINE(bugprone-empty-catch)
    } catch (...) {
    }
    return 0;
}

} // namespace trovefold::server
