// trash.h: moving local data to the user's trash instead of deleting it.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "server/core/result.h"

namespace trovefold::platform {

/// The one message of every trash failure; the page shows it to the user as it is.
inline constexpr std::string_view TrashFailedMessage = "не удалось переместить локальные данные в Корзину";

/// Moves each file or folder to the user's trash, in order; stops at the first failure and returns
/// TrashFailedMessage (Plain). An empty list succeeds without touching anything.
[[nodiscard]] Result<> recycleLocalDataPaths(std::vector<std::filesystem::path> const& paths);

} // namespace trovefold::platform
