// The merging import: every check first (steps that change nothing), then the photo files, then one store update.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "server/backup/backup_manager.h"
#include "server/backup/zip_archive.h"
#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/inventory/tags.h"

namespace trovefold::backup {

namespace {

using IdSet = std::set<std::string, std::less<>>;

// "a/./b/../c" -> "a/c"; a path that climbs out keeps its leading "../" parts, an absolute one its "/".
std::string cleanPath(std::string_view name)
{
    bool absolute = !name.empty() && name.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string clean = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            clean += '/';
        clean += parts[i];
    }
    return clean.empty() ? "." : clean;
}

bool unsafeName(std::string_view name)
{
    // Backslashes are path separators to some unpackers; judge the name as they would.
    std::string slashed(name);
    std::ranges::replace(slashed, '\\', '/');
    std::string clean = cleanPath(slashed);
    return clean == ".." || clean.starts_with("../") || clean.starts_with("/") || name.find('\0') != name.npos;
}

std::vector<json::Value> objectElements(json::Value const& array)
{
    std::vector<json::Value> out;
    for (json::Value const& element : array.array())
        if (element.isObject())
            out.push_back(element);
    return out;
}

struct ImportedPhoto {
    json::Value record;
    std::string bytes;
};

void stamp(json::Value& record, MergeClock& clock)
{
    record.set("revisionCounter", json::Value::integer(clock.next()));
    record.set("revisionDeviceId", json::Value(clock.deviceId));
}

void fixTimes(json::Value& record, std::int64_t now)
{
    for (std::string_view key : { "createdAtMillis", "updatedAtMillis" })
        if (int64Val(record.get(key)) <= 0)
            record.set(key, json::Value::integer(now));
}

/// Chooses the id each imported photo is stored under. An archive id is kept unless keeping it would touch what the
/// import does not bring: a stored photo with that id that belongs to an item outside the archive (its record and
/// file would be taken over), or an image file already used by another photo id (ids that differ only in
/// characters the file-name rule replaces share one file). Such a photo gets a fresh id instead.
class PhotoIdChooser {
public:
    PhotoIdChooser(data::Store const& store, data::State const& state, IdSet const& archiveItems)
        : m_store(store), m_state(state), m_archiveItems(archiveItems)
    {
        for (auto const& [id, photo] : m_state.photos) {
            auto const [owner, added] = m_fileOwners.emplace(fileName(id), id);
            if (!added && owner->second != id)
                owner->second.clear(); // shared by several stored ids already: no id may claim it
        }
    }

    /// The id to store the photo under; `archiveId` is not empty.
    std::string choose(std::string const& archiveId)
    {
        std::string id = archiveId;
        if (!keeps(id))
            id = newId(); // random, so its file name is free
        m_fileOwners.insert_or_assign(fileName(id), id);
        return id;
    }

private:
    [[nodiscard]] bool keeps(std::string const& id) const
    {
        if (auto const stored = m_state.photos.find(id);
            stored != m_state.photos.end() && !m_archiveItems.contains(stringVal(stored->second.get("itemId"))))
            return false;
        auto const owner = m_fileOwners.find(fileName(id));
        return owner == m_fileOwners.end() || owner->second == id;
    }

    [[nodiscard]] std::string fileName(std::string_view id) const { return m_store.imagePath(id).filename().string(); }

    data::Store const& m_store;
    data::State const& m_state;
    IdSet const& m_archiveItems;
    std::unordered_map<std::string, std::string> m_fileOwners; // image file name -> the one photo id using it
};

} // namespace

std::int64_t MergeClock::next()
{
    counter = data::Store::nextRevisionLocked(state, counter);
    return counter;
}

Result<json::Value> readZipJSON(ZipReader const& archive, std::string_view name)
{
    std::int64_t index = archive.find(name);
    if (index < 0)
        return fail(formatMessage(MissingEntryMessage, name));
    std::string text = TF_TRY(archive.read(index, MaxEntryBytes));
    if (text.size() > MaxEntryBytes)
        return fail(formatMessage(UnsafeEntryMessage, name));
    return json::parse(text);
}

Result<> validateBackupHierarchy(data::RecordMap const& items)
{
    for (auto const& [id, item] : items) {
        std::string parent = stringVal(item.get("parentId"));
        if (!parent.empty() && !items.contains(parent))
            return fail(formatMessage(ParentMissingMessage, id));
    }
    // Items already known to reach a root; each walk stops at one, so the whole check stays linear.
    std::unordered_map<std::string, bool> reachesRoot;
    for (auto const& [id, item] : items) {
        std::vector<std::string> walk;
        IdSet visited;
        std::string current = id;
        while (!current.empty() && !reachesRoot.contains(current)) {
            if (!visited.insert(current).second)
                return fail(formatMessage(CycleMessage, id));
            walk.push_back(current);
            current = stringVal(items.find(current)->second.get("parentId"));
        }
        for (auto& step : walk)
            reachesRoot.emplace(std::move(step), true);
    }
    return {};
}

std::string backupRecordKey(json::Value const& record, std::string_view keyName)
{
    if (!keyName.empty())
        return stringVal(record.get(keyName));
    std::string key = stringVal(record.get("itemId"));
    key.push_back('\0');
    key += stringVal(record.get("tagId"));
    return key;
}

void mergeBackupRevisionRecords(std::vector<json::Value>& stored, std::vector<json::Value> const& imported,
    IdSet const& importedItems, std::string_view keyName, MergeClock& clock)
{
    std::map<std::string, json::Value const*, std::less<>> incoming;
    std::vector<std::string> order;
    for (json::Value const& record : imported) {
        if (!importedItems.contains(stringVal(record.get("itemId"))))
            continue;
        std::string key = backupRecordKey(record, keyName);
        if (incoming.emplace(key, &record).second)
            order.push_back(key);
    }
    std::map<std::string, std::size_t, std::less<>> positions;
    for (std::size_t index = 0; index < stored.size(); ++index) {
        json::Value& record = stored[index];
        std::string key = backupRecordKey(record, keyName);
        positions.emplace(key, index);
        if (!importedItems.contains(stringVal(record.get("itemId"))) || incoming.contains(key)
            || boolVal(record.get("deleted")))
            continue;
        json::Value tombstone = record;
        tombstone.set("deleted", json::Value(true));
        tombstone.set("updatedAtMillis", json::Value::integer(clock.now));
        stamp(tombstone, clock);
        record = data::normalizeRevisionRecord(tombstone);
    }
    for (std::string const& key : order) {
        json::Value record = *incoming.find(key)->second;
        fixTimes(record, clock.now);
        stamp(record, clock);
        record = data::normalizeRevisionRecord(record);
        if (auto found = positions.find(key); found != positions.end()) {
            stored[found->second] = std::move(record);
        } else {
            positions.emplace(key, stored.size());
            stored.push_back(std::move(record));
        }
    }
}

void mergeBackupTags(std::vector<json::Value>& stored, std::vector<json::Value> const& imported, MergeClock& clock)
{
    std::map<std::string, std::size_t, std::less<>> positions;
    for (std::size_t index = 0; index < stored.size(); ++index)
        positions.emplace(stringVal(stored[index].get("id")), index);
    for (json::Value record : imported) {
        fixTimes(record, clock.now);
        stamp(record, clock);
        record = data::normalizeRevisionRecord(record);
        std::string id = stringVal(record.get("id"));
        if (auto found = positions.find(id); found != positions.end()) {
            stored[found->second] = std::move(record);
        } else {
            positions.emplace(id, stored.size());
            stored.push_back(std::move(record));
        }
    }
}

Result<json::Value> BackupManager::importBackup(std::string_view bytes) const
{
    // 1. Size, readability, entry count, names.
    if (bytes.size() > MaxArchiveBytes)
        return fail(std::string(ArchiveTooLargeMessage));
    auto opened = ZipReader::open(bytes);
    if (!opened)
        return fail(std::string(NotAZipMessage));
    ZipReader const& archive = **opened;
    if (archive.entries().size() > MaxEntries)
        return fail(std::string(TooManyEntriesMessage));
    IdSet names;
    for (ZipEntryInfo const& entry : archive.entries()) {
        if (unsafeName(entry.name) || entry.symlink || entry.declaredSize > MaxEntryBytes)
            return fail(formatMessage(UnsafeEntryMessage, entry.name));
        if (!names.insert(entry.name).second)
            return fail(formatMessage(DuplicateEntryMessage, entry.name));
    }

    // 2. Manifest and items.
    json::Value manifest = TF_TRY(readZipJSON(archive, "manifest.json"));
    json::Value itemsDoc = TF_TRY(readZipJSON(archive, "items.json"));
    if (!manifest.isObject() || stringVal(manifest.get("format")) != Format
        || numberAsDouble(manifest.get("formatVersion")) != 2.0)
        return fail(std::string(UnsupportedFormatMessage));
    if (!itemsDoc.isArray())
        return fail("items.json: expected an array of objects");

    // 3-5. Optional record files.
    bool hasReminders = archive.find("reminders.json") >= 0;
    bool hasTags = archive.find("tags.json") >= 0;
    bool hasLinks = archive.find("item_tags.json") >= 0;
    std::vector<json::Value> reminders;
    std::vector<json::Value> tags;
    std::vector<json::Value> links;
    if (hasReminders) {
        json::Value doc = TF_TRY(readZipJSON(archive, "reminders.json"));
        if (!doc.isNull() && !doc.isArray())
            return fail("reminders.json: expected an array of objects");
        reminders = objectElements(doc);
    }
    IdSet tagIds;
    if (hasTags) {
        json::Value doc = TF_TRY(readZipJSON(archive, "tags.json"));
        if (!doc.isNull() && !doc.isArray())
            return fail("tags.json: expected an array of objects");
        for (json::Value const& element : doc.array()) {
            std::string id = stringVal(element.get("id"));
            if (id.empty() || !tagIds.insert(id).second)
                return fail(std::string(BadTagIdsMessage));
            std::string name(text::trim(stringVal(element.get("name"))));
            if (auto valid = inventory::validateTagName(name); !valid)
                return fail(Error::wrap(BadTagMessage, valid.error()));
            json::Value tag = data::normalizeRevisionRecord(element);
            tag.set("name", json::Value(name));
            tag.set("normalizedName", json::Value(inventory::normalizeTagName(name)));
            tags.push_back(std::move(tag));
        }
    }
    if (hasLinks) {
        json::Value doc = TF_TRY(readZipJSON(archive, "item_tags.json"));
        if (!doc.isNull() && !doc.isArray())
            return fail("item_tags.json: expected an array of objects");
        IdSet pairs;
        for (json::Value const& element : doc.array()) {
            std::string itemId = stringVal(element.get("itemId"));
            std::string tagId = stringVal(element.get("tagId"));
            if (itemId.empty() || tagId.empty() || !pairs.insert(backupRecordKey(element, "")).second)
                return fail(std::string(BadLinksMessage));
            links.push_back(data::normalizeRevisionRecord(element));
        }
    }

    // 6. The running counter for the stamps handed out before the store transaction.
    std::int64_t const now = nowMillis();
    std::int64_t counter = 0;
    for (json::Value const& item : itemsDoc.array())
        counter = std::max(counter, int64Val(item.get("updatedAtMillis")));
    auto nextStamp = [&counter, now] {
        counter = std::max(data::stampAfter(counter), now);
        return counter;
    };

    // 7. Items and their photos.
    std::shared_ptr<data::State const> const before = m_store.snapshot();
    IdSet archiveItemIds;
    // Every photo read counts toward the entry budget, also of an empty entry and of one entry named by many
    // items: the byte budget alone would let a small archive make us write hundreds of thousands of files.
    std::size_t photoReads = 0;
    for (json::Value const& element : itemsDoc.array()) {
        archiveItemIds.insert(stringVal(element.get("id")));
        auto const entries = static_cast<std::size_t>(
            std::ranges::count_if(element.get("photoEntries").array(), [](json::Value const& e) { return e.isObject(); }));
        photoReads += entries > 0 ? std::min(entries, MaxPhotosPerItem)
                                  : (stringVal(element.get("imageEntry")).empty() ? 0 : 1);
    }
    if (photoReads > MaxEntries)
        return fail(std::string(TooManyEntriesMessage));
    PhotoIdChooser chooser(m_store, *before, archiveItemIds);
    data::RecordMap importedItems;
    IdSet importedIds;
    std::vector<ImportedPhoto> photos;
    IdSet photoIds;       // as the archive names them, to find duplicates
    IdSet storedPhotoIds; // as they will be stored
    std::size_t photoBytes = 0;
    for (json::Value const& element : itemsDoc.array()) {
        if (!element.isObject())
            return fail("items.json: expected an array of objects");
        std::string id = stringVal(element.get("id"));
        if (id.empty())
            return fail(std::string(ItemWithoutIdMessage));
        if (!importedIds.insert(id).second)
            return fail(formatMessage(DuplicateItemIdMessage, id));
        if (auto valid = data::validateItemText(stringVal(element.get("name")), stringVal(element.get("note")));
            !valid)
            return fail(Error::wrap(formatMessage(BadItemMessage, id), valid.error()));
        if (auto codes = data::normalizeCustomCodes(element.get("customCodes")); !codes)
            return fail(Error::wrap(formatMessage(BadCustomCodesMessage, id), codes.error()));

        std::vector<json::Value> entries = objectElements(element.get("photoEntries"));
        if (entries.empty() && !stringVal(element.get("imageEntry")).empty()) {
            json::Object legacy;
            legacy.set("id", json::Value("legacy-photo-" + id));
            legacy.set("sortOrder", json::Value::integer(0));
            legacy.set("entry", element.get("imageEntry"));
            legacy.set("createdAtMillis", element.get("createdAtMillis"));
            legacy.set("updatedAtMillis", element.get("updatedAtMillis"));
            entries.emplace_back(std::move(legacy));
        }
        std::ranges::stable_sort(entries, [](json::Value const& a, json::Value const& b) {
            return numberAsDouble(a.get("sortOrder")).value_or(0) < numberAsDouble(b.get("sortOrder")).value_or(0);
        });
        if (entries.size() > MaxPhotosPerItem)
            entries.resize(MaxPhotosPerItem);

        std::string firstHash;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            json::Value const& entry = entries[k];
            std::string entryName = stringVal(entry.get("entry"));
            std::int64_t index = archive.find(entryName);
            if (entryName.empty() || index < 0)
                return fail(formatMessage(PhotoMissingMessage, entryName));
            std::string data = TF_TRY(archive.read(index, MaxEntryBytes));
            if (data.size() > MaxEntryBytes)
                return fail(formatMessage(UnsafeEntryMessage, entryName));
            photoBytes += data.size();
            if (photoBytes > MaxPhotoBytes)
                return fail(std::string(PhotosTooLargeMessage));
            std::string photoId = stringVal(entry.get("id"));
            if (photoId.empty())
                photoId = newId();
            if (!photoIds.insert(photoId).second)
                return fail(formatMessage(DuplicatePhotoIdMessage, photoId));
            photoId = chooser.choose(photoId);
            storedPhotoIds.insert(photoId);
            json::Object record;
            record.set("id", json::Value(photoId));
            record.set("itemId", json::Value(id));
            record.set("sortOrder", json::Value::integer(static_cast<std::int64_t>(k)));
            std::string hash = sha256Hex(data);
            record.set("imageHash", json::Value(hash));
            record.set("deleted", json::Value(false));
            record.set("createdAtMillis", entry.get("createdAtMillis"));
            record.set("updatedAtMillis", entry.get("updatedAtMillis"));
            json::Value photo(std::move(record));
            for (std::string_view key : { "createdAtMillis", "updatedAtMillis" })
                if (int64Val(photo.get(key)) < 1)
                    photo.set(key, json::Value::integer(now));
            photo.set("revisionCounter", json::Value::integer(nextStamp()));
            photo.set("revisionDeviceId", json::Value(m_deviceId));
            if (firstHash.empty())
                firstHash = hash;
            photos.push_back({ data::normalizePhoto(photo), std::move(data) });
        }

        json::Value item = element;
        // The archive's photo bookkeeping is not part of the record: photos are records of their own.
        item.erase("imageEntry");
        item.erase("photoEntries");
        item.set("imageHash", json::Value(firstHash));
        for (std::string_view key : { "createdAtMillis", "updatedAtMillis" })
            if (int64Val(item.get(key)) < 1)
                item.set(key, json::Value::integer(now));
        item.set("revisionCounter", json::Value::integer(nextStamp()));
        item.set("revisionDeviceId", json::Value(m_deviceId));
        importedItems.insert_or_assign(id, data::normalizeItem(item));
    }

    // 8. Links point at imported items and tags; at most 30 live links per item.
    if (hasLinks) {
        std::map<std::string, std::size_t, std::less<>> liveLinks;
        for (json::Value const& link : links) {
            std::string itemId = stringVal(link.get("itemId"));
            if (!importedIds.contains(itemId) || !tagIds.contains(stringVal(link.get("tagId"))))
                return fail(std::string(LinkToMissingMessage));
            if (!boolVal(link.get("deleted")) && ++liveLinks[itemId] > MaxTagsPerItem)
                return fail(formatMessage(TooManyTagsMessage, itemId));
        }
    }

    // 9. Reminders have unique ids and belong to imported items.
    if (hasReminders) {
        IdSet reminderIds;
        for (json::Value const& reminder : reminders) {
            std::string id = stringVal(reminder.get("id"));
            if (id.empty() || !reminderIds.insert(id).second
                || !importedIds.contains(stringVal(reminder.get("itemId"))))
                return fail(std::string(BadRemindersMessage));
        }
    }

    // 10. Roots the archive marks as kept on one computer only.
    IdSet localOnlyRoots;
    for (json::Value const& root : manifest.get("localOnlyRootIds").array()) {
        if (!root.isString())
            continue;
        auto found = importedItems.find(root.text());
        if (found != importedItems.end() && stringVal(found->second.get("parentId")).empty())
            localOnlyRoots.insert(root.text());
    }

    // 11. Nesting of the store's items with the imported ones laid over them.
    {
        std::shared_ptr<data::State const> current = m_store.snapshot();
        data::RecordMap merged = current->items;
        for (auto const& [id, item] : importedItems)
            merged.insert_or_assign(id, item);
        TF_TRY(validateBackupHierarchy(merged));
    }

    // 12. Photo files first: until the update below succeeds nothing refers to them.
    for (ImportedPhoto const& photo : photos)
        TF_TRY(m_store.saveImage(stringVal(photo.record.get("id")), photo.bytes));

    // 13. One transaction.
    std::int64_t const floor = counter;
    std::string const& deviceId = m_deviceId;
    TF_TRY(m_store.update([&](data::State& state) -> Result<> {
        MergeClock clock { state, floor, now, deviceId };
        for (auto const& [id, item] : importedItems) {
            json::Value record = item;
            stamp(record, clock);
            state.items.insert_or_assign(id, data::normalizeItem(record));
        }
        for (auto& [id, photo] : state.photos) {
            if (!importedIds.contains(stringVal(photo.get("itemId"))) || storedPhotoIds.contains(id)
                || boolVal(photo.get("deleted")))
                continue;
            json::Value tombstone = photo;
            tombstone.set("deleted", json::Value(true));
            tombstone.set("updatedAtMillis", json::Value::integer(now));
            stamp(tombstone, clock);
            photo = data::normalizePhoto(tombstone);
        }
        for (ImportedPhoto const& imported : photos) {
            json::Value record = imported.record;
            stamp(record, clock);
            state.photos.insert_or_assign(stringVal(record.get("id")), data::normalizePhoto(record));
        }
        for (auto const& [id, item] : importedItems) {
            if (!stringVal(item.get("parentId")).empty())
                continue;
            json::Object exclusion;
            exclusion.set("rootId", json::Value(id));
            exclusion.set("excluded", json::Value(localOnlyRoots.contains(id)));
            exclusion.set("ownerDeviceId", json::Value(deviceId));
            exclusion.set("updatedAtMillis", json::Value::integer(now));
            json::Value record(std::move(exclusion));
            stamp(record, clock);
            state.exclusions.insert_or_assign(id, data::normalizeExclusion(record));
        }
        if (hasReminders)
            mergeBackupRevisionRecords(state.reminders, reminders, importedIds, "id", clock);
        if (hasTags)
            mergeBackupTags(state.tags, tags, clock);
        if (hasLinks)
            mergeBackupRevisionRecords(state.itemTags, links, importedIds, "", clock);
        if (int64Val(state.meta.get("max_revision")) < clock.counter)
            state.meta.set("max_revision", json::Value::integer(clock.counter));
        return {};
    }));

    json::Object summary;
    summary.set("objects", json::Value::integer(static_cast<std::int64_t>(importedItems.size())));
    summary.set("images", json::Value::integer(static_cast<std::int64_t>(photos.size())));
    summary.set("reminders", json::Value::integer(static_cast<std::int64_t>(reminders.size())));
    summary.set("tags", json::Value::integer(static_cast<std::int64_t>(tags.size())));
    return json::Value(std::move(summary));
}

} // namespace trovefold::backup
