// files.h: reading files and writing them durably (a crash leaves the old or the new content, never a mix).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "server/core/result.h"

namespace trovefold::files {

/// Reads the whole file. Fails with NotFound when it does not exist, Plain for every other failure.
[[nodiscard]] Result<std::string> readFile(std::filesystem::path const& path);

/// Writes `bytes` to `path` + ".tmp" (created with `mode`, truncated), flushes it to stable storage, renames it
/// over `path` and flushes the folder. If the rename fails, the target is removed and the rename tried once more;
/// when that fails too, the error of the first rename is returned. The ".tmp" file never outlives a failure.
[[nodiscard]] Result<> writeFileDurably(std::filesystem::path const& path, std::string_view bytes, unsigned mode = 0600);
/// The same for a document given as consecutive pieces (written in order, never joined in memory). The pieces
/// must stay unchanged until the call returns.
[[nodiscard]] Result<> writeFileDurably(std::filesystem::path const& path, std::span<std::string_view const> pieces,
    unsigned mode = 0600);

/// Flushes a folder's entries (a rename inside it) to stable storage.
[[nodiscard]] Result<> syncDirectory(std::filesystem::path const& directory);

/// Creates `directory` and its missing ancestors with mode 0755 (or `mode`).
[[nodiscard]] Result<> createDirectories(std::filesystem::path const& directory, unsigned mode = 0755);

} // namespace trovefold::files
