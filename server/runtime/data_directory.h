// data_directory.h: choosing and preparing the data folder, including the one-time move of legacy data.
#pragma once

#include <filesystem>

#include "server/core/result.h"

namespace trovefold::server {

/// "TrovefoldData" in the user's documents folder, prepared by prepareUserDataDirectory with the legacy folder
/// "data" beside the executable. Fails with "cannot determine the user's home folder: %w" or as
/// prepareUserDataDirectory.
[[nodiscard]] Result<std::filesystem::path> resolveDefaultDataDirectory();

/// Returns the cleaned `target` as an existing folder. A missing target is created, first as a copy of
/// `legacy` when that is a folder (copied into a temporary sibling, then renamed into place, so a failed copy
/// leaves no target behind; `legacy` itself is never changed). Fails with "the data folder path is taken by a
/// file: %s" when a non-folder stands at the target, "cannot copy the earlier installation's data into the data folder:
/// %w", "cannot create the data folder: %w", or a system error.
[[nodiscard]] Result<std::filesystem::path> prepareUserDataDirectory(
    std::filesystem::path const& target, std::filesystem::path const& legacy);

/// Copies the entries of `source` into the existing folder `destination`, folders recursively and regular files
/// with their permission bits. Fails at the first symbolic link ("symbolic links are not supported in the data
/// folder: %s"), other special file ("unsupported file in the data folder: %s") or system error; what was
/// copied stays (the caller removes the destination).
[[nodiscard]] Result<> copyDirectoryContents(
    std::filesystem::path const& source, std::filesystem::path const& destination);

/// Copies one file to a destination that must not exist yet, with exactly `permissions` (umask aside).
[[nodiscard]] Result<> copyRegularFile(
    std::filesystem::path const& source, std::filesystem::path const& destination, std::filesystem::perms permissions);

/// True when both paths, made absolute and cleaned, are the same text. Linux file systems are
/// case-sensitive, so letter case counts.
[[nodiscard]] bool sameFilesystemPath(std::filesystem::path const& a, std::filesystem::path const& b);

/// Collapses ".", ".." and repeated separators and drops a trailing separator ("" stays "").
[[nodiscard]] std::filesystem::path cleanPath(std::filesystem::path const& path);

} // namespace trovefold::server
