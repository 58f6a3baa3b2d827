// backup_manager.h: full ZIP backups of one workspace ("trovefold-android" format, version 2) and their
// merging import.
//
// The export contains everything, branches kept only on this computer included (their roots are listed in
// the manifest). The import is a merge: every record it brings gets a fresh stamp of this device so it wins
// everywhere once synchronised, while records the archive does not mention stay. The archive is checked
// completely before anything is written, and the store changes in one transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/core/unique_fd.h"
#include "server/data/store.h"

namespace trovefold::backup {

inline constexpr std::string_view Format = "trovefold-android";
inline constexpr std::int64_t FormatVersion = 2;
inline constexpr std::size_t MaxArchiveBytes = 734'003'200; // 700 MiB
inline constexpr std::size_t MaxEntryBytes = 83'886'080;    // 80 MiB
inline constexpr std::size_t MaxEntries = 50'000;
inline constexpr std::size_t MaxPhotoBytes = 734'003'200;
inline constexpr std::size_t MaxPhotosPerItem = 10;
inline constexpr std::size_t MaxTagsPerItem = 30;

inline constexpr std::string_view ArchiveTooLargeMessage = "ZIP-копия слишком большая";
inline constexpr std::string_view NotAZipMessage = "Выбранный файл не является корректным ZIP-архивом";
inline constexpr std::string_view TooManyEntriesMessage = "ZIP-копия содержит слишком много файлов";
inline constexpr std::string_view UnsafeEntryMessage = "Небезопасная или слишком большая запись ZIP: %s";
inline constexpr std::string_view DuplicateEntryMessage = "Повторяющаяся запись ZIP: %s";
inline constexpr std::string_view PhotosTooLargeMessage = "Распакованные фотографии ZIP-копии слишком большие";
inline constexpr std::string_view TooManyTagsMessage = "Объект %s содержит больше 30 тегов";
inline constexpr std::string_view MissingEntryMessage = "ZIP-копия не содержит %s";
inline constexpr std::string_view UnsupportedFormatMessage = "Неподдерживаемый формат резервной копии Trovefold";
inline constexpr std::string_view BadTagIdsMessage = "ZIP-копия содержит некорректные или повторяющиеся ID тегов";
inline constexpr std::string_view BadTagMessage = "Некорректный тег в ZIP-копии: %w";
inline constexpr std::string_view BadLinksMessage = "ZIP-копия содержит некорректные или повторяющиеся связи тегов";
inline constexpr std::string_view ItemWithoutIdMessage = "ZIP-копия содержит объект без ID";
inline constexpr std::string_view DuplicateItemIdMessage = "Повторяющийся ID объекта в копии: %s";
inline constexpr std::string_view BadItemMessage = "Некорректный объект %s в ZIP-копии: %w";
inline constexpr std::string_view BadCustomCodesMessage = "Объект %s содержит некорректное поле customCodes: %w";
inline constexpr std::string_view PhotoMissingMessage = "В ZIP-копии отсутствует %s";
inline constexpr std::string_view DuplicatePhotoIdMessage = "Повторяющийся ID фотографии в копии: %s";
inline constexpr std::string_view LinkToMissingMessage = "ZIP-копия содержит связь с отсутствующим объектом или тегом";
inline constexpr std::string_view BadRemindersMessage = "ZIP-копия содержит некорректные напоминания";
inline constexpr std::string_view ParentMissingMessage = "Родитель объекта %s отсутствует в текущей базе и ZIP-копии";
inline constexpr std::string_view CycleMessage = "ZIP-копия содержит цикл вложенности у объекта %s";
inline constexpr std::string_view BeyondImportLimitsMessage
    = "ZIP-копия получается больше, чем программа может загрузить обратно (до 700 МБ, до 80 МБ на файл и до 50 000 "
      "файлов); удалите лишние фотографии или разделите вещи по пространствам";

/// The sizes that decide whether an archive can be imported again.
struct ArchiveSizes {
    std::size_t entries = 0;      ///< files in the archive
    std::size_t largestEntry = 0; ///< bytes of the largest file, uncompressed
    std::size_t photoBytes = 0;   ///< bytes of all photo files, uncompressed
    std::size_t archiveBytes = 0; ///< bytes of the archive itself
};

/// Fails with BeyondImportLimitsMessage when importBackup would refuse an archive of these sizes: a backup the
/// program cannot load again must never be handed out as if it were one.
[[nodiscard]] Result<> checkImportLimits(ArchiveSizes const& sizes);

struct ExportedBackup {
    std::string fileName;    ///< "Trovefold_backup_YYYY-MM-DD_HH-MM.zip" in local time
    UniqueFd archive { -1 }; ///< the ZIP archive (sizes.archiveBytes long): a file no name refers to, gone with it
    json::Value summary;     ///< {"objects": item entries, "images": entry names, "reminders", "tags"}
    ArchiveSizes sizes;
};

class ZipReader;

class BackupManager {
public:
    /// The store must outlive the manager; constructing one is cheap.
    BackupManager(data::Store& store, std::string deviceId);

    /// Writes the archive of the whole workspace to a private file in the workspace's "cache" folder, reading one
    /// photo at a time; nothing in the store changes.
    [[nodiscard]] Result<ExportedBackup> exportBackup() const;
    /// exportBackup with a pinned export time (milliseconds since the epoch).
    [[nodiscard]] Result<ExportedBackup> exportBackupAt(std::int64_t nowMs) const;

    /// Checks the archive completely, writes its photo files, then merges it into the store in one update.
    /// Returns {"objects", "images", "reminders", "tags"} counts; every failure carries the user message.
    /// Entries are inflated one at a time and photos are read twice (checked, then written) rather than held.
    [[nodiscard]] Result<json::Value> importBackup(std::string_view archive) const;
    /// The same for an archive in a file (read from its start), which the import owns.
    [[nodiscard]] Result<json::Value> importBackup(UniqueFd archive) const;

    /// Where archives being written or read wait: the workspace's temporary folder.
    [[nodiscard]] std::filesystem::path scratchFolder() const;

private:
    [[nodiscard]] Result<json::Value> importArchive(ZipReader const& archive) const;

    data::Store& m_store;
    std::string m_deviceId;
};

/// Reads entry `name` (at most MaxEntryBytes + 1 bytes) and decodes it as JSON; "ZIP-копия не содержит %s" when
/// the entry is missing, the decoding error when it is too long or malformed.
[[nodiscard]] Result<json::Value> readZipJSON(ZipReader const& archive, std::string_view name);

/// Every non-empty "parentId" names an item of `items`, and no walk upwards meets itself.
[[nodiscard]] Result<> validateBackupHierarchy(data::RecordMap const& items);

/// The merge key of a record: the value of `keyName`, or "itemId" NUL "tagId" when `keyName` is empty.
[[nodiscard]] std::string backupRecordKey(json::Value const& record, std::string_view keyName);

/// The running stamp of one import transaction.
struct MergeClock {
    data::State& state;
    std::int64_t counter; ///< the largest stamp handed out so far (floor of the next one)
    std::int64_t now;
    std::string_view deviceId;

    /// The next stamp from the store's revision clock.
    std::int64_t next();
    /// Gives `record` the next stamp, as a change of this device.
    void stamp(json::Value& record);
    /// A deleted copy of `record`, stamped now.
    [[nodiscard]] json::Value tombstone(json::Value record);
};

/// Missing or non-positive creation and update times become `now`.
void fixTimes(json::Value& record, std::int64_t now);

/// Merges imported reminders or links into `stored`: records of imported items the archive lacks become
/// tombstones, imported records replace the stored one with the same key or are appended.
void mergeBackupRevisionRecords(std::vector<json::Value>& stored, std::vector<json::Value> const& imported,
    std::set<std::string, std::less<>> const& importedItems, std::string_view keyName, MergeClock& clock);

/// Imported tags replace the stored tag with the same id or are appended; stored tags are never tombstoned.
void mergeBackupTags(std::vector<json::Value>& stored, std::vector<json::Value> const& imported, MergeClock& clock);

} // namespace trovefold::backup
