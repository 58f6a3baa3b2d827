// zip_of.h: ZIP archives as bytes for the backup tests: made by the backup's own writer, or read back from an export.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace trovefold::backup {
struct ExportedBackup;
}

namespace trovefold::testing {

/// An archive of these entries (name, bytes) in this order, as the export would write them; fails the test on error.
[[nodiscard]] std::string zipOf(std::vector<std::pair<std::string, std::string>> const& entries);
/// The archive an export wrote, read back whole; fails the test on error.
[[nodiscard]] std::string archiveBytes(backup::ExportedBackup const& exported);

} // namespace trovefold::testing
