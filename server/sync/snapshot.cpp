// snapshot.cpp: building, encoding and reading the per-device sync document.
#include "server/sync/snapshot.h"

#include <utility>

#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"

namespace trovefold::sync {

namespace {

void appendRecordList(std::string& out, std::vector<json::Value> const& records)
{
    out += '[';
    bool first = true;
    for (auto const& record : records) {
        if (!first)
            out += ',';
        first = false;
        json::appendCompact(out, record);
    }
    out += ']';
}

/// The elements of `value` that are objects, each passed through `normalize`; a non-array gives nothing.
/// Tolerant on purpose: older writers and phone apps leave odd entries in these lists, and one stray entry must not
/// block synchronisation of everything else.
std::vector<json::Value> normalizedObjects(json::Value const& value, json::Value (*normalize)(json::Value const&))
{
    std::vector<json::Value> records;
    if (!value.isArray())
        return records;
    records.reserve(value.array().size());
    for (auto const& element : value.array()) {
        if (element.isObject())
            records.push_back(normalize(element));
    }
    return records;
}

/// Older writers kept one picture per item in the item's own "imageHash"; turn each into a photo record so that
/// the picture survives the move to per-photo records.
std::vector<json::Value> legacyPhotos(std::vector<json::Value> const& items)
{
    std::vector<json::Value> photos;
    for (auto const& item : items) {
        std::string hash = stringVal(item.get("imageHash"));
        if (hash.empty())
            continue;
        std::string const id = stringVal(item.get("id"));
        json::Value photo = json::Value::newObject();
        photo.set("id", std::string(LegacyPhotoIdPrefix) + id);
        photo.set("itemId", id);
        photo.set("sortOrder", json::Value::integer(0));
        photo.set("imageHash", hash);
        photo.set("deleted", boolVal(item.get("deleted")) || boolVal(item.get("purged")));
        for (auto const key : { "createdAtMillis", "updatedAtMillis", "revisionCounter", "revisionDeviceId" })
            photo.set(key, item.get(key));
        photos.push_back(data::normalizePhoto(photo));
    }
    return photos;
}

std::string itemMessage(std::size_t index, std::string_view tail)
{
    return "snapshot item " + std::to_string(index) + std::string(tail);
}

} // namespace

Snapshot makeSnapshot(std::string deviceId, std::vector<json::Value> const& items, std::vector<json::Value> photos,
    std::vector<json::Value> reminders, std::vector<json::Value> exclusions, std::vector<json::Value> tags,
    std::vector<json::Value> itemTags)
{
    Snapshot snapshot;
    snapshot.format = std::string(SnapshotFormat);
    snapshot.formatVersion = SnapshotFormatVersion;
    snapshot.deviceId = std::move(deviceId);
    snapshot.generatedAtMillis = nowMillis();
    snapshot.items.reserve(items.size());
    for (auto const& item : items)
        snapshot.items.push_back(data::normalizeItem(item));
    snapshot.photos = std::move(photos);
    snapshot.reminders = std::move(reminders);
    snapshot.exclusions = std::move(exclusions);
    snapshot.tags = std::move(tags);
    snapshot.itemTags = std::move(itemTags);
    return snapshot;
}

std::string encodeSnapshot(Snapshot const& snapshot)
{
    // Assembled by hand: the top-level keys have a fixed order that readers of other platforms may rely on,
    // while the members of every record come out sorted like any canonical text.
    std::string out;
    out += "{\"format\":";
    json::appendString(out, snapshot.format);
    out += ",\"formatVersion\":";
    out += std::to_string(snapshot.formatVersion);
    out += ",\"deviceId\":";
    json::appendString(out, snapshot.deviceId);
    out += ",\"generatedAtMillis\":";
    out += std::to_string(snapshot.generatedAtMillis);
    out += ",\"items\":";
    appendRecordList(out, snapshot.items);
    out += ",\"photos\":";
    appendRecordList(out, snapshot.photos);
    out += ",\"reminders\":";
    appendRecordList(out, snapshot.reminders);
    out += ",\"exclusions\":";
    appendRecordList(out, snapshot.exclusions);
    out += ",\"tags\":";
    appendRecordList(out, snapshot.tags);
    out += ",\"itemTags\":";
    appendRecordList(out, snapshot.itemTags);
    out += '}';
    return out;
}

Result<Snapshot> mapToSnapshot(std::string_view bytes)
{
    json::Value const document = TF_TRY(json::parse(bytes));
    if (!document.isObject())
        return fail(NotObjectMessage);
    if (stringVal(document.get("format")) != SnapshotFormat
        || int64Val(document.get("formatVersion")) != SnapshotFormatVersion)
        return fail(UnsupportedSnapshotMessage);

    std::string deviceId = stringVal(document.get("deviceId"));
    if (deviceId.empty())
        return fail(EmptyDeviceMessage);
    // Any other id is accepted: the file name made of it (snapshotBaseName) keeps only safe characters.

    json::Value const& items = document.get("items");
    if (!items.isArray())
        return fail(ItemsNotArrayMessage);

    Snapshot snapshot;
    snapshot.items.reserve(items.array().size());
    for (std::size_t index = 0; index < items.array().size(); ++index) {
        json::Value const& item = items.array()[index];
        if (!item.isObject())
            return fail(itemMessage(index, " must be an object"));
        auto const codes = data::normalizeCustomCodes(item.get("customCodes"));
        if (!codes)
            return fail(Error::wrap(itemMessage(index, " has invalid customCodes: %w"), codes.error()));
        snapshot.items.push_back(data::normalizeItem(item));
    }

    snapshot.photos = normalizedObjects(document.get("photos"), &data::normalizePhoto);
    snapshot.reminders = normalizedObjects(document.get("reminders"), &data::normalizeRevisionRecord);
    snapshot.exclusions = normalizedObjects(document.get("exclusions"), &data::normalizeExclusion);
    snapshot.tags = normalizedObjects(document.get("tags"), &data::normalizeRevisionRecord);
    snapshot.itemTags = normalizedObjects(document.get("itemTags"), &data::normalizeRevisionRecord);
    if (snapshot.photos.empty())
        snapshot.photos = legacyPhotos(snapshot.items);

    snapshot.format = std::string(SnapshotFormat);
    snapshot.formatVersion = SnapshotFormatVersion;
    snapshot.deviceId = std::move(deviceId);
    snapshot.generatedAtMillis = int64Val(document.get("generatedAtMillis"));
    return snapshot;
}

} // namespace trovefold::sync
