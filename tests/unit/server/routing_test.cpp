// routing_test.cpp: route matching and identifier decoding, path cleaning and percent-decoding.
#include "server/routing.h"

#include <gtest/gtest.h>

#include "server/url.h"

namespace trovefold::server {
namespace {

void noop(RouteContext&) { }

TEST(RoutingTest, MatchesMethodPathAndIdentifiers)
{
    Route const exact { "GET", "/api/items", PathMatch::Exact, "", &noop };
    Route const id { "GET", "/api/items/", PathMatch::Id, "", &noop };
    Route const sub { "POST", "/api/items/", PathMatch::IdSub, "restore", &noop };
    Route const rest { "GET", "/api/photo/", PathMatch::Rest, "", &noop };
    struct Case {
        Route const* route;
        char const* method;
        char const* rawPath;
        std::optional<PathIds> expected;
    };
    auto ids = [](char const* first, char const* second = "") { return std::optional(PathIds { first, second }); };
    Case const cases[] = {
        { &exact, "GET", "/api/items", ids("") },
        { &exact, "POST", "/api/items", std::nullopt },
        { &exact, "get", "/api/items", std::nullopt },
        { &exact, "GET", "/api/items/", std::nullopt },
        { &id, "GET", "/api/items/abc", ids("abc") },
        { &id, "GET", "/api/items/abc/", ids("abc") },
        { &id, "GET", "/api/items/abc/tags", std::nullopt },
        { &id, "GET", "/api/items/abc//ignored", ids("abc") },
        // An encoded "/" belongs to the identifier; each piece is decoded exactly once.
        { &id, "GET", "/api/items/a%2Fb", ids("a/b") },
        { &id, "GET", "/api/items/%2541", ids("%41") },
        { &id, "GET", "/api/items/%D0%BA%D0%BE%D1%82", ids("кот") },
        { &id, "GET", "/api/items/%zz", ids("") },
        { &sub, "POST", "/api/items/x%20y/restore", ids("x y", "restore") },
        { &sub, "POST", "/api/items/x/restore/extra", ids("x", "restore") },
        { &sub, "POST", "/api/items/x/res%74ore", ids("x", "restore") },
        { &sub, "POST", "/api/items/x/photos", std::nullopt },
        { &sub, "POST", "/api/items/x", std::nullopt },
        { &rest, "GET", "/api/photo/a%2Fb/c", ids("a/b/c") },
        { &rest, "GET", "/api/other/x", std::nullopt },
    };
    for (auto const& [route, method, rawPath, expected] : cases) {
        SCOPED_TRACE(std::string(method) + " " + rawPath);
        auto const decoded = percentDecode(rawPath).value_or(rawPath);
        auto const matched = matchRoute(*route, method, rawPath, decoded);
        ASSERT_EQ(matched.has_value(), expected.has_value());
        if (matched) {
            EXPECT_EQ(matched->id, expected->id);
            EXPECT_EQ(matched->sub, expected->sub);
        }
    }
}

TEST(RoutingTest, RouteWithoutHandlerNeverMatches)
{
    Route const empty { "", "", PathMatch::Exact, "", nullptr };
    EXPECT_FALSE(matchRoute(empty, "", "", "").has_value());
}

TEST(UrlTest, PercentDecoding)
{
    EXPECT_EQ(percentDecode("a%20b+c"), "a b+c");
    EXPECT_EQ(percentDecode("a%20b+c", PlusAsSpace::Yes), "a b c");
    EXPECT_EQ(percentDecode("%e2%82%AC"), "€");
    for (char const* bad : { "%", "%4", "%G0", "abc%2" })
        EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
}

TEST(UrlTest, CleanSlashPathNeverClimbsAboveTheRoot)
{
    struct Case {
        char const* input;
        char const* expected;
    };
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
