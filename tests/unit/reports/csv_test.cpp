// csv_test.cpp: the CSV reader and writer: separators, quotes, line numbers, bad input and the formula guard.
#include "server/reports/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trovefold::reports {
namespace {

using ::testing::ElementsAre;

std::vector<std::vector<std::string>> cellsOf(CsvTable const& table)
{
    std::vector<std::vector<std::string>> cells;
    for (auto const& record : table.records)
        cells.push_back(record.cells);
    return cells;
}

TEST(CsvReadTest, SeparatorsAndQuoting)
{
    struct Case {
        std::string_view text;
        char separator;
        std::vector<std::vector<std::string>> cells;
    };
    Case const cases[] = {
        { "name,note\r\nA,b\r\n", ',', { { "name", "note" }, { "A", "b" } } },
        { "\xEF\xBB\xBFname;note\nКот;\"мяу; мур\"\n", ';', { { "name", "note" }, { "Кот", "мяу; мур" } } },
        { "name\tnote\rA\t\"x\"\"y\"", '\t', { { "name", "note" }, { "A", "x\"y" } } },
        // A separator inside quotes on the header line does not count towards the detection.
        { "\"a;b\",c\nx,y\n", ',', { { "a;b", "c" }, { "x", "y" } } },
        { "sep=;\nname,x;y\n", ';', { { "name,x", "y" } } },
        // Text after a closing quote stays, as spreadsheet programs keep it; a lone quote inside a cell too.
        { "name\n\"ab\"c\nd\"e\n", ',', { { "name" }, { "abc" }, { "d\"e" } } },
        { "name,note\n\n,\nA,\n", ',', { { "name", "note" }, { "A", "" } } },
    };
    for (auto const& c : cases) {
        CsvTable const table = readCsv(c.text, 100);
        EXPECT_EQ(table.separator, c.separator) << c.text;
        EXPECT_EQ(cellsOf(table), c.cells) << c.text;
        EXPECT_FALSE(table.problem) << c.text;
    }
}

TEST(CsvReadTest, RecordsKnowTheLineTheyStartOn)
{
    CsvTable const table = readCsv("name,note\n\"two\nlines\",x\n\nlast,\"a\r\nb\"\nend\n", 100);
    ASSERT_EQ(table.records.size(), 4U);
    EXPECT_EQ(table.records[1].cells[0], "two\nlines");
    std::vector<std::size_t> lines;
    for (auto const& record : table.records)
        lines.push_back(record.line);
    EXPECT_THAT(lines, ElementsAre(1U, 2U, 5U, 7U));
}

TEST(CsvReadTest, ProblemsNameTheirLine)
{
    CsvTable const open = readCsv("name\nA\n\"B\nC\n", 100);
    ASSERT_TRUE(open.problem);
    EXPECT_EQ(open.problem->line, 3U);
    EXPECT_EQ(open.problem->message, UnclosedQuoteMessage);
    EXPECT_EQ(open.records.size(), 2U);

    CsvTable const latin1 = readCsv("name\r\nA\r\nCaf\xE9\r\n", 100);
    ASSERT_TRUE(latin1.problem);
    EXPECT_EQ(latin1.problem->line, 3U);
    EXPECT_EQ(latin1.problem->message, NotUtf8Message);
    EXPECT_TRUE(latin1.records.empty());

    CsvTable const many = readCsv("name\nA\n\nB\nC\n", 2);
    EXPECT_TRUE(many.truncated);
    EXPECT_EQ(many.firstLeftOut, 4U);
    EXPECT_EQ(many.records.size(), 2U);
}

TEST(CsvGuardTest, FormulaStartsAreGuardedAndComeBackExactly)
{
    struct Case {
        std::string_view cell;
        std::string_view written;
    };
    Case const cases[] = {
        { "=1+2", "'=1+2" },
        { "+7", "'+7" },
        { "-5", "'-5" },
        { "@SUM(A1)", "'@SUM(A1)" },
        { "\tx", "'\tx" },
        { "\rx", "'\rx" },
        { "'=x", "''=x" },
        { "''", "'''" },
        { "'plain", "'plain" },
        { "'", "'" },
        { "a=b", "a=b" },
        { "", "" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(guardCell(c.cell), c.written) << c.cell;
        EXPECT_EQ(unguardCell(guardCell(c.cell)), c.cell) << c.cell;
    }
}

TEST(CsvWriteTest, QuotesOnlyWhatNeedsIt)
{
    std::string out;
    std::vector<std::string> const cells { "plain", "a,b", "say \"hi\"", "two\nlines", "=HYPERLINK(\"x\")", "" };
    appendCsvRecord(out, cells);
    EXPECT_EQ(out, "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"'=HYPERLINK(\"\"x\"\")\",\r\n");
    CsvTable const back = readCsv(out, 10);
    ASSERT_EQ(back.records.size(), 1U);
    std::vector<std::string> unguarded;
    for (auto const& cell : back.records[0].cells)
        unguarded.emplace_back(unguardCell(cell));
    EXPECT_EQ(unguarded, cells);
}

} // namespace
} // namespace trovefold::reports
