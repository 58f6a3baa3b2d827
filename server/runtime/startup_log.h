// startup_log.h: the startup log, the only place start and serving failures are reported.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace trovefold::server {

/// Appends "<local time, RFC 3339> <text>\n" to `dataRoot`/logs/startup.log (folder 0755, file 0600 when
/// created). A log that cannot be opened drops the entry silently: there is nobody else to tell.
void logStartup(std::filesystem::path const& dataRoot, std::string_view text);

/// `time` in the local zone as "2026-12-15T08:30:00+03:00" ("Z" for a zero offset).
[[nodiscard]] std::string rfc3339Local(std::time_t time);

/// The folder for start failures that happen before a data folder is known: "TrovefoldData" in $TMPDIR
/// (or /tmp when it is empty).
[[nodiscard]] std::filesystem::path fallbackLogRoot();

} // namespace trovefold::server
