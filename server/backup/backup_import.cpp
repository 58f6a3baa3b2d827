// backup_import.cpp: the merging import: every check first (steps that change nothing), then the photo files, then one
// store update.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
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

/// A photo as it will be stored; its bytes stay in the archive until they are written.
struct ImportedPhoto {
    json::Value record;
    std::int64_t entry = -1;
    std::size_t size = 0;
};

/// Chooses the id each imported photo is stored under. An archive id is kept unless keeping it would touch what the
/// import does not bring: a stored photo with that id that belongs to an item outside the archive (its record and
/// file would be taken over), or an image file already used by another photo id (ids that differ only in
/// characters the file-name rule replaces share one file). Such a photo gets a fresh id instead.
class PhotoIdChooser {
public:
    PhotoIdChooser(data::Store const& store, data::State const& state, IdSet const& archiveItems)
        : m_store(store)
        , m_state(state)
        , m_archiveItems(archiveItems)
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

namespace {

/// An archive whose size, entry count and entry names are safe to look at.
Result<std::unique_ptr<ZipReader>> checkedArchive(Result<std::unique_ptr<ZipReader>> opened)
{
    if (!opened)
        return fail(NotAZipMessage);
    if ((*opened)->entries().size() > MaxEntries)
        return fail(TooManyEntriesMessage);
    IdSet names;
    for (ZipEntryInfo const& entry : (*opened)->entries()) {
        if (unsafeName(entry.name) || entry.symlink || entry.declaredSize > MaxEntryBytes)
            return fail(formatMessage(UnsafeEntryMessage, entry.name));
        if (!names.insert(entry.name).second)
            return fail(formatMessage(DuplicateEntryMessage, entry.name));
    }
    return std::move(*opened);
}

/// The archive's record files, read and checked on their own; an optional file that is absent stays absent
/// (the store's records of that kind are then left alone).
struct ArchiveRecords {
    json::Value manifest;
    json::Value items;
    std::optional<std::vector<json::Value>> reminders;
    std::optional<std::vector<json::Value>> tags;
    std::optional<std::vector<json::Value>> links;
    IdSet tagIds;
};

/// An optional array of objects: nullopt when the entry is absent, the objects (null counts as none) otherwise.
Result<std::optional<json::Value>> readOptionalArray(ZipReader const& archive, std::string_view name)
{
    if (archive.find(name) < 0)
        return std::optional<json::Value>();
    json::Value doc = TF_TRY(readZipJSON(archive, name));
    if (!doc.isNull() && !doc.isArray())
        return fail(std::string(name) + ": expected an array of objects");
    return std::optional<json::Value>(std::move(doc));
}

Result<ArchiveRecords> readArchiveRecords(ZipReader const& archive)
{
    ArchiveRecords records;
    records.manifest = TF_TRY(readZipJSON(archive, "manifest.json"));
    records.items = TF_TRY(readZipJSON(archive, "items.json"));
    if (!records.manifest.isObject() || stringVal(records.manifest.get("format")) != Format
        || numberAsDouble(records.manifest.get("formatVersion")) != 2.0)
        return fail(UnsupportedFormatMessage);
    if (!records.items.isArray())
        return fail("items.json: expected an array of objects");

    if (auto doc = TF_TRY(readOptionalArray(archive, "reminders.json")))
        records.reminders = objectElements(*doc);
    if (auto doc = TF_TRY(readOptionalArray(archive, "tags.json"))) {
        records.tags.emplace();
        for (json::Value const& element : doc->array()) {
            std::string id = stringVal(element.get("id"));
            if (id.empty() || !records.tagIds.insert(id).second)
                return fail(BadTagIdsMessage);
            std::string name(text::trim(stringVal(element.get("name"))));
            if (auto valid = inventory::validateTagName(name); !valid)
                return fail(Error::wrap(BadTagMessage, valid.error()));
            json::Value tag = data::normalizeRevisionRecord(element);
            tag.set("name", json::Value(name));
            tag.set("normalizedName", json::Value(inventory::normalizeTagName(name)));
            records.tags->push_back(std::move(tag));
        }
    }
    if (auto doc = TF_TRY(readOptionalArray(archive, "item_tags.json"))) {
        records.links.emplace();
        IdSet pairs;
        for (json::Value const& element : doc->array()) {
            std::string itemId = stringVal(element.get("itemId"));
            std::string tagId = stringVal(element.get("tagId"));
            if (itemId.empty() || tagId.empty() || !pairs.insert(backupRecordKey(element, "")).second)
                return fail(BadLinksMessage);
            records.links->push_back(data::normalizeRevisionRecord(element));
        }
    }
    return records;
}

/// Every photo read counts toward the entry budget, also of an empty entry and of one entry named by many
/// items: the byte budget alone would let a small archive make us write hundreds of thousands of files.
Result<> checkPhotoReadBudget(json::Value const& items)
{
    std::size_t photoReads = 0;
    for (json::Value const& element : items.array()) {
        auto const entries = static_cast<std::size_t>(std::ranges::count_if(
            element.get("photoEntries").array(), [](json::Value const& e) { return e.isObject(); }));
        photoReads += entries > 0 ? std::min(entries, MaxPhotosPerItem)
                                  : (stringVal(element.get("imageEntry")).empty() ? 0 : 1);
    }
    if (photoReads > MaxEntries)
        return fail(TooManyEntriesMessage);
    return {};
}

/// The photo entries of one archive item in their order, at most MaxPhotosPerItem; an item of the older format
/// names one image, which becomes its only photo.
std::vector<json::Value> photoEntriesOf(json::Value const& element, std::string const& id)
{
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
    return entries;
}

/// The stamps handed out before the store transaction: above every item time of the archive and not before now.
struct StampCounter {
    std::int64_t counter;
    std::int64_t now;

    std::int64_t next()
    {
        counter = std::max(data::stampAfter(counter), now);
        return counter;
    }
};

/// The archive's items and photos as they will be stored, checked one by one.
class ItemReader {
public:
    ItemReader(ZipReader const& archive, data::Store const& store, data::State const& before,
        IdSet const& archiveItemIds, std::string const& deviceId, StampCounter& stamps)
        : m_archive(archive)
        , m_chooser(store, before, archiveItemIds)
        , m_deviceId(deviceId)
        , m_stamps(stamps)
    {
    }

    Result<> read(json::Value const& element)
    {
        if (!element.isObject())
            return fail("items.json: expected an array of objects");
        std::string id = stringVal(element.get("id"));
        if (id.empty())
            return fail(ItemWithoutIdMessage);
        if (!ids.insert(id).second)
            return fail(formatMessage(DuplicateItemIdMessage, id));
        if (auto valid = data::validateItemText(stringVal(element.get("name")), stringVal(element.get("note"))); !valid)
            return fail(Error::wrap(formatMessage(BadItemMessage, id), valid.error()));
        if (auto codes = data::normalizeCustomCodes(element.get("customCodes")); !codes)
            return fail(Error::wrap(formatMessage(BadCustomCodesMessage, id), codes.error()));

        std::string firstHash;
        std::vector<json::Value> const entries = photoEntriesOf(element, id);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            std::string hash = TF_TRY(readPhoto(entries[k], id, static_cast<std::int64_t>(k)));
            if (firstHash.empty())
                firstHash = std::move(hash);
        }

        json::Value item = element;
        // The archive's photo bookkeeping is not part of the record: photos are records of their own.
        item.erase("imageEntry");
        item.erase("photoEntries");
        item.set("imageHash", json::Value(firstHash));
        fixTimes(item, m_stamps.now);
        item.set("revisionCounter", json::Value::integer(m_stamps.next()));
        item.set("revisionDeviceId", json::Value(m_deviceId));
        items.insert_or_assign(id, data::normalizeItem(item));
        return {};
    }

    data::RecordMap items;
    IdSet ids;
    std::vector<ImportedPhoto> photos;
    IdSet storedPhotoIds; // as they will be stored

private:
    /// Reads one photo entry of item `itemId`; returns the image's hash.
    Result<std::string> readPhoto(json::Value const& entry, std::string const& itemId, std::int64_t sortOrder)
    {
        std::string entryName = stringVal(entry.get("entry"));
        std::int64_t index = m_archive.find(entryName);
        if (entryName.empty() || index < 0)
            return fail(formatMessage(PhotoMissingMessage, entryName));
        std::string data = TF_TRY(m_archive.read(index, MaxEntryBytes));
        if (data.size() > MaxEntryBytes)
            return fail(formatMessage(UnsafeEntryMessage, entryName));
        std::size_t const size = data.size();
        m_photoBytes += size;
        if (m_photoBytes > MaxPhotoBytes)
            return fail(PhotosTooLargeMessage);
        std::string photoId = stringVal(entry.get("id"));
        if (photoId.empty())
            photoId = newId();
        if (!m_archivePhotoIds.insert(photoId).second)
            return fail(formatMessage(DuplicatePhotoIdMessage, photoId));
        photoId = m_chooser.choose(photoId);
        storedPhotoIds.insert(photoId);
        json::Object record;
        record.set("id", json::Value(photoId));
        record.set("itemId", json::Value(itemId));
        record.set("sortOrder", json::Value::integer(sortOrder));
        std::string hash = sha256Hex(data);
        record.set("imageHash", json::Value(hash));
        record.set("deleted", json::Value(false));
        record.set("createdAtMillis", entry.get("createdAtMillis"));
        record.set("updatedAtMillis", entry.get("updatedAtMillis"));
        json::Value photo(std::move(record));
        fixTimes(photo, m_stamps.now);
        photo.set("revisionCounter", json::Value::integer(m_stamps.next()));
        photo.set("revisionDeviceId", json::Value(m_deviceId));
        photos.push_back({ data::normalizePhoto(photo), index, size });
        return hash;
    }

    ZipReader const& m_archive;
    PhotoIdChooser m_chooser;
    std::string const& m_deviceId;
    StampCounter& m_stamps;
    IdSet m_archivePhotoIds; // as the archive names them, to find duplicates
    std::size_t m_photoBytes = 0;
};

/// Links point at imported items and tags, at most MaxTagsPerItem live links per item; reminders have unique ids
/// and belong to imported items.
Result<> checkLinksAndReminders(ArchiveRecords const& records, IdSet const& importedIds)
{
    if (records.links) {
        std::map<std::string, std::size_t, std::less<>> liveLinks;
        for (json::Value const& link : *records.links) {
            std::string itemId = stringVal(link.get("itemId"));
            if (!importedIds.contains(itemId) || !records.tagIds.contains(stringVal(link.get("tagId"))))
                return fail(LinkToMissingMessage);
            if (!boolVal(link.get("deleted")) && ++liveLinks[itemId] > MaxTagsPerItem)
                return fail(formatMessage(TooManyTagsMessage, itemId));
        }
    }
    if (records.reminders) {
        IdSet reminderIds;
        for (json::Value const& reminder : *records.reminders) {
            std::string id = stringVal(reminder.get("id"));
            if (id.empty() || !reminderIds.insert(id).second
                || !importedIds.contains(stringVal(reminder.get("itemId"))))
                return fail(BadRemindersMessage);
        }
    }
    return {};
}

/// The imported roots the archive marks as kept on one computer only.
IdSet localOnlyRootsOf(json::Value const& manifest, data::RecordMap const& importedItems)
{
    IdSet roots;
    for (json::Value const& root : manifest.get("localOnlyRootIds").array()) {
        if (!root.isString())
            continue;
        auto found = importedItems.find(root.text());
        if (found != importedItems.end() && stringVal(found->second.get("parentId")).empty())
            roots.emplace(root.text());
    }
    return roots;
}

/// The store's photos of imported items that the archive does not bring become tombstones.
void tombstoneReplacedPhotos(data::State& state, ItemReader const& imported, MergeClock& clock)
{
    for (auto& [id, photo] : state.photos) {
        if (!imported.ids.contains(stringVal(photo.get("itemId"))) || imported.storedPhotoIds.contains(id)
            || boolVal(photo.get("deleted")))
            continue;
        photo = data::normalizePhoto(clock.tombstone(photo));
    }
}

/// Every imported root gets an exclusion record saying whether it stays on this computer.
void writeRootExclusions(
    data::State& state, data::RecordMap const& importedItems, IdSet const& localOnlyRoots, MergeClock& clock)
{
    for (auto const& [id, item] : importedItems) {
        if (!stringVal(item.get("parentId")).empty())
            continue;
        json::Object exclusion;
        exclusion.set("rootId", json::Value(id));
        exclusion.set("excluded", json::Value(localOnlyRoots.contains(id)));
        exclusion.set("ownerDeviceId", json::Value(clock.deviceId));
        exclusion.set("updatedAtMillis", json::Value::integer(clock.now));
        json::Value record(std::move(exclusion));
        clock.stamp(record);
        state.exclusions.insert_or_assign(id, data::normalizeExclusion(record));
    }
}

/// Writes the photo files of a checked import; nothing refers to them until the store update succeeds.
Result<> writePhotoFiles(ZipReader const& archive, std::vector<ImportedPhoto> const& photos, data::Store& store)
{
    for (ImportedPhoto const& photo : photos) {
        std::string const bytes = TF_TRY(archive.read(photo.entry, MaxEntryBytes));
        if (bytes.size() != photo.size)
            return fail("cannot read ZIP entry " + archive.entries()[static_cast<std::size_t>(photo.entry)].name);
        TF_TRY(store.saveImage(stringVal(photo.record.get("id")), bytes));
    }
    return {};
}

} // namespace

Result<json::Value> BackupManager::importBackup(std::string_view bytes) const
{
    if (bytes.size() > MaxArchiveBytes)
        return fail(ArchiveTooLargeMessage);
    std::unique_ptr<ZipReader> const archive = TF_TRY(checkedArchive(ZipReader::open(bytes)));
    return importArchive(*archive);
}

Result<json::Value> BackupManager::importBackup(UniqueFd file) const
{
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return fail(Error::fromErrno("cannot read the archive", errno));
    if (static_cast<std::uint64_t>(info.st_size) > MaxArchiveBytes)
        return fail(ArchiveTooLargeMessage);
    std::unique_ptr<ZipReader> const archive = TF_TRY(checkedArchive(ZipReader::open(std::move(file))));
    return importArchive(*archive);
}

// Every check comes before the first write: the archive, its record files, its items and photos, links and
// reminders, and the nesting of the store's items with the imported ones laid over them. Then the photo files
// (nothing refers to them until the update succeeds), then one store transaction.
Result<json::Value> BackupManager::importArchive(ZipReader const& archive) const
{
    ArchiveRecords const records = TF_TRY(readArchiveRecords(archive));
    TF_TRY(checkPhotoReadBudget(records.items));

    StampCounter stamps { 0, nowMillis() };
    IdSet archiveItemIds;
    for (json::Value const& item : records.items.array()) {
        stamps.counter = std::max(stamps.counter, int64Val(item.get("updatedAtMillis")));
        archiveItemIds.insert(stringVal(item.get("id")));
    }
    std::shared_ptr<data::State const> const before = m_store.snapshot();
    ItemReader imported(archive, m_store, *before, archiveItemIds, m_deviceId, stamps);
    for (json::Value const& element : records.items.array())
        TF_TRY(imported.read(element));
    TF_TRY(checkLinksAndReminders(records, imported.ids));
    IdSet const localOnlyRoots = localOnlyRootsOf(records.manifest, imported.items);
    {
        data::RecordMap merged = m_store.snapshot()->items;
        for (auto const& [id, item] : imported.items)
            merged.insert_or_assign(id, item);
        TF_TRY(validateBackupHierarchy(merged));
    }

    TF_TRY(writePhotoFiles(archive, imported.photos, m_store));

    TF_TRY(m_store.update([&](data::State& state) -> Result<> {
        MergeClock clock { state, stamps.counter, stamps.now, m_deviceId };
        for (auto const& [id, item] : imported.items) {
            json::Value record = item;
            clock.stamp(record);
            state.items.insert_or_assign(id, data::normalizeItem(record));
        }
        tombstoneReplacedPhotos(state, imported, clock);
        for (ImportedPhoto const& photo : imported.photos) {
            json::Value record = photo.record;
            clock.stamp(record);
            state.photos.insert_or_assign(stringVal(record.get("id")), data::normalizePhoto(record));
        }
        writeRootExclusions(state, imported.items, localOnlyRoots, clock);
        if (records.reminders)
            mergeBackupRevisionRecords(state.reminders, *records.reminders, imported.ids, "id", clock);
        if (records.tags)
            mergeBackupTags(state.tags, *records.tags, clock);
        if (records.links)
            mergeBackupRevisionRecords(state.itemTags, *records.links, imported.ids, "", clock);
        if (int64Val(state.meta.get("max_revision")) < clock.counter)
            state.meta.set("max_revision", json::Value::integer(clock.counter));
        return {};
    }));

    auto count = [](std::size_t n) { return json::Value::integer(static_cast<std::int64_t>(n)); };
    json::Object summary;
    summary.set("objects", count(imported.items.size()));
    summary.set("images", count(imported.photos.size()));
    summary.set("reminders", count(records.reminders ? records.reminders->size() : 0));
    summary.set("tags", count(records.tags ? records.tags->size() : 0));
    return json::Value(std::move(summary));
}

} // namespace trovefold::backup
