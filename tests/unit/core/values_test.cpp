// values_test.cpp: the coercing readers every subsystem reads fields through.
#include "server/core/values.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace trovefold {
namespace {

using json::Value;

constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();

Value number(std::string text) { return Value::numberText(std::move(text)); }

TEST(ValuesTest, StringValWritesScalarsAsText)
{
    EXPECT_EQ(stringVal(Value()), "");
    EXPECT_EQ(stringVal(Value(true)), "true");
    EXPECT_EQ(stringVal(Value(false)), "false");
    EXPECT_EQ(stringVal(Value("  as is ")), "  as is ");
    EXPECT_EQ(stringVal(number("1.50")), "1.50");
    EXPECT_EQ(stringVal(Value::integer(-3)), "-3");
}

TEST(ValuesTest, Int64ValFollowsTheCoercionTable)
{
    struct Case {
        char const* label;
        Value value;
        std::int64_t expected;
    };
    Case const cases[] = {
        { "null", Value(), 0 },
        { "true", Value(true), 0 },
        { "array", Value::newArray(), 0 },
        { "object", Value::newObject(), 0 },
        // strings: trimmed, sign and leading digits, the rest ignored, out of range gives 0
        { "padded", Value(" \t42\n"), 42 },
        { "no-break spaces",
            Value("\xC2\xA0"
                  "12\xE3\x80\x80"),
            12 },
        { "trailing letters", Value("-17abc"), -17 },
        { "plus sign", Value("+8"), 8 },
        { "fraction text", Value("1.9"), 1 },
        { "exponent text", Value("1e5"), 1 },
        { "letters", Value("abc"), 0 },
        { "empty", Value(""), 0 },
        { "sign only", Value(" - "), 0 },
        { "sign then blank", Value("- 5"), 0 },
        { "string max", Value("9223372036854775807"), Max },
        { "string min", Value("-9223372036854775808"), Min },
        { "string above max", Value("9223372036854775808"), 0 },
        { "string below min", Value("-9223372036854775809"), 0 },
        // numbers: integers by value with clamping, fractions and exponents give 0
        { "integer", number("42"), 42 },
        { "negative zero", number("-0"), 0 },
        { "number max", number("9223372036854775807"), Max },
        { "number above max clamps", number("9223372036854775808"), Max },
        { "huge clamps", number("123456789012345678901234567890"), Max },
        { "number below min clamps", number("-9223372036854775809"), Min },
        { "fraction", number("1.5"), 0 },
        { "whole fraction", number("2.0"), 0 },
        { "exponent", number("1e3"), 0 },
        { "upper exponent", number("1E2"), 0 },
        { "program integer", Value::integer(Min), Min },
    };
    for (Case const& c : cases)
        EXPECT_EQ(int64Val(c.value), c.expected) << c.label;
}

TEST(ValuesTest, FloatValConvertsOnlyNumbers)
{
    Value const converted = floatingValue(number("1.50"));
    ASSERT_TRUE(converted.isNumber());
    EXPECT_EQ(converted.text(), "1.5");
    EXPECT_EQ(converted.numberKind(), json::NumberKind::Float);
    EXPECT_EQ(floatingValue(number("3")).text(), "3");
    EXPECT_EQ(floatingValue(number("2.5e-7")).text(), "2.5e-7");
    EXPECT_EQ(floatingValue(number("1e-400")).text(), "0");

    // Other values come back as they were: a string stays a string.
    EXPECT_TRUE(floatingValue(Value()).isNull());
    EXPECT_EQ(floatingValue(Value("0.5")), Value("0.5"));
    EXPECT_EQ(floatingValue(Value(true)), Value(true));
    EXPECT_TRUE(floatingValue(Value::newArray()).isArray());
}

TEST(ValuesTest, FloatValKeepsNumbersBeyondTheFloatRange)
{
    // There is no float for 1e400; losing the field to null would destroy data.
    Value const huge = number("1e400");
    EXPECT_EQ(floatingValue(huge), huge);
    EXPECT_EQ(floatingValue(huge).numberKind(), json::NumberKind::Literal);
}

TEST(ValuesTest, BoolValAcceptsOnlyTheTrueWords)
{
    struct Case {
        Value value;
        bool expected;
    };
    Case const cases[] = {
        { Value(true), true },
        { Value(false), false },
        { Value("Yes "), true },
        { Value(" TRUE"), true },
        { Value("1"), true },
        { Value("\xC2\xA0yes\xC2\xA0"), true },
        { Value("on"), false },
        { Value("y"), false },
        { Value("0"), false },
        { Value("false"), false },
        { Value(""), false },
        { Value("yes please"), false },
        { number("1"), false },
        { Value(), false },
        { Value::newArray(), false },
        { Value::newObject(), false },
    };
    for (Case const& c : cases)
        EXPECT_EQ(boolVal(c.value), c.expected) << stringVal(c.value);
}

TEST(ValuesTest, NullableStringTrimsAndDropsEmptyAndNil)
{
    struct Case {
        Value value;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { Value(), std::nullopt },
        { Value(""), std::nullopt },
        { Value(" \t\n"), std::nullopt },
        { Value("<nil>"), std::nullopt },
        { Value(" <nil> "), std::nullopt },
        { Value("<NIL>"), "<NIL>" },
        { Value("  id-1  "), "id-1" },
        { number("5"), "5" },
        { Value(false), "false" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(nullableString(c.value), c.expected) << stringVal(c.value);
    EXPECT_EQ(nullableStringValue(Value(" x ")), Value("x"));
    EXPECT_TRUE(nullableStringValue(Value("<nil>")).isNull());
}

TEST(ValuesTest, NumberAsDoubleTellsUnderflowFromOverflow)
{
    EXPECT_EQ(numberAsDouble(number("1.25")), 1.25);
    EXPECT_EQ(numberAsDouble(Value("1.25")), std::nullopt);
    EXPECT_EQ(numberAsDouble(Value()), std::nullopt);

    struct Case {
        char const* text;
        double expected;
    };
    double const inf = std::numeric_limits<double>::infinity();
    Case const cases[] = {
        { "1e400", inf },
        { "-1e400", -inf },
        { "1e-400", 0.0 },
        { "-1e-400", -0.0 },
        { "0.0000000001e-400", 0.0 },
        { "123456e-500", 0.0 },
        { "0.001e312", inf },
        { "1e99999999999999999999999", inf },
        { "1e-99999999999999999999999", 0.0 },
    };
    for (Case const& c : cases) {
        auto const result = numberAsDouble(number(c.text));
        ASSERT_TRUE(result.has_value()) << c.text;
        EXPECT_EQ(*result, c.expected) << c.text;
        EXPECT_EQ(std::signbit(*result), std::signbit(c.expected)) << c.text;
    }
    std::string const longTiny = "0." + std::string(400, '0') + "1";
    EXPECT_EQ(numberAsDouble(number(longTiny)), 0.0);
    std::string const longHuge = "1" + std::string(400, '0');
    EXPECT_EQ(numberAsDouble(number(longHuge)), inf);
}

} // namespace
} // namespace trovefold
