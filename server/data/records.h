// records.h: the record kinds of an inventory (items, photos, exclusions, reminders, tags, item-tag links),
// their normalisers and the field rules shared by every subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::data {

/// Each normaliser returns a new record with every field it owns present in its normalised type;
/// unknown keys travel along untouched.
[[nodiscard]] json::Value normalizeItem(json::Value const& record);
[[nodiscard]] json::Value normalizePhoto(json::Value const& record);
[[nodiscard]] json::Value normalizeExclusion(json::Value const& record);
/// For reminders, tags and item-tag links: only the revision fields and "deleted".
[[nodiscard]] json::Value normalizeRevisionRecord(json::Value const& record);

/// null → []; an array of objects → shallow copies; otherwise "customCodes must contain objects" or
/// "customCodes must be an array".
[[nodiscard]] Result<json::Value> normalizeCustomCodes(json::Value const& value);

/// lower-case(trim(name + " " + note)).
[[nodiscard]] std::string normalizedSearch(std::string_view name, std::string_view note);

/// Canonical text of a record: compact, sorted keys, canonical escapes. Used for equality and tie-breaks.
[[nodiscard]] std::string jsonKey(json::Value const& record);

/// Fails with the name message (above 100 UTF-16 units) or the note message (above 5000), name first.
[[nodiscard]] Result<> validateItemText(std::string_view name, std::string_view note);

/// The purchase price in minor units, nullopt for no price, or the price message.
[[nodiscard]] Result<std::optional<std::int64_t>> parsePurchasePriceMinor(json::Value const& value);
/// The quantity (1 for missing or blank), or the quantity message.
[[nodiscard]] Result<std::int64_t> parseItemQuantity(json::Value const& value);

/// One item's place in the tree: its id and its parent's id (empty at the top).
struct ParentLink {
    std::string_view id;
    std::string_view parentId;
};

/// The roots and every id below them through `links`, each once, breadth-first: the roots first in their order,
/// then children in the order of `links`. A cycle ends the walk; the views point into `roots` and `links`.
[[nodiscard]] std::vector<std::string_view> branchesBelow(
    std::span<std::string_view const> roots, std::span<ParentLink const> links);

/// The roots and every item below them (breadth-first over "parentId"; cycles end the walk).
[[nodiscard]] std::set<std::string, std::less<>> collectBranchIds(
    std::set<std::string, std::less<>> const& roots, std::vector<json::Value> const& items);

/// Fixed user messages of this module (Russian, exactly as the page expects them).
inline constexpr std::string_view DefaultItemName = "Без названия";
inline constexpr std::string_view ItemNotFoundMessage = "Объект не найден";
inline constexpr std::string_view NameTooLongMessage = "Название объекта не может быть длиннее 100 символов";
inline constexpr std::string_view NoteTooLongMessage = "Заметка не может быть длиннее 5000 символов";
inline constexpr std::string_view PriceMessage
    = "Стоимость должна быть неотрицательным числом с точностью до двух знаков";
inline constexpr std::string_view QuantityMessage = "Количество должно быть целым числом от 1 до 999999999";

} // namespace trovefold::data
