// data_folder_lock.h: one server per data folder, for the life of the process.
#pragma once

#include <filesystem>

#include "server/core/result.h"
#include "server/core/unique_fd.h"

namespace trovefold::server {

/// Name of the lock file inside the data folder.
inline constexpr char const* DataFolderLockName = "server.lock";

/// Creates the data folder when missing and takes an exclusive lock on its lock file; the lock lasts as long as the
/// returned descriptor stays open (the process's life) and ends with it, also when the process is killed. Two
/// servers on one folder would write through each other's files, whatever their ports. Fails (Plain) with an English
/// text naming the folder: another Trovefold holds it, or the lock file cannot be made.
[[nodiscard]] Result<UniqueFd> lockDataFolder(std::filesystem::path const& dataRoot);

} // namespace trovefold::server
