// matching_test.cpp: route matching and identifier decoding, lenient and strict.
#include "server/routes/matching.h"

#include <gtest/gtest.h>

#include "server/http/url.h"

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

TEST(RoutingTest, StrictPiecesRefuseWhatLenientOnesForgive)
{
    Route const id { "PUT", "/api/workspaces/", PathMatch::Id, "", &noop, PathPieces::Strict };
    Route const sub { "POST", "/api/workspaces/", PathMatch::IdSub, "activate", &noop, PathPieces::Strict };
    struct Case {
        Route const* route;
        char const* rawPath;
        std::optional<PathIds> expected;
    };
    auto ids = [](char const* first, char const* second = "") { return std::optional(PathIds { first, second }); };
    Case const cases[] = {
        { &id, "/api/workspaces/abc", ids("abc") },
        { &id, "/api/workspaces/abc/", ids("abc") },
        { &id, "/api/workspaces/a%2Fb", ids("a/b") },
        { &id, "/api/workspaces/", std::nullopt },
        { &id, "/api/workspaces//", std::nullopt },
        { &id, "/api/workspaces/%zz", std::nullopt },
        { &id, "/api/workspaces/abc/%zz", std::nullopt },
        { &id, "/api/workspaces/abc//ignored", std::nullopt },
        { &sub, "/api/workspaces/abc/activate", ids("abc", "activate") },
        { &sub, "/api/workspaces/abc/activate/x", std::nullopt },
        { &sub, "/api/workspaces/abc/activate/", std::nullopt },
        { &sub, "/api/workspaces//activate", std::nullopt },
    };
    for (auto const& [route, rawPath, expected] : cases) {
        SCOPED_TRACE(rawPath);
        auto const decoded = percentDecode(rawPath).value_or(rawPath);
        auto const matched = matchRoute(*route, route->method, rawPath, decoded);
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

} // namespace
} // namespace trovefold::server
