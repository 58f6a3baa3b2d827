// photos.cpp: adding and deleting photos of items.
#include "server/inventory/photos.h"

#include <cstdint>
#include <utility>

#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/inventory/photo_processing.h"
#include "server/inventory/stamping.h"

namespace trovefold::inventory {

namespace {

struct PreparedPhoto {
    std::string id;
    std::string bytes;
};

bool isLiveItem(data::State const& state, std::string_view itemId)
{
    auto const found = state.items.find(itemId);
    return found != state.items.end() && !boolVal(found->second.get("deleted"))
        && !boolVal(found->second.get("purged"));
}

std::size_t livePhotoCount(data::State const& state, std::string_view itemId)
{
    std::size_t count = 0;
    for (auto const& [id, photo] : state.photos)
        if (stringVal(photo.get("itemId")) == itemId && !boolVal(photo.get("deleted")))
            ++count;
    return count;
}

void removeWritten(data::Store const& store, std::vector<PreparedPhoto> const& photos, std::size_t written)
{
    for (std::size_t i = 0; i < written; ++i)
        store.deleteImage(photos[i].id);
}

PhotoQualityProfile currentProfile(Inventory const& inventory)
{
    auto const& provider = inventory.photoQualityProvider();
    return photoQualityProfile(provider ? photoQualityFromName(provider()) : PhotoQuality::Standard);
}

} // namespace

Result<std::vector<json::Value>> addPhotos(
    Inventory& inventory, std::string_view itemId, std::vector<std::string> const& payloads)
{
    data::Store& store = inventory.store();
    std::size_t existing = 0;
    {
        auto const snapshot = store.snapshot();
        if (!isLiveItem(*snapshot, itemId))
            return fail(ItemNotFoundMessage);
        existing = livePhotoCount(*snapshot, itemId);
    }
    if (payloads.size() + existing > MaxLivePhotosPerItem)
        return fail(TooManyPhotosMessage);

    // Every payload is prepared before the first file is written, so a bad one in the middle leaves nothing.
    PhotoQualityProfile const profile = currentProfile(inventory);
    std::vector<PreparedPhoto> prepared;
    prepared.reserve(payloads.size());
    for (std::string const& payload : payloads) {
        std::string decoded = TF_TRY(decodePhotoUpload(payload));
        std::string bytes = TF_TRY(prepareNewPhoto(decoded, profile));
        prepared.push_back({ newId(), std::move(bytes) });
    }

    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (auto saved = store.saveImage(prepared[i].id, prepared[i].bytes); !saved) {
            removeWritten(store, prepared, i);
            return std::unexpected(std::move(saved.error()));
        }
    }

    std::vector<json::Value> records;
    auto const updated = store.update([&](data::State& state) -> Result<> {
        records.clear();
        std::int64_t const now = nowMillis();
        std::int64_t stamp = 0;
        for (std::size_t i = 0; i < prepared.size(); ++i) {
            stamp = data::Store::nextRevisionLocked(state, stamp);
            json::Value record = json::Value::newObject();
            record.set("id", json::Value(prepared[i].id));
            record.set("itemId", json::Value(itemId));
            record.set("sortOrder", json::Value::integer(static_cast<std::int64_t>(existing + i)));
            record.set("imageHash", json::Value(sha256Hex(prepared[i].bytes)));
            record.set("deleted", false);
            record.set("createdAtMillis", json::Value::integer(now));
            setRevision(record, now, stamp, inventory.deviceId());
            json::Value normalized = data::normalizePhoto(record);
            state.photos[prepared[i].id] = normalized;
            records.push_back(std::move(normalized));
        }
        refreshPrimaryLocked(state, itemId, inventory.deviceId());
        return {};
    });
    if (!updated) {
        // A failed state.json write still publishes the records; the files must stay for them then. Only a
        // refused mutation (nothing published) may take the files away.
        if (!store.snapshot()->photos.contains(prepared.empty() ? std::string_view() : prepared.front().id))
            removeWritten(store, prepared, prepared.size());
        return std::unexpected(updated.error());
    }
    return records;
}

Result<std::string> readLivePhoto(Inventory const& inventory, std::string_view photoId)
{
    data::Store const& store = inventory.store();
    auto const snapshot = store.snapshot();
    auto const found = snapshot->photos.find(photoId);
    if (found == snapshot->photos.end() || boolVal(found->second.get("deleted")))
        return fail(PhotoNotFoundMessage);
    auto bytes = store.readImage(photoId);
    if (!bytes)
        return fail(PhotoNotFoundMessage);
    return bytes;
}

Result<> deletePhoto(Inventory& inventory, std::string_view photoId)
{
    data::Store& store = inventory.store();
    std::string itemId;
    {
        auto const snapshot = store.snapshot();
        auto const found = snapshot->photos.find(photoId);
        if (found == snapshot->photos.end())
            return fail(PhotoNotFoundMessage);
        itemId = stringVal(found->second.get("itemId"));
    }
    store.deleteImage(photoId);
    return store.update([&](data::State& state) -> Result<> {
        auto const found = state.photos.find(photoId);
        if (found == state.photos.end())
            return fail(PhotoNotFoundMessage);
        std::int64_t const now = nowMillis();
        std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
        json::Value record = found->second;
        record.set("imageHash", json::Value());
        record.set("deleted", true);
        setRevision(record, now, stamp, inventory.deviceId());
        found->second = data::normalizePhoto(record);
        refreshPrimaryLocked(state, itemId, inventory.deviceId());
        return {};
    });
}

void refreshPrimaryLocked(data::State& state, std::string_view itemId, std::string_view deviceId)
{
    auto const item = state.items.find(itemId);
    if (item == state.items.end())
        return;
    json::Value const* first = nullptr;
    std::int64_t firstOrder = 0;
    std::string_view firstId;
    for (auto const& [id, photo] : state.photos) {
        if (stringVal(photo.get("itemId")) != itemId || boolVal(photo.get("deleted"))
            || stringVal(photo.get("imageHash")).empty())
            continue;
        std::int64_t const order = int64Val(photo.get("sortOrder"));
        if (first == nullptr || order < firstOrder || (order == firstOrder && id < firstId)) {
            first = &photo;
            firstOrder = order;
            firstId = id;
        }
    }
    json::Value changed = item->second;
    changed.set("imageHash", first != nullptr ? json::Value(stringVal(first->get("imageHash"))) : json::Value());
    std::int64_t const now = nowMillis();
    std::int64_t const stamp = data::Store::nextRevisionLocked(state, 0);
    item->second = stampedItem(std::move(changed), now, stamp, deviceId);
}

void removeImagesForIds(
    data::Store const& store, data::RecordMap const& photos, std::set<std::string, std::less<>> const& itemIds)
{
    for (auto const& [id, photo] : photos)
        if (itemIds.contains(stringVal(photo.get("itemId"))))
            store.deleteImage(id);
}

} // namespace trovefold::inventory
