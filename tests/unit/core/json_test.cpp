// json_test.cpp: reading and writing JSON values.
#include "server/core/json.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace trovefold::json {
namespace {

using trovefold::testing::FailsWith;
using trovefold::testing::IsOk;

/// Parses `text` and writes it back compactly; the error text when parsing fails.
std::string roundTrip(std::string_view text)
{
    auto value = parse(text);
    if (!value)
        return "error: " + value.error().text();
    return toCompact(*value);
}

// Numbers are kept as written, so fields nobody touches round-trip byte for byte.
TEST(JsonTest, LiteralNumbersRoundTrip)
{
    auto value = parse(R"({"b":1.50,"a":[1e5,-0,12345678901234567890123,1E-2,0.000]})");
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(toCompact(*value), R"({"a":[1e5,-0,12345678901234567890123,1E-2,0.000],"b":1.50})");
    // Every number of valid syntax reads as written, also ones beyond a double's range either way.
    EXPECT_EQ(roundTrip("[1e-400,1.5e308,-0.1e309,9e308,1.8e308,-1e400,-2E+309,0e400,1E+99999]"),
        "[1e-400,1.5e308,-0.1e309,9e308,1.8e308,-1e400,-2E+309,0e400,1E+99999]");
    std::string const longInteger = "[" + std::string(400, '9') + "]";
    EXPECT_EQ(roundTrip(longInteger), longInteger);
    ASSERT_TRUE(value->get("b").isNumber());
    EXPECT_EQ(value->get("b").numberKind(), NumberKind::Literal);
}

TEST(JsonTest, TopLevelScalarsParse)
{
    EXPECT_EQ(roundTrip("123"), "123");
    EXPECT_EQ(roundTrip("-7.25e3"), "-7.25e3");
    EXPECT_EQ(roundTrip(R"("x")"), R"("x")");
    EXPECT_EQ(roundTrip("true"), "true");
    EXPECT_EQ(roundTrip("null"), "null");
    EXPECT_EQ(roundTrip(" \n\t[ 1 , { } , [ ] ] "), "[1,{},[]]");
}

TEST(JsonTest, CanonicalTextSortsKeysAndEscapes)
{
    Value record = Value::newObject();
    record.set("b", Value::integer(1));
    record.set("a", "<");
    EXPECT_EQ(toCompact(record), R"({"a":"\u003c","b":1})");
}

TEST(JsonTest, KeysSortInByteOrder)
{
    // Upper case sorts before lower case, and multi-byte UTF-8 after all of ASCII.
    EXPECT_EQ(roundTrip(R"({"é":1,"b":2,"B":3,"a":4,"":5,"ab":6})"), R"({"":5,"B":3,"a":4,"ab":6,"b":2,"é":1})");
}

TEST(JsonTest, StringsUseTheCanonicalEscapes)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    Case const cases[] = {
        { "quote \" and backslash \\", R"("quote \" and backslash \\")" },
        { "\b\f\n\r\t", R"("\b\f\n\r\t")" },
        { std::string("nul \0 bell \a esc \x1b unit \x1f", 25), R"("nul \u0000 bell \u0007 esc \u001b unit \u001f")" },
        { "<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")" },
        { "line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")" },
        { "slash / del \x7f", "\"slash / del \x7f\"" },
        { "кириллица €, 😀", "\"кириллица €, 😀\"" },
    };
    for (Case const& c : cases) {
        std::string out;
        appendString(out, c.input);
        EXPECT_EQ(out, c.expected) << "input: " << c.input;
    }
}

TEST(JsonTest, HtmlCharactersStayWhenAsked)
{
    Value value = Value::newObject();
    value.set("<k>", "a & b\xE2\x80\xA8");
    // Only < > & change; U+2028 is escaped in every variant because it ends a JavaScript line.
    EXPECT_EQ(toCompact(value, HtmlEscape::No), R"({"<k>":"a & b\u2028"})");
    EXPECT_EQ(toCompact(value, HtmlEscape::Yes), R"({"\u003ck\u003e":"a \u0026 b\u2028"})");
}

TEST(JsonTest, InvalidUtf8BecomesReplacementCharacter)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    std::string const replacement = "\xEF\xBF\xBD";
    Case const cases[] = {
        { "a\xFFz", "\"a" + replacement + "z\"" },                                 // never valid
        { "a\xC3", "\"a" + replacement + "\"" },                                   // truncated at the end
        { "\xC3(", "\"" + replacement + "(\"" },                                   // lead without continuation
        { "\xC0\xAF", "\"" + replacement + replacement + "\"" },                   // overlong "/"
        { "\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\"" }, // UTF-16 surrogate
        { "\xF4\x90\x80\x80", "\"" + replacement + replacement + replacement + replacement + "\"" }, // > U+10FFFF
        { "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"" }, // a valid four-byte character stays
    };
    for (Case const& c : cases) {
        std::string out;
        appendString(out, c.input);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(JsonTest, InvalidUtf8ReadIsWrittenAsReplacement)
{
    // The reader passes bytes through; the writer must never emit text that is not UTF-8.
    auto value = parse("{\"k\xFF\":\"a\xC3(b\xED\xA0\x80\"}");
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(toCompact(*value), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(JsonTest, KeysWithInvalidUtf8AreCanonicalAtTheFirstWrite)
{
    // Raw 0xC3 sorts before U+0800 (E0 A0 80) but its replacement (EF BF BD) after it; two different invalid
    // keys become one key, the last winning as for any duplicate.
    struct Case {
        std::string_view input;
        std::string_view expected;
    } const cases[] = {
        { "{\"\xC3\":1,\"\xE0\xA0\x80\":2}", "{\"\xE0\xA0\x80\":2,\"\xEF\xBF\xBD\":1}" },
        { "{\"\xFF\":1,\"\xFE\":2}", "{\"\xEF\xBF\xBD\":2}" },
    };
    for (Case const& c : cases) {
        auto first = parse(c.input);
        ASSERT_THAT(first, IsOk());
        std::string const written = toCompact(*first);
        EXPECT_EQ(written, c.expected);
        auto second = parse(written);
        ASSERT_THAT(second, IsOk());
        EXPECT_EQ(toCompact(*second), written);
    }
}

TEST(JsonTest, EscapesInInputDecode)
{
    auto value = parse(R"(["\u0041\u00e9\u20ac\ud83d\ude00", "\/\b\n", "\u0000"])");
    ASSERT_THAT(value, IsOk());
    Array const& items = value->array();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text(), "Aé€😀");
    EXPECT_EQ(items[1].text(), "/\b\n");
    EXPECT_EQ(items[2].text(), std::string(1, '\0'));
    EXPECT_EQ(toCompact(*value), R"(["Aé€😀","/\b\n","\u0000"])");
}

// Strings are scanned sixteen bytes at a time: an escape, a control character or the end of the text must be
// found wherever it falls in a block.
TEST(JsonTest, StringsDecodeWhereverTheSpecialByteFalls)
{
    for (std::size_t at = 0; at < 40; ++at) {
        std::string const before(at, 'a');
        std::string const after(40 - at, 'b');
        auto escaped = parse("\"" + before + "\\n" + after + "\"");
        ASSERT_THAT(escaped, IsOk()) << at;
        EXPECT_EQ(escaped->text(), before + "\n" + after) << at;
        EXPECT_FALSE(parse("\"" + before + "\n" + after + "\"").has_value()) << at; // raw control character
        EXPECT_FALSE(parse("\"" + before).has_value()) << at;                       // no closing quote
        EXPECT_FALSE(parse("\"" + before + "\\").has_value()) << at;                // escape cut off
    }
}

// A big document shares equal longer texts among its values; every value must still read back as written,
// including texts that fall into the same bucket of the sharing table.
TEST(JsonTest, RepeatedTextsInABigDocumentReadBackAsWritten)
{
    std::string document = "[";
    std::string expected = "[";
    for (int i = 0; i < 20000; ++i) {
        std::string const text = "device-" + std::to_string(i % 7 == 0 ? 0 : i) + "-" + std::string(i % 50, 'x');
        document += (i != 0 ? ", \"" : "\"") + text + "\"";
        expected += (i != 0 ? ",\"" : "\"") + text + "\"";
    }
    document += "]";
    expected += "]";
    auto value = parse(document);
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(toCompact(*value), expected);
}

TEST(JsonTest, FloatsUseTheShortestFormAndExponentThresholds)
{
    struct Case {
        double number;
        char const* expected;
    };
    Case const cases[] = {
        { 0.0, "0" },
        { -0.0, "-0" },
        { 1.0, "1" },
        { -2.5, "-2.5" },
        { 0.1, "0.1" },
        { 0.1 + 0.2, "0.30000000000000004" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { 1e-6, "0.000001" },
        { 1.5e-6, "0.0000015" },
        { 1e-7, "1e-7" },
        { -1.25e-7, "-1.25e-7" },
        { 5e-324, "5e-324" },
        { 1e20, "100000000000000000000" },
        { 123456789012345680000.0, "123456789012345680000" },
        { 1e21, "1e+21" },
        { -1e21, "-1e+21" },
        { 1.5e300, "1.5e+300" },
        { 9007199254740993.0, "9007199254740992" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(formatDouble(c.number), c.expected) << c.number;
    EXPECT_EQ(formatDouble(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(formatDouble(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_TRUE(Value::floating(std::numeric_limits<double>::infinity()).isNull());
}

TEST(JsonTest, FormattedFloatsReadBackExactly)
{
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 100000; ++i) {
        double const number = std::bit_cast<double>(random());
        auto const text = formatDouble(number);
        if (!std::isfinite(number)) {
            EXPECT_EQ(text, std::nullopt);
            continue;
        }
        ASSERT_TRUE(text.has_value());
        double back = 0;
        auto const parsed = std::from_chars(text->data(), text->data() + text->size(), back);
        ASSERT_EQ(parsed.ec, std::errc()) << *text;
        ASSERT_EQ(parsed.ptr, text->data() + text->size()) << *text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(number)) << *text;
    }
}

TEST(JsonTest, ProgramNumbersCarryTheirKind)
{
    Value const integer = Value::integer(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(integer.text(), "-9223372036854775808");
    EXPECT_EQ(integer.numberKind(), NumberKind::Integer);
    Value const floating = Value::floating(1250.0);
    EXPECT_EQ(floating.text(), "1250");
    EXPECT_EQ(floating.numberKind(), NumberKind::Float);
}

TEST(JsonTest, PrettyFormIndentsTwoBlanks)
{
    auto value = parse(R"({"b":[1,{"c":null,"d":[]},{}],"a":"x","e":{"f":true}})");
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(toPretty(*value),
        "{\n"
        "  \"a\": \"x\",\n"
        "  \"b\": [\n"
        "    1,\n"
        "    {\n"
        "      \"c\": null,\n"
        "      \"d\": []\n"
        "    },\n"
        "    {}\n"
        "  ],\n"
        "  \"e\": {\n"
        "    \"f\": true\n"
        "  }\n"
        "}");
    EXPECT_EQ(toPretty(Value::newObject()), "{}");
    EXPECT_EQ(toPretty(Value::newArray()), "[]");
    EXPECT_EQ(toPretty(Value("<")), R"("\u003c")");
}

TEST(JsonTest, PrettyFormStartsAtTheGivenDepth)
{
    auto value = parse(R"({"k":[1]})");
    ASSERT_THAT(value, IsOk());
    std::string out = "x: ";
    appendPretty(out, *value, 2);
    EXPECT_EQ(out, "x: {\n      \"k\": [\n        1\n      ]\n    }");
}

TEST(JsonTest, OnlyTheFirstValueIsRead)
{
    EXPECT_EQ(roundTrip(R"({"a":1} {"b":2})"), R"({"a":1})");
    EXPECT_EQ(roundTrip("[1]]]garbage"), "[1]");
    EXPECT_EQ(roundTrip("1 2"), "1");
    EXPECT_EQ(roundTrip("\"a\"\"b\""), "\"a\"");
}

TEST(JsonTest, DuplicateKeysKeepTheLast)
{
    EXPECT_EQ(roundTrip(R"({"a":1,"b":2,"a":3,"a":{"x":4}})"), R"({"a":{"x":4},"b":2})");
}

TEST(JsonTest, MalformedInputFails)
{
    std::string const inputs[] = {
        "",
        "   ",
        "{",
        "[1,2",
        R"({"a":)",
        R"({"a" 1})",
        R"({a:1})",
        "[1,]",
        R"({"a":1,})",
        "'x'",
        "\"unterminated",
        R"("bad \x escape")",
        R"("\u12")",
        "1.",
        "-",
        ".5",
        "+1",
        "NaN",
        "Infinity",
        "tru",
        "nul",
        "[1 2]",
        "\"tab\tinside\"",
        "1e+",
        "2.e5",
    };
    for (std::string const& input : inputs)
        EXPECT_THAT(parse(input), FailsWith(ErrorKind::Plain)) << "input: " << input;
}

TEST(JsonTest, ErrorNamesTheOffset)
{
    auto const result = parse("[1,2,x]");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().text().find("offset 5"), std::string::npos) << result.error().text();
}

TEST(JsonTest, DeepNestingFailsCleanly)
{
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    auto const result = parse(deep);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().text().find("nesting"), std::string::npos) << result.error().text();

    std::string const deepObjects = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i)
            text += R"({"a":)";
        return text;
    }();
    EXPECT_FALSE(parse(deepObjects).has_value());

    // The limit itself is allowed.
    std::string const atLimit = std::string(MaxDepth, '[') + std::string(MaxDepth, ']');
    EXPECT_THAT(parse(atLimit), IsOk());
    std::string const overLimit = std::string(MaxDepth + 1, '[') + std::string(MaxDepth + 1, ']');
    EXPECT_FALSE(parse(overLimit).has_value());
}

TEST(JsonTest, ObjectsAreCopiedOnWrite)
{
    auto original = parse(R"({"a":{"b":1}})");
    ASSERT_THAT(original, IsOk());
    Value copy = *original;
    EXPECT_EQ(copy.identity(), original->identity());
    Value inner = copy.get("a");
    inner.set("b", Value::integer(2));
    copy.set("a", inner);
    copy.erase("missing");
    EXPECT_EQ(toCompact(*original), R"({"a":{"b":1}})");
    EXPECT_EQ(toCompact(copy), R"({"a":{"b":2}})");
    EXPECT_NE(copy.identity(), original->identity());
    EXPECT_NE(copy, *original);

    copy.erase("a");
    EXPECT_EQ(toCompact(copy), "{}");
    EXPECT_FALSE(copy.has("a"));
    EXPECT_TRUE(original->has("a"));
}

// An object read from text keeps its members in its own block; changes that grow it past them, shrink it or move
// it out must leave a sound object, and shared empty containers must copy before they change.
TEST(JsonTest, ObjectsReadFromTextChangeLikeAnyOther)
{
    auto parsed = parse(R"({"b":1,"d":2,"f":3,"list":[],"empty":{}})");
    ASSERT_THAT(parsed, IsOk());
    Value const original = *parsed;
    Value changed = original;
    Object& members = changed.mutableObject();
    for (char const* key : { "g", "a", "c", "e", "h", "i" }) // past the end, before the first, in between
        members.set(key, Value(key));
    members.erase("d");
    members.erase("absent");
    EXPECT_EQ(
        toCompact(changed), R"({"a":"a","b":1,"c":"c","e":"e","empty":{},"f":3,"g":"g","h":"h","i":"i","list":[]})");
    EXPECT_EQ(toCompact(original), R"({"b":1,"d":2,"empty":{},"f":3,"list":[]})");

    Value inPlace = *parse(R"({"k":1,"m":2})");
    Object taken = std::move(inPlace.mutableObject());
    EXPECT_EQ(toCompact(Value(std::move(taken))), R"({"k":1,"m":2})");
    Object copied = parse(R"({"x":[1]})")->object();
    copied.set("y", Value(true));
    EXPECT_EQ(toCompact(Value(copied)), R"({"x":[1],"y":true})");

    Value emptyList = original.get("list");
    Value otherEmpty = *parse("[]");
    emptyList.mutableArray().push_back(Value::integer(7));
    Value emptyObject = original.get("empty");
    emptyObject.set("z", Value());
    EXPECT_EQ(toCompact(emptyList), "[7]");
    EXPECT_EQ(toCompact(otherEmpty), "[]");
    EXPECT_EQ(toCompact(emptyObject), R"({"z":null})");
    EXPECT_EQ(toCompact(original), R"({"b":1,"d":2,"empty":{},"f":3,"list":[]})");
    EXPECT_EQ(toCompact(Value::newObject()), "{}");
    EXPECT_EQ(toCompact(Value::newArray()), "[]");
}

// Texts up to 13 bytes (values) or 15 (keys) sit inside; longer ones are shared. Both sides of each limit must
// read, write, copy, move and compare alike, and a copy must outlive the value it came from.
TEST(JsonTest, TextsOnBothSidesOfTheInlineLimitBehaveAlike)
{
    for (std::size_t const length : { 0u, 1u, 13u, 14u, 15u, 16u, 32u, 33u, 200u }) {
        SCOPED_TRACE(length);
        std::string const text(length, 'a');
        std::string const document
            = R"({")" + text + R"(":")" + text + R"(","n":)" + std::string(length + 1, '1') + "}";
        auto parsed = parse(document);
        ASSERT_THAT(parsed, IsOk());
        EXPECT_EQ(
            toCompact(*parsed), R"({")" + text + R"(":")" + text + R"(","n":)" + std::string(length + 1, '1') + "}");

        Value copy;
        Value moved;
        {
            Value const original = *parsed;
            copy = original.get(text);
            moved = Value(original.get("n"));
        }
        parsed = Value(); // the copies alone hold their texts now
        EXPECT_EQ(copy.text(), text);
        EXPECT_EQ(copy, Value(text));
        EXPECT_EQ(moved.text(), std::string(length + 1, '1'));
        EXPECT_EQ(moved.numberKind(), NumberKind::Literal);
        Value const target = std::move(moved);
        EXPECT_EQ(target.text(), std::string(length + 1, '1'));

        Key const key(text);
        Key const keyCopy = key;
        EXPECT_EQ(keyCopy, text);
        Object object;
        object.set(text, Value(true));
        EXPECT_TRUE(object.find(keyCopy.view())->boolean());
    }
}

TEST(JsonTest, AccessorsOfTheWrongTypeAreEmpty)
{
    Value const text("s");
    EXPECT_TRUE(text.array().empty());
    EXPECT_TRUE(text.object().empty());
    EXPECT_TRUE(text.get("x").isNull());
    EXPECT_EQ(text.find("x"), nullptr);
    EXPECT_EQ(Value(true).text(), "");

    Value becomesObject = Value::newArray();
    becomesObject.set("k", 1 == 1);
    EXPECT_EQ(toCompact(becomesObject), R"({"k":true})");
}

TEST(JsonTest, EqualityComparesContent)
{
    auto a = parse(R"({"x":[1,"2",null],"y":false})");
    auto b = parse(R"({"y":false,"x":[1,"2",null]})");
    auto c = parse(R"({"y":false,"x":[1.0,"2",null]})");
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c); // numbers compare by their text
    EXPECT_NE(Value("1"), Value::integer(1));
}

} // namespace
} // namespace trovefold::json
