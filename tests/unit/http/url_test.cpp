// url_test.cpp: percent-decoding of paths and queries, and path cleaning.
#include "server/http/url.h"

#include <gtest/gtest.h>

namespace trovefold::server {
namespace {

TEST(UrlTest, PercentDecoding)
{
    // "+" stays as it is unless the caller asks for a space, because it has that meaning in
    // queries but not in paths.
    EXPECT_EQ(percentDecode("a%20b+c"), "a b+c");
    EXPECT_EQ(percentDecode("a%20b+c", PlusAsSpace::Yes), "a b c");
    EXPECT_EQ(percentDecode("%e2%82%AC"), "€");
    // One broken escape fails the whole text: "abc%2" gives nothing, not "abc".
    for (char const* bad : { "%", "%4", "%G0", "abc%2" })
        EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
}

TEST(UrlTest, CleanSlashPathNeverClimbsAboveTheRoot)
{
    struct Case {
        char const* input;
        char const* expected;
    };
    // Empty and "." parts are dropped, and ".." removes the part before it, or nothing at the
    // root. In "/a/./b//c/../d" the "c" is taken back, which leaves "/a/b/d".
    Case const cases[] = {
        { "/", "/" },
        { "", "/" },
        { "/index.html", "/index.html" },
        { "/../../outside", "/outside" },
        { "/a/./b//c/../d", "/a/b/d" },
        { "//..//..", "/" },
        { "/a/b/../../..", "/" },
    };
    for (auto const& [input, expected] : cases)
        EXPECT_EQ(cleanSlashPath(input), expected) << input;
}

} // namespace
} // namespace trovefold::server
