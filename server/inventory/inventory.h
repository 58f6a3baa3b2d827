// inventory.h: the inventory of one workspace: items, listing and detail views, tags, reminders, search, cost.
//
// Every write is one store transaction that checks first and changes afterwards, so a refused operation changes
// nothing. Reads take one snapshot; the indexes derived from it are cached per immutable state version.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/inventory/inventory_sort.h"
#include "server/inventory/photo_files.h"

namespace trovefold::data {
class Store;
struct State;
} // namespace trovefold::data

namespace trovefold::inventory {

struct StateIndex;

/// Returns the name of the current photo quality profile ("high", "standard" or "economy").
using PhotoQualityProvider = std::function<std::string()>;

class Inventory {
public:
    /// `store` must outlive the inventory. `deviceId` goes into "revisionDeviceId" of every change.
    Inventory(data::Store& store, std::string deviceId, PhotoQualityProvider photoQualityProvider = {});
    Inventory(Inventory const&) = delete;
    Inventory& operator=(Inventory const&) = delete;
    ~Inventory();

    [[nodiscard]] data::Store& store() const noexcept { return m_store; }
    [[nodiscard]] std::string const& deviceId() const noexcept { return m_deviceId; }
    [[nodiscard]] PhotoQualityProvider const& photoQualityProvider() const noexcept { return m_photoQuality; }

    // ---- item lifecycle (inventory.cpp) ----------------------------------------------------------------------

    /// Creates an item from the page's input; returns its detail, or the validation / store error.
    [[nodiscard]] Result<json::Value> create(json::Value const& input);
    /// Edits, moves, positions or marks local-only one item; returns its detail, or the error.
    [[nodiscard]] Result<json::Value> update(std::string_view id, json::Value const& input);
    /// Moves the distinct selected items under `target` (empty: top level); returns how many were moved.
    [[nodiscard]] Result<std::int64_t> moveItems(std::vector<std::string> const& ids, std::string_view target);
    /// Puts the item's branch in the Trash and deletes its live reminders; returns the number of items marked.
    [[nodiscard]] Result<std::int64_t> deleteItem(std::string_view id);
    /// Takes the item's branch out of the Trash, and with `withAncestors` also every ancestor that is in the Trash
    /// (those alone, not their other contents), so the item shows in its level again; returns the number restored.
    [[nodiscard]] Result<std::int64_t> restore(std::string_view id, bool withAncestors = false);

    // ---- read views (inventory_views.cpp) --------------------------------------------------------------------

    /// One level (children of `parentId`, empty for the top level), a search over all levels when `query` is not
    /// blank, or the flat Trash. Never fails: an unknown parent gives an empty list.
    [[nodiscard]] json::Array listSorted(
        std::string_view parentId, std::string_view query, bool trash, ListOptions const& options) const;
    /// The answer {"items": listSorted(...)} as compact JSON text, written straight from the records: the same
    /// bytes as json::toCompact of that object, without a copy of each record to write out.
    [[nodiscard]] std::string listingText(
        std::string_view parentId, std::string_view query, bool trash, ListOptions const& options) const;
    /// {"items": the live items as nested {"children", "id", "name"} nodes} as compact JSON text, at any depth.
    [[nodiscard]] std::string treeText() const;
    /// The detail object of an item (Trash included); "Объект не найден" when missing or purged.
    [[nodiscard]] Result<json::Value> detailSorted(std::string_view id, ListOptions const& options) const;
    /// detailSorted with the default options.
    [[nodiscard]] Result<json::Value> detail(std::string_view id) const;

    // ---- tags (tags.cpp) -------------------------------------------------------------------------------------

    /// The live tags, each with "objectCount", sorted by lower-cased name then id.
    [[nodiscard]] json::Array tags() const;
    /// Creates, revives or returns the existing tag of that name; fails on an invalid name.
    [[nodiscard]] Result<json::Value> createTag(json::Value const& input);
    /// Renames / recolours a tag; "Тег с таким названием уже существует" or "Тег не найден".
    [[nodiscard]] Result<json::Value> updateTag(std::string_view tagId, json::Value const& input);
    /// Marks the tag and its live links deleted; "Тег не найден".
    [[nodiscard]] Result<> deleteTag(std::string_view tagId);
    /// Makes `tagIds` the item's complete set of tags; returns its live tags afterwards.
    [[nodiscard]] Result<json::Array> setItemTags(std::string_view itemId, std::vector<std::string> const& tagIds);
    /// Details of the live items carrying the tag, by name; "Тег не найден".
    [[nodiscard]] Result<json::Array> tagItems(std::string_view tagId) const;

    // ---- reminders (reminders.cpp) ---------------------------------------------------------------------------

    /// Sets or replaces the item's reminder; returns the saved reminder record.
    [[nodiscard]] Result<json::Value> saveReminder(std::string_view itemId, json::Value const& input);
    /// One {"reminder", "item"?} entry per live reminder; active first, then by due time, then id.
    [[nodiscard]] json::Array reminders() const;
    /// "snooze", "complete" or "reactivate"; returns the updated reminder record.
    [[nodiscard]] Result<json::Value> updateReminderStatus(std::string_view reminderId, std::string_view action);
    /// Deletes the item's live reminders; "Напоминание не найдено" when it has none.
    [[nodiscard]] Result<> deleteReminder(std::string_view itemId);
    /// Deletes one reminder; "Напоминание не найдено".
    [[nodiscard]] Result<> deleteReminderById(std::string_view reminderId);

    // ---- search, favourites, cost (advanced_search.cpp, cost.cpp) --------------------------------------------

    /// The filtered, flat result list of the search dialog, newest effective change first. Never fails.
    [[nodiscard]] json::Array advancedSearch(json::Value const& request) const;
    /// The answer {"items": advancedSearch(request)} as compact JSON text, written straight from the records.
    [[nodiscard]] std::string advancedSearchText(json::Value const& request) const;
    /// The favourite live items in the user's listing order.
    [[nodiscard]] json::Array favorites(ListOptions const& options) const;
    /// The cost summary object of the live inventory.
    [[nodiscard]] json::Value costSummary() const;

    /// The derived indexes of `state`, built once per state version and shared by every view.
    [[nodiscard]] std::shared_ptr<StateIndex const> indexFor(std::shared_ptr<data::State const> const& state) const;

    /// Builds the index of the current state on a background thread, so the first read after opening a
    /// workspace does not pay for it. Readers arriving meanwhile wait for that build instead of starting their
    /// own. Returns at once; destroying the inventory stops an unfinished build and joins it quickly.
    void startWarmUp();

private:
    [[nodiscard]] Result<json::Value> detailOf(
        std::shared_ptr<data::State const> const& state, std::string_view id, ListOptions const& options) const;

    /// The warm-up thread's work: the index of the current state unless a reader built one, then the store's text
    /// cache. May throw (no memory); the thread catches it.
    void warmUp(std::stop_token const& stop);

    data::Store& m_store;
    std::string m_deviceId;
    PhotoQualityProvider m_photoQuality;
    PhotoFiles m_photoFiles;                      // whether photo files exist, as the views ask it
    mutable std::mutex m_indexMutex;              // guards m_index and m_warming; m_indexBuilt waits on it
    mutable std::shared_ptr<StateIndex> m_index;  // of the last state asked for; patched forward when unshared
    mutable std::condition_variable m_indexBuilt; // signalled when the warm-up build ends
    mutable bool m_warming = false;               // guarded by m_indexMutex
    // The last cost summary and the state version it describes (weak: the cache keeps no old state alive).
    mutable std::mutex m_costMutex;
    mutable std::weak_ptr<data::State const> m_costState; // guarded by m_costMutex
    mutable json::Value m_cost;                           // guarded by m_costMutex
    // Declared last: it is stopped and joined before anything it reads goes away.
    std::jthread m_warmUp;
};

/// The cost summary of the live items of `state` (only the items are read).
[[nodiscard]] json::Value costSummary(data::State const& state);

} // namespace trovefold::inventory
