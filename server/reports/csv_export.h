// csv_export.h: the spreadsheet of the live items, one row per item in tree order.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/result.h"

namespace trovefold::data {
struct State;
}

namespace trovefold::reports {

/// The header of the export, in column order; the import knows these names.
inline constexpr std::array<std::string_view, 14> ExportColumns { "id", "parent id", "path", "name", "note", "quantity",
    "unit price", "value", "tags", "favourite", "reminder due", "created", "updated", "photo count" };

/// Joins the tags of one cell.
inline constexpr std::string_view TagSeparator = "; ";

/// Minor units as a decimal with two places ("1250" → "12.50"), the form the editor shows.
[[nodiscard]] std::string decimalPrice(std::int64_t minor);
/// Milliseconds since the epoch as local "YYYY-MM-DD HH:MM:SS", which spreadsheet programs read as a date.
[[nodiscard]] std::string localDateTime(std::int64_t millis);

/// The CSV text: a UTF-8 byte-order mark (spreadsheet programs need it to read Cyrillic right), the header and one
/// row per live item of the branch at `rootId` (the whole inventory when empty), comma-separated, CR LF line
/// ends, every cell guarded against running as a formula. Fails with "Объект не найден" (NotFound) for a root
/// that is missing, in the Trash or purged.
[[nodiscard]] Result<std::string> exportItemsCsv(data::State const& state, std::string_view rootId);

/// "trovefold-items-YYYY-MM-DD.csv" with the local date of `now`.
[[nodiscard]] std::string exportFileName(std::chrono::system_clock::time_point now);

} // namespace trovefold::reports
