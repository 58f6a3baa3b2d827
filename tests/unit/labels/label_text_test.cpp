// label_text_test.cpp: title wrapping and shortening, measured one unit per character so cases read exactly.
#include "server/labels/label_text.h"

#include "server/core/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace trovefold::labels {
namespace {

using ::testing::ElementsAreArray;

double oneUnitPerCharacter(std::string_view text) { return static_cast<double>(text::codePointCount(text)); }

struct WrapCase {
    std::string_view name;
    std::string_view text;
    std::size_t maxLines;
    double width;
    std::vector<std::string> expected;
};

// Keeps the test names that ctest lists readable instead of a dump of the case's bytes.
void PrintTo(WrapCase const& wrapCase, std::ostream* out) { *out << wrapCase.name; }

class WrapTest : public ::testing::TestWithParam<WrapCase> { };

TEST_P(WrapTest, BreaksAsExpected)
{
    auto const& param = GetParam();
    EXPECT_THAT(
        wrapPDFText(param.text, param.maxLines, param.width, oneUnitPerCharacter), ElementsAreArray(param.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, WrapTest,
    ::testing::Values(WrapCase { "FitsOnOneLine", "Шкаф", 2, 10, { "Шкаф" } },
        WrapCase {
            "BreaksAtBlanksAndEllipsizesTheLastLine", "Коробка с зимними вещами", 2, 10, { "Коробка с", "зимними…" } },
        WrapCase {
            "CutsALongWordAcrossLinesWithoutLoss", "абвгдежзийклмнопрстуфхцч", 2, 10, { "абвгдежзий", "клмнопрст…" } },
        WrapCase { "WordFillingExactlyTwoLinesNeedsNoEllipsis", "абвгдежзийклмнопрсту", 2, 10,
            { "абвгдежзий", "клмнопрсту" } },
        WrapCase { "CollapsesWhiteSpace", "  a\t\tb \n c  ", 2, 10, { "a b c" } },
        WrapCase { "BlankTextIsUntitled", " \t ", 2, 10, { "Без названия" } },
        WrapCase { "OneLineOnlyShortensIt", "один два три", 1, 8, { "один дв…" } },
        WrapCase { "WidthBelowOneCharacterStillEnds", "abc", 2, 0.5, { "a", "…" } }),
    [](auto const& testInfo) { return std::string(testInfo.param.name); });

TEST(EllipsizeTest, ShortensUntilTextAndSuffixFit)
{
    struct Case {
        std::string_view text;
        double width;
        std::string_view expected;
    };
    for (auto const& [input, width, expected] : std::initializer_list<Case> {
             { "  abc  ", 10, "abc…" },
             { "abcdef", 4, "abc…" },
             { "ab cd", 3, "ab…" }, // the blank left at the cut is trimmed away
             { "abc", 0.5, "…" },
             { "", 5, "…" },
         }) {
        EXPECT_EQ(ellipsizePDFText(input, "…", width, oneUnitPerCharacter), expected) << "text \"" << input << "\"";
    }
}

TEST(FirstCharactersTest, CountsCharactersNotBytes)
{
    EXPECT_EQ(firstCharacters("Привет", 3), "При");
    EXPECT_EQ(firstCharacters("ab", 5), "ab");
    EXPECT_EQ(firstCharacters("a×b", 2), "a×");
}

} // namespace
} // namespace trovefold::labels
