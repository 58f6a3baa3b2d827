// message_test.cpp: header lookup, query parameters and the response writers.
#include "server/http/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trovefold::server {
namespace {

// HeaderList is compared entry by entry, so this test fixes the order of the headers as well as
// their values.
TEST(WriteBytesTest, SetsTheSecurityHeadersInOrderAndKeepsEarlierOnes)
{
    HttpResponse response;
    response.setHeader("X-Trovefold-Auto-Sync", "scheduled");
    response.setHeader("content-type", "text/plain");
    // The content type set earlier is found in spite of its lower-case name. Its value is replaced
    // where it stands, so it keeps its place and its spelling and no second Content-Type is added.
    // The extra headers passed in the last argument come at the end.
    writeBytes(response, 201, "abc", "image/png", "private, max-age=300", { { "Content-Disposition", "inline" } });
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "abc");
    HeaderList const expected = {
        { "X-Trovefold-Auto-Sync", "scheduled" },
        { "content-type", "image/png" },
        { "Content-Length", "3" },
        { "Cache-Control", "private, max-age=300" },
        { "X-Content-Type-Options", "nosniff" },
        { "Referrer-Policy", "no-referrer" },
        { "Content-Security-Policy",
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; "
            "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'" },
        { "Content-Disposition", "inline" },
    };
    EXPECT_EQ(response.headers, expected);
}

TEST(HttpRequestTest, HeadersAndQueryParameters)
{
    HttpRequest request;
    // The same name in two spellings: lookup ignores case, and the first entry wins.
    request.headers = { { "x-trovefold-token", "abc" }, { "X-Trovefold-Token", "second" } };
    // Names may repeat, and the first "q" counts. Values are decoded as form data, so "%2F"
    // becomes "/" and "+" becomes a space.
    request.query = "parentId=a%2Fb&q=red+box&deleted=1&q=ignored&empty";
    EXPECT_EQ(request.header("X-TROVEFOLD-TOKEN"), "abc");
    EXPECT_EQ(request.header("Host"), std::nullopt);
    EXPECT_EQ(request.queryValue("parentId"), "a/b");
    EXPECT_EQ(request.queryValue("q"), "red box");
    EXPECT_EQ(request.queryValue("deleted"), "1");
    // A name without "=" and a name that is missing both give an empty string, so queryValue
    // cannot tell them apart; header() does return nullopt for a missing name.
    EXPECT_EQ(request.queryValue("empty"), "");
    EXPECT_EQ(request.queryValue("missing"), "");
}

} // namespace
} // namespace trovefold::server
