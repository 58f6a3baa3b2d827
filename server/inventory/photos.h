// photos.h: attaching photos to items, deleting them, and keeping the item's primary image hash in step.
//
// An upload is all or nothing: every payload is decoded and prepared before anything is written, the image files
// are written before the one transaction that records them, and they are removed again when anything fails.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/data/store.h"
#include "server/inventory/inventory.h"

namespace trovefold::inventory {

inline constexpr std::string_view TooManyPhotosMessage = "К одному объекту можно прикрепить не более 10 фотографий";
inline constexpr std::string_view PhotoNotFoundMessage = "Фотография не найдена";

/// Most live (not deleted) photos one item may carry.
inline constexpr std::size_t MaxLivePhotosPerItem = 10;

/// Decodes, prepares and stores the payloads (data URLs or plain base64) as new photos of a live item; returns
/// the new photo records in payload order. Nothing remains (no file, no record) when any step fails.
[[nodiscard]] Result<std::vector<json::Value>> addPhotos(
    Inventory& inventory, std::string_view itemId, std::vector<std::string> const& payloads);

/// Removes the photo's file and turns its record into a tombstone, re-stamping its item; "Фотография не найдена"
/// for an unknown id. A photo that is already deleted is accepted again (the item is stamped again).
[[nodiscard]] Result<> deletePhoto(Inventory& inventory, std::string_view photoId);

/// The image file of a live photo; PhotoNotFoundMessage for an unknown or deleted photo (gone for the page even
/// while its file has not been removed yet) and for a file that cannot be read.
[[nodiscard]] Result<std::string> readLivePhoto(Inventory const& inventory, std::string_view photoId);

/// Inside a transaction: sets the item's imageHash to that of its first live photo (sortOrder, then id), or
/// null, and stamps the item even when the hash does not change. Does nothing for an unknown item.
void refreshPrimaryLocked(data::State& state, std::string_view itemId, std::string_view deviceId);

/// Removes the image file of every photo (in any state) whose itemId is in `itemIds`.
void removeImagesForIds(
    data::Store const& store, data::RecordMap const& photos, std::set<std::string, std::less<>> const& itemIds);

} // namespace trovefold::inventory
