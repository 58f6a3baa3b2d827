// csv_import.h: new items from a spreadsheet: checked whole first, then created in one store transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/result.h"
#include "server/reports/csv.h"

namespace trovefold::data {
class Store;
}

namespace trovefold::reports {

/// Largest accepted file (10 MiB) and number of rows below the header.
inline constexpr std::size_t MaxImportBytes = 10 * 1024 * 1024;
inline constexpr std::size_t MaxImportRows = 100'000;
/// Errors listed in one answer; the rest are only counted.
inline constexpr std::size_t MaxListedErrors = 500;

inline constexpr std::string_view ImportTooLargeMessage = "Файл CSV больше 10 МБ";
inline constexpr std::string_view NoHeaderMessage = "В файле CSV нет строки заголовков";
inline constexpr std::string_view NoNameColumnMessage = "В файле CSV нет столбца с названием объекта";
inline constexpr std::string_view TooManyRowsMessage = "В файле CSV больше 100000 строк";
inline constexpr std::string_view ImportRefusedMessage = "Импорт отменён: в файле есть ошибки, ничего не изменено";

/// The columns the import reads; every other column is left alone.
enum class ImportColumn : std::uint8_t { Id, ParentId, Path, Name, Note, Quantity, UnitPrice, Tags, Favourite };

/// The column a header cell names: compared after trimming and lower-casing, with "_" read as a blank, in
/// English, in Russian, as this program's export names them and as another inventory program's CSV export names
/// its location, name, description, quantity, purchase price and labels columns.
[[nodiscard]] std::optional<ImportColumn> importColumn(std::string_view header);

/// The editor's price rule for typed text: blank is no price; otherwise digits with an optional fraction after
/// "." or "," (hundredths kept, a third decimal rounds half up), else "Стоимость должна быть …".
[[nodiscard]] Result<std::optional<std::int64_t>> priceFromText(std::string_view text);
/// The editor's quantity rule for typed text: blank is 1; otherwise digits between 1 and 999999999, else
/// "Количество должно быть …".
[[nodiscard]] Result<std::int64_t> quantityFromText(std::string_view text);

/// The names of a path cell: split at " / " when it holds one, else at "/", each trimmed, blanks dropped.
[[nodiscard]] std::vector<std::string> pathNames(std::string_view cell);

struct ImportOutcome {
    std::size_t rows = 0;          ///< records below the header (blank lines not counted)
    std::size_t created = 0;       ///< items made, the branches of paths included
    std::size_t tags = 0;          ///< tags made or brought back from deletion
    std::vector<LineError> errors; ///< the first MaxListedErrors, in line order
    std::size_t errorCount = 0;
};

enum class ImportMode : std::uint8_t { DryRun, Apply };

/// Reads `csv` (see readCsv) and plans one new item per row under `parentId` (empty: top level): placed below
/// the row whose "id" its "parent id" names, else along its "path" (existing live items of that name are used,
/// missing ones are created), else directly under `parentId`; its tags are found by name or created. Existing
/// items are never changed or moved. A DryRun changes nothing; an Apply with no error makes everything in one
/// store transaction, stamped by `deviceId` like any local change, and one with errors changes nothing. Fails
/// with "Родительский объект не найден" (NotFound) when `parentId` is not a live item, or with the store's write
/// error (Plain).
[[nodiscard]] Result<ImportOutcome> importItemsCsv(
    data::Store& store, std::string_view deviceId, std::string_view csv, std::string_view parentId, ImportMode mode);

} // namespace trovefold::reports
