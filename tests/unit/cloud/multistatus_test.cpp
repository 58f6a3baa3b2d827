// multistatus_test.cpp: the PROPFIND answer reader against the shapes real servers send, and against garbage.
#include "server/cloud/multistatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trovefold::cloud {
namespace {

using ::testing::HasSubstr;

// One listing to parse, with a name that identifies it in failure output. Both members are views
// of string literals, so nothing here owns memory. The type serves the table of equivalent
// listings as well as the table of malformed ones.
struct ListingCase {
    std::string_view name;
    std::string_view xml;
};

// The same two entries (a folder and a 12-byte file) written in the styles of different servers.
ListingCase const EquivalentListings[] = {
    { "prefix d", R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">
<d:response><d:href>/dav/f/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>
<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
<d:response><d:href>/dav/f/a.json</d:href><d:propstat><d:prop><d:getcontentlength>12</d:getcontentlength>
<d:getetag>"e1"</d:getetag><d:getlastmodified>Mon, 04 Jan 2027 03:00:00 GMT</d:getlastmodified>
<d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
</d:multistatus>)" },
    { "default namespace", R"(<multistatus xmlns="DAV:">
<response><href>/dav/f/</href><propstat><prop><resourcetype><collection/></resourcetype></prop>
<status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>/dav/f/a.json</href><propstat><prop><getcontentlength> 12 </getcontentlength>
<getetag>"e1"</getetag><getlastmodified> Mon, 04 Jan 2027 03:00:00 GMT </getlastmodified></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>)" },
    { "odd prefix and foreign elements", R"(<lp1:multistatus xmlns:lp1="DAV:" xmlns:x="urn:x">
<lp1:response><x:href>/ignored</x:href><lp1:href>/dav/f/</lp1:href><lp1:propstat><lp1:prop><lp1:resourcetype>
<lp1:collection/></lp1:resourcetype><x:getcontentlength>99</x:getcontentlength></lp1:prop>
<lp1:status>HTTP/1.1 200 OK</lp1:status></lp1:propstat></lp1:response>
<lp1:response><lp1:href>/dav/f/a.json</lp1:href><lp1:propstat><lp1:prop><lp1:getcontentlength>12</lp1:getcontentlength>
<lp1:getetag>"e1"</lp1:getetag><x:collection/>
<lp1:getlastmodified>Mon, 04 Jan 2027 03:00:00 GMT</lp1:getlastmodified></lp1:prop><lp1:status>HTTP/1.1 200 OK</lp1:status></lp1:propstat>
</lp1:response></lp1:multistatus>)" },
};

TEST(MultistatusTest, ReadsEveryNamespaceStyleAlike)
{
    // The listings differ in prefixes, whitespace and foreign elements, but must all give the same
    // two entries in document order.
    for (auto const& listing : EquivalentListings) {
        SCOPED_TRACE(listing.name);
        auto const responses = parseMultistatus(listing.xml);
        // The streamed error text is evaluated only if the assertion fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(responses.has_value()) << responses.error().text();
        ASSERT_EQ(responses->size(), 2u);
        auto const& folder = (*responses)[0];
        auto const& file = (*responses)[1];
        // The third listing puts a foreign href, "/ignored", ahead of the real one. Names are
        // matched together with their namespace, so it is skipped.
        EXPECT_EQ(folder.href, "/dav/f/");
        // chooseProps returns null for an entry without propstat elements, so the pointer is
        // checked before it is followed.
        ASSERT_NE(chooseProps(folder), nullptr);
        EXPECT_TRUE(chooseProps(folder)->props.collection);
        // A folder without a length reads as 0. In the third listing this also shows that the
        // foreign getcontentlength of 99 is not picked up.
        EXPECT_EQ(chooseProps(folder)->props.contentLength, 0);
        EXPECT_EQ(file.href, "/dav/f/a.json");
        ASSERT_NE(chooseProps(file), nullptr);
        // False is reached in three ways: an empty resourcetype, none at all, and a collection
        // element from a foreign namespace.
        EXPECT_FALSE(chooseProps(file)->props.collection);
        // The second listing has " 12 ", so spaces around the number are dropped before it is
        // read.
        EXPECT_EQ(chooseProps(file)->props.contentLength, 12);
        // The quotes belong to the ETag value and are kept.
        EXPECT_EQ(chooseProps(file)->props.etag, "\"e1\"");
        EXPECT_EQ(chooseProps(file)->props.lastModified, "Mon, 04 Jan 2027 03:00:00 GMT");
        EXPECT_EQ(chooseProps(folder)->props.lastModified, "");
    }
}

TEST(MultistatusTest, ChoosesTheSuccessfulPropstat)
{
    auto const responses = parseMultistatus(R"(<D:multistatus xmlns:D="DAV:"><D:response>
<D:href>http://h/dav/x.bin</D:href>
<D:propstat><D:prop><D:displayname>wrong</D:displayname></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
<D:propstat><D:prop><D:displayname>right</D:displayname><D:getcontentlength>5</D:getcontentlength></D:prop>
<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/only-failed</D:href><D:propstat><D:prop><D:displayname>first</D:displayname></D:prop>
<D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response>
<D:response><D:href>/none</D:href></D:response></D:multistatus>)");
    ASSERT_TRUE(responses.has_value()) << responses.error().text();
    ASSERT_EQ(responses->size(), 3u);
    // The 404 block comes first in the document, so the choice goes by status and not by position.
    EXPECT_EQ(chooseProps((*responses)[0])->props.displayName, "right");
    EXPECT_EQ(chooseProps((*responses)[0])->props.contentLength, 5);
    // With no successful block the first one is used, so a non-null result does not by itself mean
    // that the server reported success.
    EXPECT_EQ(chooseProps((*responses)[1])->props.displayName, "first");
    // An entry that has only an href is still listed, but has no properties to choose from.
    EXPECT_EQ(chooseProps((*responses)[2]), nullptr);
}

TEST(MultistatusTest, ElementsOutsideTheDavNamespaceAreIgnored)
{
    // A server that forgets the namespace declares nothing we can trust as DAV properties.
    auto const responses = parseMultistatus("<multistatus><response><href>/a</href></response></multistatus>");
    ASSERT_TRUE(responses.has_value());
    // A well-formed document without DAV elements is a successful empty listing, not an error. The
    // undeclared prefix in the next test is different, since that breaks the XML namespace rules.
    EXPECT_TRUE(responses->empty());
}

TEST(MultistatusTest, MalformedInputFailsWithAReason)
{
    // Two rows are refused for more than broken markup. "12kB" starts with digits, but the whole
    // text has to be a number. The entity row would expand to only 4 x 10 = 40 characters, so it
    // is turned down for using entities and not for its size.
    ListingCase const cases[] = {
        { "empty", "" },
        { "not xml", "this is not xml" },
        { "html error page", "<html><body><p>Bad gateway</body></html>" },
        { "truncated", R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/a</d:href>)" },
        { "unbound prefix", "<d:multistatus><d:response/></d:multistatus>" },
        { "bad length", R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/a</d:href><d:propstat><d:prop>
<d:getcontentlength>12kB</d:getcontentlength></d:prop></d:propstat></d:response></d:multistatus>)" },
        { "entity expansion", R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>
<m xmlns="DAV:"><response><href>&b;</href></response></m>)" },
        { "invalid utf-8", "<m xmlns=\"DAV:\"><response><href>\xff\xfe</href></response></m>" },
    };
    for (auto const& c : cases) {
        auto const result = parseMultistatus(c.xml);
        ASSERT_FALSE(result.has_value()) << c.name;
        // Each reason has to mention XML, even for the bad length, where the markup itself is well
        // formed.
        EXPECT_THAT(result.error().text(), HasSubstr("XML")) << c.name;
    }
}

// A crafted listing must not swell in memory: an entry keeps its first few propstat elements (the one with 200 among
// them is still chosen), and reading stops after the entries the caller allows.
TEST(MultistatusTest, ReadingIsBoundedByEntriesAndPropstats)
{
    // The first entry has a 404 block and then the 200 block that must be chosen. The loop below
    // adds 100,000 empty blocks to the same entry.
    std::string xml = R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/a</d:href>)"
                      R"(<d:propstat><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>)"
                      R"(<d:propstat><d:prop><d:getetag>"e"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status>)"
                      R"(</d:propstat>)";
    for (int i = 0; i < 100'000; ++i)
        xml += "<d:propstat/>";
    xml += "</d:response>";
    // Ten small entries after the large one give 11 in all. They also show that reading carries on
    // properly past the dropped blocks.
    for (int i = 0; i < 10; ++i)
        xml += "<d:response><d:href>/b" + std::to_string(i) + "</d:href></d:response>";
    xml += "</d:multistatus>";

    auto const all = parseMultistatus(xml);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 11U);
    // An upper bound, not an exact count. The 200 block is the second of 100,002, so it is among
    // those kept.
    EXPECT_LE(all->front().propstats.size(), 4U);
    ASSERT_NE(chooseProps(all->front()), nullptr);
    EXPECT_EQ(chooseProps(all->front())->props.etag, "\"e\"");

    // The limit shortens the result and is not an error. Three entries are /a, /b0 and /b1, so the
    // last one is /b1.
    auto const first = parseMultistatus(xml, 3);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 3U);
    EXPECT_EQ(first->back().href, "/b1");
}

TEST(MultistatusTest, PropfindBodyIsOneLineAskingForTheFiveProperties)
{
    EXPECT_EQ(PropfindBody.find('\n'), std::string_view::npos);
    // The body is a request and not a listing, so only the success of the parse counts here, not
    // what it returns. An undeclared d: prefix would make it fail, as in the malformed cases.
    auto const parsed = parseMultistatus(PropfindBody); // well-formed, and the DAV: namespace is declared
    EXPECT_TRUE(parsed.has_value());
    // The search is for the exact spelling, prefix and self-closing tag included, so choosing
    // another prefix in the body means changing these names too.
    for (auto const* name :
        { "<d:displayname/>", "<d:getetag/>", "<d:getcontentlength/>", "<d:getlastmodified/>", "<d:resourcetype/>" })
        EXPECT_THAT(std::string(PropfindBody), HasSubstr(name));
}

} // namespace
} // namespace trovefold::cloud
