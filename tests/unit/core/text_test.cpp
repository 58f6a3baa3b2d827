// text_test.cpp: Unicode trim, case mapping and lengths over UTF-8.
#include "server/core/text.h"

#include <string>

#include <gtest/gtest.h>

namespace trovefold::text {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpace)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    Case const cases[] = {
        { "  plain  ", "plain" },
        { "\t\n\v\f\r x \r\n", "x" },
        { "\xC2\xA0no-break\xC2\xA0", "no-break" },               // U+00A0
        { "\xE3\x80\x80ideographic\xE3\x80\x80", "ideographic" }, // U+3000
        { "\xE2\x80\xA8line\xE2\x80\xA9", "line" },               // U+2028, U+2029
        { "\xE2\x80\x83"
          "em\xE2\x80\xAF",
            "em" },                         // U+2003, U+202F
        { "\xC2\x85next\xC2\x85", "next" }, // U+0085
        { "inner  \xC2\xA0 space", "inner  \xC2\xA0 space" },
        { "\xE2\x80\x8B"
          "zero-width\xEF\xBB\xBF",
            "\xE2\x80\x8B"
            "zero-width\xEF\xBB\xBF" }, // not white space
        { " \xFF ", "\xFF" },           // an invalid byte is not space and survives
        { "\xE3\x80 ", "\xE3\x80" },    // a truncated sequence at the end is not space either
        { "", "" },
        { " \xC2\xA0\xE3\x80\x80 ", "" },
        { "😀 ", "😀" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(trim(c.input), c.expected) << "input: " << c.input;
    EXPECT_TRUE(isBlank(" \xE2\x80\xA8\t"));
    EXPECT_FALSE(isBlank(" . "));
}

TEST(TextTest, CaseMappingCoversCyrillicAndGreek)
{
    struct Case {
        std::string input;
        std::string lower;
        std::string upper;
    };
    Case const cases[] = {
        { "Box", "box", "BOX" },
        { "Коробка ЁЖ", "коробка ёж", "КОРОБКА ЁЖ" },
        { "ΣΟΦΊΑ σοφία", "σοφία σοφία", "ΣΟΦΊΑ ΣΟΦΊΑ" },
        { "ÀÉÎÕÜ", "àéîõü", "ÀÉÎÕÜ" },
        { "123 !?", "123 !?", "123 !?" },
        { "😀", "😀", "😀" },
    };
    for (Case const& c : cases) {
        EXPECT_EQ(toLower(c.input), c.lower) << c.input;
        EXPECT_EQ(toUpper(c.input), c.upper) << c.input;
    }
    EXPECT_EQ(toLower("A\xFFZ"), "a\xEF\xBF\xBDz");
}

TEST(TextTest, CaseFoldingMatchesVariants)
{
    EXPECT_EQ(caseFold("ΣΑΣ"), caseFold("σας"));
    EXPECT_EQ(caseFold("ПРИВЕТ"), caseFold("привет"));
    EXPECT_EQ(caseFold("Straße"), caseFold("STRASSE"));
}

TEST(TextTest, Utf16LengthCountsSurrogatePairs)
{
    struct Case {
        std::string input;
        std::size_t utf16;
        std::size_t codePoints;
    };
    Case const cases[] = {
        { "", 0, 0 }, { "abc", 3, 3 }, { "ёж", 2, 2 }, { "€", 1, 1 }, { "😀", 2, 1 }, { "a😀b👍🏽", 8, 5 },
        { "\xFF\xFE", 2, 2 }, // each invalid byte counts once
    };
    for (Case const& c : cases) {
        EXPECT_EQ(utf16Length(c.input), c.utf16) << c.input;
        EXPECT_EQ(codePointCount(c.input), c.codePoints) << c.input;
    }
    std::string hundredEmoji;
    for (int i = 0; i < 100; ++i)
        hundredEmoji += "😀";
    EXPECT_EQ(utf16Length(hundredEmoji), 200u);
}

TEST(TextTest, DecodeAndEncodeRoundTrip)
{
    std::string const input = "aé€😀";
    std::string out;
    std::size_t index = 0;
    std::u32string codePoints;
    while (index < input.size()) {
        char32_t const c = decodeNext(input, index);
        codePoints.push_back(c);
        appendUtf8(out, c);
    }
    EXPECT_EQ(codePoints, U"aé€😀");
    EXPECT_EQ(out, input);

    std::string const invalid = "\xC3";
    index = 0;
    EXPECT_EQ(decodeNext(invalid, index), U'\xFFFD');
    EXPECT_EQ(index, 1u);
}

} // namespace
} // namespace trovefold::text
