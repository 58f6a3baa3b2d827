// storage.h: how much disk space the active workspace uses, and emptying its temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::data {
class Store;
}

namespace trovefold::server {

/// Total size of the regular files below `folder`, walking into subfolders but not following symbolic links.
/// A missing folder measures 0 and entries that vanish during the walk are skipped; any other error is returned.
[[nodiscard]] Result<std::uint64_t> directoryBytes(std::filesystem::path const& folder);

/// The size of `path` when it is a regular file (symbolic links followed); 0 when it does not exist or is not a
/// regular file. Any other error is returned.
[[nodiscard]] Result<std::uint64_t> fileBytes(std::filesystem::path const& path);

/// The storage object of a workspace: "photosBytes", "databaseBytes", "cacheBytes", "trashPhotoBytes",
/// "totalBytes", "objectCount", "photoCount", "trashCount". Fails with the first file-system error.
[[nodiscard]] Result<json::Value> calculateStorageSnapshot(data::Store const& store);

/// Removes the workspace's "cache" folder with everything in it and creates it again, empty (0755). Fails with
/// the first file-system error.
[[nodiscard]] Result<> clearTemporaryStorage(data::Store const& store);

} // namespace trovefold::server
