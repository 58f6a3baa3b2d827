// json_test.cpp: reading and writing JSON values.
#include "server/core/json.h"

#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace trovefold::json {
namespace {

using trovefold::testing::IsOk;

// Numbers are kept as written, so fields nobody touches round-trip byte for byte.
TEST(JsonTest, LiteralNumbersRoundTrip)
{
    auto value = parse(R"({"b":1.50,"a":[1e5,-0,12345678901234567890123]})");
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(toCompact(*value), R"({"a":[1e5,-0,12345678901234567890123],"b":1.50})");
}

TEST(JsonTest, CanonicalTextSortsKeysAndEscapes)
{
    Value record = Value::newObject();
    record.set("b", Value::integer(1));
    record.set("a", "<");
    EXPECT_EQ(toCompact(record), R"({"a":"\u003c","b":1})");
}

} // namespace
} // namespace trovefold::json
