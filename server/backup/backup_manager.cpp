// backup_manager.cpp: the export: the whole workspace as one ZIP archive (records, photo files, file name), and the
// import limits it is checked against.
#include "server/backup/backup_manager.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include "server/backup/zip_archive.h"
#include "server/core/ids.h"
#include "server/core/temporary_files.h"
#include "server/core/values.h"
#include "server/data/records.h"

namespace trovefold::backup {

namespace {

constexpr std::array<std::string_view, 25> ItemKeys
    = { "id", "name", "note", "purchasePriceMinor", "quantity", "customCodes", "searchText", "parentId", "favorite",
          "deleted", "deletedAtMillis", "purged", "reminder", "legacyDataJson", "positionParentId", "positionX",
          "positionY", "legacyDateCreated", "legacyDateUpdated", "legacyDateActive", "legacyDateRemind",
          "legacyRowChanged", "legacyImageChanged", "createdAtMillis", "updatedAtMillis" };

// Ids travel into entry names; anything but a safe file-name character becomes "_", so no name leaves images/.
std::string namePart(std::string_view id)
{
    std::string part(id);
    for (char& c : part) {
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_';
        if (!safe)
            c = '_';
    }
    return part;
}

// The archive format asks for an encoder that leaves <, > and & alone and ends with a line feed.
std::string encode(json::Value const& value)
{
    std::string text = json::toCompact(value, json::HtmlEscape::No);
    text.push_back('\n');
    return text;
}

json::Value arrayOrNull(std::vector<json::Value> const& records)
{
    if (records.empty())
        return nullptr;
    return json::Value(json::Array(records.begin(), records.end()));
}

std::tm localTime(std::int64_t nowMs)
{
    std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
    std::tm local {};
    localtime_r(&seconds, &local);
    return local;
}

using PhotosByItem = std::map<std::string, std::vector<json::Value const*>, std::less<>>;
/// A photo file to add to the archive, read only when the archive is written.
struct PhotoFile {
    std::string photoId;
    std::uint64_t size = 0;
};
using PhotoFiles = std::map<std::string, PhotoFile, std::less<>>; // entry name -> file; a later name wins

/// The size of a photo's file when it can be read; nullopt leaves the photo out of the archive.
std::optional<std::uint64_t> readablePhotoSize(data::Store const& store, std::string_view photoId)
{
    UniqueFd file(::open(store.imagePath(photoId).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

/// Photo candidates per item: live photos whose file is there, by sort order then id.
PhotosByItem livePhotosByItem(data::State const& state, data::Store const& store)
{
    PhotosByItem photosByItem;
    for (auto const& [id, photo] : state.photos) {
        if (boolVal(photo.get("deleted")) || !store.imageExists(id))
            continue;
        photosByItem[stringVal(photo.get("itemId"))].push_back(&photo);
    }
    for (auto& [itemId, group] : photosByItem) {
        std::ranges::sort(group, [](json::Value const* a, json::Value const* b) {
            double sa = numberAsDouble(a->get("sortOrder")).value_or(0);
            double sb = numberAsDouble(b->get("sortOrder")).value_or(0);
            if (sa != sb)
                return sa < sb;
            return stringVal(a->get("id")) < stringVal(b->get("id"));
        });
    }
    return photosByItem;
}

/// The archive entry of one item, with its photos' entries; the photo files go to `files`.
json::Value itemEntry(
    json::Value const& stored, PhotosByItem const& photosByItem, data::Store const& store, PhotoFiles& files)
{
    json::Value item = data::normalizeItem(stored);
    std::string itemId = stringVal(item.get("id"));
    json::Object entry;
    for (std::string_view key : ItemKeys)
        entry.set(key, item.get(key));

    json::Array photoEntries;
    json::Value imageEntry;
    if (auto group = photosByItem.find(itemId); group != photosByItem.end()) {
        std::int64_t position = 0;
        for (json::Value const* photo : group->second) {
            std::int64_t m = position++;
            std::string photoId = stringVal(photo->get("id"));
            auto const size = readablePhotoSize(store, photoId);
            if (!size)
                continue; // an unreadable file is left out; its position stays used
            std::string name = m == 0 ? "images/" + namePart(itemId) + ".bin"
                                      : "images/" + namePart(itemId) + "-" + namePart(photoId) + ".bin";
            json::Object photoEntry;
            photoEntry.set("id", json::Value(photoId));
            photoEntry.set("sortOrder", json::Value::integer(m));
            photoEntry.set("entry", json::Value(name));
            photoEntry.set("createdAtMillis", json::Value::integer(int64Val(photo->get("createdAtMillis"))));
            photoEntry.set("updatedAtMillis", json::Value::integer(int64Val(photo->get("updatedAtMillis"))));
            if (imageEntry.isNull())
                imageEntry = json::Value(name);
            photoEntries.emplace_back(std::move(photoEntry));
            files[name] = PhotoFile { photoId, *size };
        }
    }
    entry.set("imageEntry", imageEntry);
    entry.set("photoEntries", json::Value(std::move(photoEntries)));
    return json::Value(std::move(entry));
}

/// The roots kept on this computer only, sorted.
json::Array localOnlyRootIds(data::State const& state)
{
    std::vector<std::string> roots;
    for (auto const& [rootId, exclusion] : state.exclusions)
        if (boolVal(exclusion.get("excluded")))
            roots.push_back(stringVal(exclusion.get("rootId")));
    std::ranges::sort(roots);
    json::Array localOnly;
    for (auto& root : roots)
        localOnly.emplace_back(std::move(root));
    return localOnly;
}

std::string backupFileName(std::int64_t nowMs)
{
    std::tm local = localTime(nowMs);
    char fileName[64];
    std::snprintf(fileName, sizeof fileName, "Trovefold_backup_%04d-%02d-%02d_%02d-%02d.zip", local.tm_year + 1900,
        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return fileName;
}

} // namespace

Result<> checkImportLimits(ArchiveSizes const& sizes)
{
    if (sizes.entries > MaxEntries || sizes.largestEntry > MaxEntryBytes || sizes.photoBytes > MaxPhotoBytes
        || sizes.archiveBytes > MaxArchiveBytes)
        return fail(BeyondImportLimitsMessage);
    return {};
}

BackupManager::BackupManager(data::Store& store, std::string deviceId) : m_store(store), m_deviceId(std::move(deviceId))
{
}

std::filesystem::path BackupManager::scratchFolder() const { return m_store.root() / "cache"; }

Result<ExportedBackup> BackupManager::exportBackup() const { return exportBackupAt(nowMillis()); }

Result<ExportedBackup> BackupManager::exportBackupAt(std::int64_t nowMs) const
{
    std::shared_ptr<data::State const> state = m_store.snapshot();

    // state->items is a map keyed by id, so it is already in byte order of "id".
    PhotosByItem const photosByItem = livePhotosByItem(*state, m_store);
    json::Array itemEntries;
    itemEntries.reserve(state->items.size());
    PhotoFiles photoFiles;
    for (auto const& [id, stored] : state->items)
        itemEntries.push_back(itemEntry(stored, photosByItem, m_store, photoFiles));

    auto const number = [](std::size_t n) { return json::Value::integer(static_cast<std::int64_t>(n)); };
    json::Object manifest;
    manifest.set("createdAtMillis", json::Value::integer(nowMs));
    manifest.set("format", json::Value(Format));
    manifest.set("formatVersion", json::Value::integer(FormatVersion));
    manifest.set("imageCount", number(photoFiles.size()));
    manifest.set("localOnlyRootIds", json::Value(localOnlyRootIds(*state)));
    manifest.set("objectCount", number(itemEntries.size()));
    manifest.set("reminderCount", number(state->reminders.size()));

    json::Value items(std::move(itemEntries));
    json::Value tags(json::Array(state->tags.begin(), state->tags.end()));
    json::Value itemTags(json::Array(state->itemTags.begin(), state->itemTags.end()));

    files::TemporaryFolder const scratch = TF_TRY(files::TemporaryFolder::create(scratchFolder(), "backup-"));
    std::filesystem::path const archivePath = scratch.path() / "backup.zip";
    ZipWriter writer(archivePath, static_cast<std::time_t>(nowMs / 1000));
    ArchiveSizes sizes;
    auto const count = [&sizes](std::size_t bytes) {
        ++sizes.entries;
        sizes.largestEntry = std::max(sizes.largestEntry, bytes);
    };
    auto const add = [&writer, &count](std::string_view name, std::string bytes) -> Result<> {
        count(bytes.size());
        return writer.add(name, std::move(bytes));
    };
    TF_TRY(add("manifest.json", encode(json::Value(std::move(manifest)))));
    TF_TRY(add("items.json", encode(items)));
    TF_TRY(add("reminders.json", encode(arrayOrNull(state->reminders))));
    TF_TRY(add("tags.json", encode(tags)));
    TF_TRY(add("item_tags.json", encode(itemTags)));
    json::Array imageNames;
    for (auto const& [name, file] : photoFiles) {
        sizes.photoBytes += file.size;
        count(file.size);
        TF_TRY(writer.addLoaded(name, file.size, [this, id = file.photoId] { return m_store.readImage(id); }));
        imageNames.emplace_back(name);
    }

    ExportedBackup result;
    TF_TRY(writer.finish());
    result.archive = TF_TRY(files::openAndUnlink(archivePath));
    struct stat written {};
    if (::fstat(result.archive.get(), &written) != 0)
        return fail(Error::fromErrno("cannot read the archive", errno));
    sizes.archiveBytes = static_cast<std::size_t>(written.st_size);
    result.sizes = sizes;
    result.fileName = backupFileName(nowMs);
    json::Object summary;
    summary.set("objects", items);
    summary.set("images", json::Value(std::move(imageNames)));
    summary.set("reminders", json::Value(json::Array(state->reminders.begin(), state->reminders.end())));
    summary.set("tags", tags);
    result.summary = json::Value(std::move(summary));
    return result;
}

} // namespace trovefold::backup
