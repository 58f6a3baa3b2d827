// store.h: the local store of one workspace: state.json, the images folder and the revision clock.
//
// The live State is immutable and shared. snapshot() hands out the current version in O(1); update() copies the
// container, lets the mutation change the copy and, on success, writes state.json and publishes the copy. A refused
// mutation therefore changes nothing by construction. When the file write fails the new version is still
// published (readers see the change, the next write persists it) and the write error is returned.
//
// Writers are serialised by m_mutex, which they hold across the file write; readers only take the short
// publication lock, so a snapshot never waits for the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/data/record_map.h"

namespace trovefold::data {

/// The seven collections of one workspace, in the order of state.json. Items, photos and exclusions are keyed by
/// id (exclusions by root id).
struct State {
    RecordMap items;
    RecordMap photos;
    RecordMap exclusions;
    std::vector<json::Value> reminders; ///< order matters (first live reminder of an item wins)
    std::vector<json::Value> tags;
    std::vector<json::Value> itemTags;
    json::Value meta = json::Value(json::Object()); ///< "device_id", "max_revision", "sync_status", others kept
};

/// Moves files and folders to the user's trash; the error is shown to the user as it is.
using RecyclePaths = std::function<Result<>(std::vector<std::filesystem::path> const&)>;

/// The smallest stamp above `stamp`, or the largest one when `stamp` is already there: a counter that arrived at
/// the top of the range (by synchronisation or import) pins, it never wraps below the stamps before it.
[[nodiscard]] constexpr std::int64_t stampAfter(std::int64_t stamp) noexcept
{
    return stamp == std::numeric_limits<std::int64_t>::max() ? stamp : stamp + 1;
}

class Store {
public:
    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;
    ~Store();

    /// Opens (creating the folders and an empty state.json when missing) the store at `root`.
    /// Fails with "empty data directory", a system error, or "cannot read local database: %w".
    [[nodiscard]] static Result<std::unique_ptr<Store>> open(std::filesystem::path const& root, RecyclePaths recycle);

    /// The current state in O(1); it never changes under the caller.
    [[nodiscard]] std::shared_ptr<State const> snapshot() const;

    /// Checks the records of the current state against state.json as it was opened, ahead of the first change:
    /// that change then copies the records the file already holds from it and encodes only the others (encoding
    /// every record takes over a second at 100,000 items while its user waits). Holds the writers' lock while it
    /// works; returns early once `stop` is requested.
    void warmTextCache(std::stop_token const& stop);

    /// The only way to change records: runs `mutation` on a private copy of the state; on success writes
    /// state.json and publishes the copy, also when the write fails. Returns the mutation's error (nothing
    /// changed, nothing written) or the write error (the change is kept in memory).
    /// The mutation must not call back into the store.
    [[nodiscard]] Result<> update(std::function<Result<>(State&)> const& mutation);

    /// The revision clock: max(now, last + 1, floor + 1), remembered in meta.max_revision; at the top of the
    /// 64-bit range it stays there (stampAfter). Call only from a mutation.
    static std::int64_t nextRevisionLocked(State& state, std::int64_t floor);
    /// nextRevisionLocked with the wall clock reading `now` (lets callers and tests pin the clock).
    static std::int64_t nextRevisionAt(State& state, std::int64_t floor, std::int64_t now);

    /// Moves state.json and images to the trash and starts an empty database that keeps `deviceId`.
    [[nodiscard]] Result<> resetLocal(std::string const& deviceId);

    [[nodiscard]] std::filesystem::path const& root() const noexcept { return m_root; }
    [[nodiscard]] std::filesystem::path const& statePath() const noexcept { return m_path; }
    [[nodiscard]] std::filesystem::path const& imagesDir() const noexcept { return m_images; }
    [[nodiscard]] std::filesystem::path const& logsDir() const noexcept { return m_logs; }

    /// images/<key with every character but [A-Za-z0-9._-] replaced by "_">.bin; never leaves images/.
    [[nodiscard]] std::filesystem::path imagePath(std::string_view key) const;
    /// Writes the image durably (tmp, fsync, rename, folder fsync). Takes no lock: readers rely on the rename.
    [[nodiscard]] Result<> saveImage(std::string_view key, std::string_view bytes) const;
    /// The image bytes; the system error (NotFound when missing) otherwise.
    [[nodiscard]] Result<std::string> readImage(std::string_view key) const;
    /// True when the image file can be queried; any failure counts as absent. The views ask this for every photo
    /// they show, so it looks the name up in the images folder kept open rather than walking the whole path.
    [[nodiscard]] bool imageExists(std::string_view key) const;
    /// Removes the image file; a failure (also a missing file) is ignored.
    void deleteImage(std::string_view key) const;

private:
    Store(std::filesystem::path root, RecyclePaths recycle);
    [[nodiscard]] Result<> load();
    [[nodiscard]] Result<> saveLocked(State const& state);
    void publish(std::shared_ptr<State const> state);
    /// (Re)opens the images folder by its path (-1 when that fails, and imageExists walks the path instead).
    void openImagesFolder();
    /// Removes temporary files of state.json writes that a crash left behind.
    void removeLeftoverTemporaries() const;

    std::mutex m_mutex;                // writers: load, update, resetLocal (held across the file write)
    mutable std::mutex m_publishMutex; // guards m_state only, never held across anything slow
    std::filesystem::path m_root;
    std::filesystem::path m_path;
    std::filesystem::path m_images;
    std::filesystem::path m_logs;
    // Read by imageExists without a lock. Writers never close the number while the store lives: a reopened folder
    // replaces what it refers to (dup3), so a reader never meets a closed or reused descriptor.
    std::atomic<int> m_imagesFolder { -1 };
    std::atomic<bool> m_imagesFolderTrusted { false }; // false while the folder could not be opened by its path
    std::shared_ptr<State const> m_state;              // guarded by m_publishMutex
    RecyclePaths m_recycle;
    struct TextCache;
    std::unique_ptr<TextCache> m_cache; // serialised record text per immutable record, guarded by m_mutex
};

/// The state.json text of `state` (two-blank pretty JSON, seven keys in fixed order, no trailing line feed).
[[nodiscard]] std::string serializeState(State const& state);
/// Parses state.json text into a normalised State, or "cannot read local database: %w".
[[nodiscard]] Result<State> parseState(std::string_view text);

/// True when the canonical texts of the two records are identical.
[[nodiscard]] bool recordsEqual(json::Value const& a, json::Value const& b);

} // namespace trovefold::data
