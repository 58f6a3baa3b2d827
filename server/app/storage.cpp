// storage.cpp: storage accounting over the store's folders and one snapshot of its records.
#include "server/app/storage.h"

#include <cerrno>
#include <set>
#include <string>
#include <system_error>

#include "server/core/files.h"
#include "server/core/values.h"
#include "server/data/store.h"

namespace trovefold::server {

namespace {

namespace fs = std::filesystem;

[[nodiscard]] bool vanished(std::error_code const& error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// One folder level at a time, so that a subfolder removed while we walk is skipped instead of ending the walk.
Result<> addFolder(fs::path const& folder, std::uint64_t& total)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return vanished(error) ? Result<>() : fail(Error::fromErrno("read folder " + folder.string(), error.value()));
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        auto const& entry = *entries;
        std::error_code statusError;
        // The link itself, not its target: a symbolic link never counts, even one that points at a photo.
        auto const status = entry.symlink_status(statusError);
        if (statusError) {
            if (vanished(statusError))
                continue;
            return fail(Error::fromErrno("stat " + entry.path().string(), statusError.value()));
        }
        if (fs::is_directory(status)) {
            TF_TRY(addFolder(entry.path(), total));
            continue;
        }
        if (!fs::is_regular_file(status))
            continue;
        std::error_code sizeError;
        auto const size = fs::file_size(entry.path(), sizeError);
        if (sizeError) {
            if (vanished(sizeError))
                continue;
            return fail(Error::fromErrno("size " + entry.path().string(), sizeError.value()));
        }
        total += size;
    }
    if (error && !vanished(error))
        return fail(Error::fromErrno("read folder " + folder.string(), error.value()));
    return {};
}

bool isDeleted(json::Value const& record) { return boolVal(record.get("deleted")); }

} // namespace

Result<std::uint64_t> directoryBytes(std::filesystem::path const& folder)
{
    std::uint64_t total = 0;
    TF_TRY(addFolder(folder, total));
    return total;
}

Result<std::uint64_t> fileBytes(std::filesystem::path const& path)
{
    std::error_code error;
    auto const status = fs::status(path, error);
    if (error)
        return vanished(error) ? Result<std::uint64_t>(0)
                               : fail(Error::fromErrno("stat " + path.string(), error.value()));
    if (!fs::is_regular_file(status))
        return 0;
    auto const size = fs::file_size(path, error);
    if (error)
        return vanished(error) ? Result<std::uint64_t>(0)
                               : fail(Error::fromErrno("size " + path.string(), error.value()));
    return size;
}

Result<json::Value> calculateStorageSnapshot(data::Store const& store)
{
    auto const photosBytes = TF_TRY(directoryBytes(store.imagesDir()));
    auto const databaseBytes = TF_TRY(fileBytes(store.statePath()));
    auto const cacheBytes = TF_TRY(directoryBytes(store.root() / "cache"));

    auto const state = store.snapshot();
    std::set<std::string_view> liveItems;
    std::set<std::string_view> trashedItems;
    for (auto const& [id, item] : state->items) {
        if (boolVal(item.get("purged")))
            continue;
        (isDeleted(item) ? trashedItems : liveItems).insert(id);
    }
    std::int64_t photoCount = 0;
    std::uint64_t trashPhotoBytes = 0;
    for (auto const& [id, photo] : state->photos) {
        if (isDeleted(photo))
            continue;
        auto const itemId = stringVal(photo.get("itemId"));
        if (liveItems.contains(itemId))
            ++photoCount;
        else if (trashedItems.contains(itemId))
            trashPhotoBytes += TF_TRY(fileBytes(store.imagePath(id)));
    }

    json::Value storage = json::Value::newObject();
    auto const setBytes = [&storage](std::string_view key, std::uint64_t bytes) {
        storage.set(std::string(key), json::Value::integer(static_cast<std::int64_t>(bytes)));
    };
    setBytes("photosBytes", photosBytes);
    setBytes("databaseBytes", databaseBytes);
    setBytes("cacheBytes", cacheBytes);
    setBytes("trashPhotoBytes", trashPhotoBytes);
    setBytes("totalBytes", photosBytes + databaseBytes + cacheBytes);
    storage.set("objectCount", json::Value::integer(static_cast<std::int64_t>(liveItems.size())));
    storage.set("photoCount", json::Value::integer(photoCount));
    storage.set("trashCount", json::Value::integer(static_cast<std::int64_t>(trashedItems.size())));
    return storage;
}

Result<> clearTemporaryStorage(data::Store const& store)
{
    auto const cache = store.root() / "cache";
    std::error_code error;
    fs::remove_all(cache, error);
    if (error)
        return fail(Error::fromErrno("remove " + cache.string(), error.value()));
    return files::createDirectories(cache, 0755);
}

} // namespace trovefold::server
