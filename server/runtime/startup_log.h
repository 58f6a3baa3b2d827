// startup_log.h: the startup log, the only place start and serving failures are reported.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace trovefold::server {

/// Appends "<local time, RFC 3339> <text>\n" to `dataRoot`/logs/startup.log (folder 0755, file 0600 when
/// created). A log that cannot be opened drops the entry silently: there is nobody else to tell.
void logStartup(std::filesystem::path const& dataRoot, std::string_view text);

/// Runs `start` (the whole start and serving of the program) and returns its exit status. An exception that
/// escapes it (a thread that cannot be started, memory that cannot be had) is a start failure like any other: it
/// is appended to the startup log of the folder `logRoot` names at that moment, and the status is 0.
[[nodiscard]] int runLoggingStartFailures(std::filesystem::path const& logRoot, std::function<int()> const& start);

/// `time` in the local zone as "2026-12-15T08:30:00+03:00" ("Z" for a zero offset).
[[nodiscard]] std::string rfc3339Local(std::time_t time);

/// The folder for start failures that happen before a data folder is known: "TrovefoldData" in $TMPDIR
/// (or /tmp when it is empty).
[[nodiscard]] std::filesystem::path fallbackLogRoot();

} // namespace trovefold::server
