// json_large_test.cpp: a large document read by two threads gives what one reader gives, errors included.
#include "server/core/json_large.h"

#include <string>

#include <gtest/gtest.h>

namespace trovefold::json {
namespace {

// A state-like document of about 6 MB, written as the store writes it: one record per line indented by four
// blanks. `tail` goes inside the last record of the second half, where the second reader works.
std::string collections(std::string const& tail = "")
{
    std::string text = "{\n  \"items\": {";
    constexpr int Records = 40000;
    for (int i = 0; i < Records; ++i) {
        text += i == 0 ? "\n    \"" : ",\n    \"";
        text += "id-" + std::to_string(100000 + i) + "\": {\n      \"name\": \"item number " + std::to_string(i)
            + "\",\n      \"parentId\": \"id-" + std::to_string(100000 + i / 10)
            + "\",\n      \"quantity\": " + std::to_string(i % 7) + (i == Records - 1 ? tail : "") + "\n    }";
    }
    text += "\n  },\n  \"meta\": {\n    \"device_id\": \"d\"\n  }\n}";
    return text;
}

struct Case {
    char const* what;
    std::string text;
};

TEST(JsonLargeTest, TwoReadersGiveWhatOneGives)
{
    Case const cases[] = {
        { "records", collections() },
        { "a duplicate key in the second half wins over the first", collections(",\n      \"name\": \"last\"") },
        // Lines that look like a record's start but hold array elements: the guess must not be taken.
        { "strings in an array",
            [] {
                std::string text = "{\"list\": [\n    \"a\"";
                for (int i = 0; i < 300000; ++i)
                    text += ",\n    \"element " + std::to_string(i) + "\"";
                return text + "]}";
            }() },
        { "nesting at the limit below the second half",
            collections(",\n      \"deep\": " + std::string(MaxDepth - 3, '[') + std::string(MaxDepth - 3, ']')) },
    };
    for (Case const& c : cases) {
        auto const one = parse(c.text);
        auto const two = parseLarge(c.text);
        ASSERT_TRUE(one.has_value()) << c.what << ": " << one.error().text();
        ASSERT_TRUE(two.has_value()) << c.what << ": " << two.error().text();
        EXPECT_EQ(toCompact(*two), toCompact(*one)) << c.what;
    }
}

TEST(JsonLargeTest, ProblemsInEitherHalfAreReportedAsOneReaderReportsThem)
{
    std::string const good = collections();
    std::string firstHalf = good;
    firstHalf.replace(firstHalf.find("\"quantity\": 3"), 13, "\"quantity\": x");
    Case const cases[] = {
        { "a bad value in the first half", firstHalf },
        { "a bad value in the second half", collections(",\n      \"bad\": tru") },
        { "nesting too deep in the second half",
            collections(",\n      \"deep\": " + std::string(MaxDepth - 1, '[') + std::string(MaxDepth - 1, ']')) },
        { "cut off in the second half", good.substr(0, good.size() * 3 / 4) },
    };
    for (Case const& c : cases) {
        auto const one = parse(c.text);
        auto const two = parseLarge(c.text);
        ASSERT_FALSE(one.has_value()) << c.what;
        ASSERT_FALSE(two.has_value()) << c.what;
        EXPECT_EQ(two.error().text(), one.error().text()) << c.what;
    }
}

} // namespace
} // namespace trovefold::json
