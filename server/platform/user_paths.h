// user_paths.h: where the program and the user's folders are.
#pragma once

#include <filesystem>

#include "server/core/result.h"

namespace trovefold::platform {

/// The folder of the running executable (from /proc/self/exe); "." when it cannot be determined.
[[nodiscard]] std::filesystem::path executableDir();

/// The user's home folder: $HOME, else the password database. Fails (Plain) when neither names one.
[[nodiscard]] Result<std::filesystem::path> homeDirectory();

/// The user's documents folder: the XDG documents folder when one is configured, else `home`/Documents.
[[nodiscard]] std::filesystem::path documentsDirectory(std::filesystem::path const& home);

} // namespace trovefold::platform
