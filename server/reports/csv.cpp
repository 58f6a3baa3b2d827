// csv.cpp: the CSV reader and writer.
#include "server/reports/csv.h"

#include <array>

#include "server/core/text.h"

namespace trovefold::reports {
namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The separator of the first line: the most frequent of comma, semicolon and tab outside quotes.
char detectSeparator(std::string_view text)
{
    std::array<std::size_t, 3> counts {};
    constexpr std::array<char, 3> Candidates { ',', ';', '\t' };
    bool quoted = false;
    for (char const c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted) {
            for (std::size_t i = 0; i < Candidates.size(); ++i)
                counts[i] += c == Candidates[i] ? 1 : 0;
        }
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < Candidates.size(); ++i) {
        if (counts[i] > counts[best])
            best = i;
    }
    return Candidates[best];
}

// The first byte that is not part of valid UTF-8, or npos.
std::size_t firstInvalidByte(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < text.size();) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t const length = text::validSequenceLength(text, i);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string_view::npos;
}

bool isBlankRecord(std::vector<std::string> const& cells)
{
    for (auto const& cell : cells) {
        if (!cell.empty())
            return false;
    }
    return true;
}

} // namespace

CsvTable readCsv(std::string_view text, std::size_t maxRecords)
{
    CsvTable table;
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());

    std::size_t line = 1;
    // Invalid bytes are found first, so no record is read from a file in another encoding; the line is where
    // the byte sits.
    if (std::size_t const bad = firstInvalidByte(text); bad != std::string_view::npos) {
        std::size_t badLine = 1;
        for (std::size_t i = 0; i < bad; ++i) {
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
                ++badLine;
        }
        table.problem = LineError { badLine, std::string(NotUtf8Message) };
        return table;
    }

    if (text.size() >= 5 && (text.starts_with("sep=") || text.starts_with("SEP="))
        && (text.size() == 5 || text[5] == '\n' || text[5] == '\r')) {
        table.separator = text[4];
        std::size_t skip = 5;
        if (skip < text.size() && text[skip] == '\r')
            ++skip;
        if (skip < text.size() && text[skip] == '\n')
            ++skip;
        text.remove_prefix(skip);
        ++line;
    } else {
        table.separator = detectSeparator(text);
    }
    char const separator = table.separator;

    std::size_t i = 0;
    while (i < text.size()) {
        CsvRecord record;
        record.line = line;
        std::string cell;
        bool endOfRecord = false;
        while (!endOfRecord) {
            if (i < text.size() && text[i] == '"') {
                std::size_t const opened = line;
                ++i;
                bool closed = false;
                while (i < text.size()) {
                    char const c = text[i];
                    if (c == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            cell += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        closed = true;
                        break;
                    }
                    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
                        ++line;
                    cell += c;
                    ++i;
                }
                if (!closed) {
                    table.problem = LineError { opened, std::string(UnclosedQuoteMessage) };
                    return table;
                }
            }
            // Unquoted text, or what follows a closing quote, up to the separator or the line's end.
            while (i < text.size() && text[i] != separator && text[i] != '\n' && text[i] != '\r')
                cell += text[i++];
            record.cells.push_back(std::move(cell));
            cell.clear();
            if (i >= text.size()) {
                endOfRecord = true;
            } else if (text[i] == separator) {
                ++i;
            } else {
                i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
                ++line;
                endOfRecord = true;
            }
        }
        if (isBlankRecord(record.cells))
            continue;
        if (table.records.size() == maxRecords) {
            table.truncated = true;
            table.firstLeftOut = record.line;
            return table;
        }
        table.records.push_back(std::move(record));
    }
    return table;
}

std::string guardCell(std::string_view cell)
{
    bool const formula = !cell.empty() && startsFormula(cell.front());
    bool const guardedLooking = cell.size() >= 2 && cell.front() == '\'' && (startsFormula(cell[1]) || cell[1] == '\'');
    std::string guarded;
    guarded.reserve(cell.size() + 1);
    if (formula || guardedLooking)
        guarded += '\'';
    guarded += cell;
    return guarded;
}

std::string_view unguardCell(std::string_view cell) noexcept
{
    if (cell.size() >= 2 && cell.front() == '\'' && (startsFormula(cell[1]) || cell[1] == '\''))
        cell.remove_prefix(1);
    return cell;
}

void appendCsvRecord(std::string& out, std::span<std::string const> cells, char separator)
{
    bool first = true;
    for (auto const& raw : cells) {
        if (!first)
            out += separator;
        first = false;
        std::string const cell = guardCell(raw);
        if (cell.find_first_of(std::string { separator, '"', '\n', '\r' }) == std::string::npos) {
            out += cell;
            continue;
        }
        out += '"';
        for (char const c : cell) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    out += "\r\n";
}

} // namespace trovefold::reports
