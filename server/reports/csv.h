// csv.h: reading and writing spreadsheet text (RFC 4180), with the guard that keeps a cell from running as a
// spreadsheet formula.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trovefold::reports {

/// One record of a CSV text and the line (from 1) where it begins; a quoted cell may span several lines.
struct CsvRecord {
    std::size_t line = 0;
    std::vector<std::string> cells;
};

/// Something wrong at a line of the text, in a user sentence.
struct LineError {
    std::size_t line = 0;
    std::string message;
};

inline constexpr std::string_view NotUtf8Message = "Файл CSV должен быть в кодировке UTF-8";
inline constexpr std::string_view UnclosedQuoteMessage = "В файле CSV не закрыта кавычка";

/// The records of a CSV text and the separator they were read with.
struct CsvTable {
    char separator = ',';
    std::vector<CsvRecord> records; ///< the header first; blank lines are left out
    /// The first thing that stopped the reading (bytes that are not UTF-8, a quote left open); the records before
    /// it are kept. At most `maxRecords` records are read: `truncated` tells that more followed.
    std::optional<LineError> problem;
    bool truncated = false;
    std::size_t firstLeftOut = 0; ///< the line of the first record not read, when truncated
};

/// Reads `text`: a UTF-8 byte-order mark is skipped; the separator is the one of comma, semicolon and tab that
/// occurs most often outside quotes in the first line (comma on a tie), unless a first line "sep=X" names it, as
/// spreadsheet programs write. Lines end in CR LF, LF or CR. A quoted cell holds separators and line breaks, with
/// "" for a quote; text after its closing quote is kept, as spreadsheet programs do.
[[nodiscard]] CsvTable readCsv(std::string_view text, std::size_t maxRecords);

/// True when a spreadsheet would take a cell that starts with `first` as a formula ("=", "+", "-", "@", tab, CR).
[[nodiscard]] constexpr bool startsFormula(char first) noexcept
{
    return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r';
}

/// The cell as written to a spreadsheet: one apostrophe in front of a cell that starts like a formula (the OWASP
/// rule), and in front of one that already starts with an apostrophe followed by such a start or by another
/// apostrophe, so that unguardCell gives back every text exactly.
[[nodiscard]] std::string guardCell(std::string_view cell);
/// The inverse of guardCell.
[[nodiscard]] std::string_view unguardCell(std::string_view cell) noexcept;

/// Appends one record: every cell guarded, quoted when it holds the separator, a quote or a line break, the
/// cells joined by `separator`, and CR LF at the end.
void appendCsvRecord(std::string& out, std::span<std::string const> cells, char separator = ',');

} // namespace trovefold::reports
