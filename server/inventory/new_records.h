// new_records.h: the records a new item, tag or tag link starts as, for every path that creates them inside a
// store transaction (the editor, the tag manager and the spreadsheet import), so they all agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/core/json.h"

namespace trovefold::data {
struct State;
}

namespace trovefold::inventory {

inline constexpr std::string_view EnterItemNameMessage = "Введите название объекта";
inline constexpr std::string_view ParentNotFoundMessage = "Родительский объект не найден";
inline constexpr std::string_view TooManyTagsMessage = "Нельзя назначить больше 30 тегов";

/// The checked input of a new item (the editor's rules already applied).
struct NewItem {
    std::string id;
    std::string name;
    std::string note;
    std::string parentId; ///< empty: top level
    std::optional<std::int64_t> purchasePriceMinor;
    std::int64_t quantity = 1;
    bool favorite = false;
};

/// The item record as it is stored: created and changed at `now`, stamped `stamp` by `deviceId`, every field in
/// its normal form (normalizeItem gives it back unchanged). The names and note must already be checked and trimmed.
[[nodiscard]] json::Value newItemRecord(
    NewItem const& item, std::int64_t now, std::int64_t stamp, std::string_view deviceId);

/// What ensureTagLocked found or did.
struct EnsuredTag {
    json::Value tag;      ///< the live tag record afterwards
    bool changed = false; ///< created, or revived from the Trash of tags
};

/// The live tag whose name matches `name` (trimmed, already validated); otherwise the newest deleted one of that
/// name revived, or a new tag with the name-derived id (the next free one when a renamed tag holds it). Takes a
/// stamp only when it changes something. Call from inside a store mutation.
[[nodiscard]] EnsuredTag ensureTagLocked(
    data::State& state, std::string_view name, std::int64_t colour, std::int64_t now, std::string_view deviceId);

/// A live link of `itemId` to `tagId`, stamped and normalised.
[[nodiscard]] json::Value newTagLink(
    std::string_view itemId, std::string_view tagId, std::int64_t now, std::int64_t stamp, std::string_view deviceId);

} // namespace trovefold::inventory
