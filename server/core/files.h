// files.h: reading files and writing them durably (a crash leaves the old or the new content, never a mix).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/core/result.h"

namespace trovefold::files {

/// Reads the whole file. Fails with NotFound when it does not exist, Plain for every other failure.
[[nodiscard]] Result<std::string> readFile(std::filesystem::path const& path);

/// Writes `bytes` to `path` + ".tmp" (created with `mode`, truncated), flushes it to stable storage, renames it
/// over `path` and flushes the folder. If the rename fails because an empty folder stands in the way, the folder
/// is removed and the rename tried once more; a file at `path` is never removed, so a failure leaves the last good
/// copy in place and returns the error of the first rename. The ".tmp" file never outlives a failure. Once the
/// rename has succeeded the write has succeeded: a failing folder flush is reported on standard error only.
[[nodiscard]] Result<> writeFileDurably(std::filesystem::path const& path, std::string_view bytes, unsigned mode = 0600);

/// Flushes a folder's entries (a rename inside it) to stable storage.
[[nodiscard]] Result<> syncDirectory(std::filesystem::path const& directory);

/// The steps of writeFileDurably that touch the folder, replaceable so that tests can make them fail.
struct DurableWriteSteps {
    int (*rename)(char const* from, char const* to) = ::rename; ///< 0 or -1 with errno, as rename(2)
    Result<> (*syncDirectory)(std::filesystem::path const& directory) = files::syncDirectory;
};
/// writeFileDurably with its folder steps replaced.
[[nodiscard]] Result<> writeFileDurablyWith(std::filesystem::path const& path, std::string_view bytes, unsigned mode,
    DurableWriteSteps const& steps);

/// Creates `directory` and its missing ancestors with mode 0755 (or `mode`).
[[nodiscard]] Result<> createDirectories(std::filesystem::path const& directory, unsigned mode = 0755);

} // namespace trovefold::files
