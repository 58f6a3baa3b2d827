// url_test.cpp: URL parsing, resolution and the reduction of URLs before they reach the log.
#include "server/cloud/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trovefold::cloud {
namespace {

struct SafeTargetCase {
    std::string_view url;
    std::string_view safe;
};

TEST(SafeRequestTargetTest, KeepsSchemeHostAndPathOnly)
{
    SafeTargetCase const cases[] = {
        { "https://user:secret@dav.example.com:8443/dav/a%20b.json?token=abc#frag",
            "https://dav.example.com:8443/dav/a%20b.json" },
        { "http://alice@example.com/x/", "http://example.com/x/" },
        { "https://example.com", "https://example.com" },
        { "/dav/devices/a.json?x=1", "/dav/devices/a.json" },
        { "relative/path", "relative/path" },
        { "https://example.com/bad%zzescape", "invalid-url" },
        { "https://example.com/trailing%4", "invalid-url" },
        { "https://exa mple.com/", "invalid-url" },
        { "https://example.com/My Files/", "https://example.com/My%20Files/" },
        { "https://example.com/a\r\nX-Injected: 1", "invalid-url" },
        { "1http://example.com", "invalid-url" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(safeRequestTarget(c.url), c.safe) << c.url;
}

TEST(SafeRequestErrorTest, ReplacesEveryOccurrenceOfTheUrl)
{
    std::string const url = "https://bob:hunter2@dav.example.com/dav/x.bin?sig=SECRET";
    Error const error("PUT \"" + url + "\": timeout; retried " + url, ErrorKind::Transport);
    auto const safe = safeRequestError(&error, url);
    EXPECT_EQ(safe, "PUT \"https://dav.example.com/dav/x.bin\": timeout; retried https://dav.example.com/dav/x.bin");
    EXPECT_THAT(safe, ::testing::Not(::testing::HasSubstr("hunter2")));
    EXPECT_THAT(safe, ::testing::Not(::testing::HasSubstr("SECRET")));
    EXPECT_EQ(safeRequestError(nullptr, url), "");
}

struct ResolveCase {
    std::string_view reference;
    std::string_view resolved;
};

TEST(ResolveUrlTest, ResolvesReferencesAgainstTheBase)
{
    auto const base = parseUrl("https://host:8080/dav/root/");
    ASSERT_TRUE(base.has_value());
    ResolveCase const cases[] = {
        { "/dav/root/trovefold/", "https://host:8080/dav/root/trovefold/" },
        { "https://other/x/y.json", "https://other/x/y.json" },
        { "trovefold/sync-v3/a.json", "https://host:8080/dav/root/trovefold/sync-v3/a.json" },
        { "../up/./b", "https://host:8080/dav/up/b" },
        { "//cdn.example/p", "https://cdn.example/p" },
        { "a%20b.json", "https://host:8080/dav/root/a%20b.json" },
    };
    for (auto const& c : cases) {
        auto const resolved = resolveUrl(*base, c.reference);
        ASSERT_TRUE(resolved.has_value()) << c.reference;
        EXPECT_EQ(resolved->toString(), c.resolved) << c.reference;
    }
    EXPECT_FALSE(resolveUrl(*base, "/bad%g0").has_value());
}

TEST(UrlTest, DecodesPathAndEscapesSegments)
{
    auto const url = parseUrl("http://h/%D1%84%20x/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->path(), "/ф x/");
    EXPECT_EQ(escapePathSegment("a b/ф~_.-"), "a%20b%2F%D1%84~_.-");
    EXPECT_EQ(percentDecode("%4"), std::nullopt);
}

} // namespace
} // namespace trovefold::cloud
