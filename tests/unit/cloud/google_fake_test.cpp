// google_fake_test.cpp: the Google fake refuses what Drive's documentation rules out. The transport's tests only
// prove something while the fake stays this strict, so its refusals are checked on raw requests here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/cloud/google_drive.h"
#include "server/cloud/google_oauth.h"
#include "server/cloud/http_client.h"
#include "server/cloud/url.h"
#include "server/core/json.h"
#include "server/http/url.h"
#include "tests/support/google_fake.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::cloud {
namespace {

using namespace std::chrono_literals;
using server::queryParameter;
using trovefold::testing::GoogleFake;
using trovefold::testing::IsOk;

// Sends hand-made HTTP requests to the fake, so that its answers are seen as they are and not
// after the transport's retries and error texts. The transport is used just once per test, in
// SetUp, to obtain the access token that send() attaches.
class GoogleFakeTest : public trovefold::testing::GoogleFakeFixture {
protected:
    void SetUp() override
    {
        GoogleFakeFixture::SetUp();
        // A skip or a fatal failure in the base SetUp leaves only that function, and control comes
        // back here. Going on would use a fake that may not be running.
        if (IsSkipped() || HasFatalFailure())
            return;
        // signInHeadless supplies the refresh token and token() exchanges it for an access token.
        // The transport is a temporary without a log; nothing but the token outlives this line.
        auto token = newGoogleDrive(m_fake->signInHeadless(), nullptr, m_fake->settings())->token();
        ASSERT_THAT(token, IsOk());
        m_token = *token;
    }

    // Returns the answer whatever its status, since the refusals are what the tests look at. Only
    // a request that got no answer counts as a failure here.
    HttpResponse send(std::string_view method, std::string const& url, std::string_view contentType,
        std::string_view body, HttpHeaders headers = {}) const
    {
        HttpRequest request;
        request.method = method;
        request.url = url;
        request.body = body;
        request.headers = { { "Authorization", "Bearer " + m_token } };
        // An empty content type adds no header, which is how the GET requests and the chunk
        // uploads call this.
        if (!contentType.empty())
            request.headers.emplace_back("Content-Type", std::string(contentType));
        request.headers.insert(request.headers.end(), headers.begin(), headers.end());
        // A redirect to another origin is handed back and not followed. The sign-in test depends
        // on this: it reads the code from the Location of a 302 whose target nobody serves.
        request.redirects = RedirectPolicy::SameOrigin;
        auto exchange = HttpClient(30s).send(request, nullptr, 1024 * 1024);
        EXPECT_FALSE(exchange.sendError) << exchange.sendError->text();
        return std::move(exchange.response);
    }

    // Builds a body of two parts, metadata first and content second. The boundary is fixed as "b",
    // so the caller's content type has to name the same one, and neither part may contain a line
    // that starts with "--b".
    std::string multipart(std::string_view metadata, std::string_view mimeType, std::string_view content) const
    {
        return "--b\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + std::string(metadata)
            + "\r\n--b\r\nContent-Type: " + std::string(mimeType) + "\r\n\r\n" + std::string(content) + "\r\n--b--\r\n";
    }

    std::string m_token;
};

TEST_F(GoogleFakeTest, RefusesUploadsDriveRulesOut)
{
    auto const drive = m_fake->url() + "/drive/v3/files";
    auto const upload = m_fake->url() + "/upload/drive/v3/files";
    // One byte above the limit. The case that must pass sends exactly the limit, so the pair pins
    // the border to the byte.
    std::string const large(GoogleDrive::MaxSimpleUploadBytes + 1, 'x');
    auto const existing = m_fake->addFile(R"({"name": "a.json", "content": "{}"})");
    struct Case {
        std::string_view what;
        std::string_view method;
        std::string url;
        std::string contentType;
        std::string body;
        int status;
    };
    // Refusals stand beside accepted counterparts: a folder is refused on the upload URI and taken
    // on the metadata URI, and media is refused one byte above the limit and taken at it. This
    // shows that the rule itself is at work and not some general failure.
    Case const cases[] = {
        { "a folder on the upload URI", "POST", upload + "?uploadType=multipart", "multipart/related; boundary=b",
            multipart(R"({"name": "f", "mimeType": "application/vnd.google-apps.folder"})",
                "application/vnd.google-apps.folder", ""),
            400 },
        { "a folder on the metadata URI", "POST", drive + "?fields=id", "application/json",
            R"({"name": "f", "mimeType": "application/vnd.google-apps.folder"})", 200 },
        { "multipart above 5 MB", "POST", upload + "?uploadType=multipart", "multipart/related; boundary=b",
            multipart(R"({"name": "big"})", "application/octet-stream", large), 413 },
        { "media above 5 MB", "PATCH", upload + "/" + existing + "?uploadType=media", "application/octet-stream", large,
            413 },
        { "media of 5 MB", "PATCH", upload + "/" + existing + "?uploadType=media", "application/octet-stream",
            std::string(GoogleDrive::MaxSimpleUploadBytes, 'x'), 200 },
        { "metadata that is no JSON", "POST", drive, "text/plain", "name=x", 400 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(send(c.method, c.url, c.contentType, c.body).status, c.status) << c.what;
}

TEST_F(GoogleFakeTest, AnswersOnlyTheFieldsAskedAndRefusesMalformedSelections)
{
    static_cast<void>(m_fake->addFile(R"({"name": "a.json", "content": "{}", "appProperties": {"k": "v"}})"));
    struct Case {
        std::string_view fields;
        int status;
        std::string_view body; ///< the whole answer of a selection that is served
    };
    // An empty body means that only the status is compared. "files/name" selects the same as
    // "files(name)". The refused selections are an unknown field, an open bracket, a subfield of a
    // plain text value, an empty selection and an empty item between commas. The size is 2 because
    // the content is the two characters {}, and it is sent as a string.
    for (auto const& [fields, status, body] : {
             Case { "files(id)", 200, "" },
             Case { "files(name,appProperties)", 200, R"({"files":[{"appProperties":{"k":"v"},"name":"a.json"}]})" },
             Case { "files/name", 200, R"({"files":[{"name":"a.json"}]})" },
             // "size: string (int64 format)"; the checksum as lower-case hex digits.
             Case { "files(size,md5Checksum)", 200,
                 R"({"files":[{"md5Checksum":"99914b932bd37a50b983c5e7c90ae93b","size":"2"}]})" },
             Case { "kind", 200, R"({"kind":"drive#fileList"})" },
             Case { "files(id,canAddChildren)", 400, "" },
             Case { "files(id", 400, "" },
             Case { "files(name/first)", 400, "" },
             Case { "", 400, "" },
             Case { "nextPageToken,,files", 400, "" },
         }) {
        auto const answer = send(
            "GET", m_fake->url() + "/drive/v3/files?" + encodeQuery({ { "fields", std::string(fields) } }), {}, {});
        EXPECT_EQ(answer.status, status) << fields << ": " << answer.body;
        if (!body.empty()) {
            auto const parsed = json::parse(answer.body);
            ASSERT_TRUE(parsed.has_value()) << answer.body;
            // Parsing the answer and writing it out again takes its spacing out of the comparison.
            EXPECT_EQ(json::toCompact(*parsed), body) << fields;
        }
    }
    // The id is not known beforehand, so the table checks only the status for files(id). Here the
    // entry is shown to have a single member.
    auto const ids = json::parse(send("GET", m_fake->url() + "/drive/v3/files?fields=files(id)", {}, {}).body);
    ASSERT_TRUE(ids.has_value());
    ASSERT_EQ(ids->get("files").array().size(), 1u);
    EXPECT_EQ(ids->get("files").array().at(0).object().size(), 1u) << "only the id";
}

TEST_F(GoogleFakeTest, RefusesPageTokensItDidNotIssueForTheSearch)
{
    std::string batch = "[";
    for (int i = 0; i < 3; ++i)
        batch += std::string(i == 0 ? "" : ",") + R"({"name": "n)" + std::to_string(i) + R"("})";
    static_cast<void>(m_fake->addFile(batch + "]"));
    // With a page size of 1, the three files spread over three pages, so the first answer has to
    // carry a token for the next.
    auto const list = [&](std::string const& query, std::string const& token) {
        return send("GET",
            m_fake->url() + "/drive/v3/files?"
                + encodeQuery({ { "q", query }, { "pageSize", "1" }, { "pageToken", token } }),
            {}, {});
    };
    auto const first = json::parse(list("trashed = false", "").body);
    ASSERT_TRUE(first.has_value());
    std::string const token(first->get("nextPageToken").text());
    ASSERT_FALSE(token.empty());
    // The accepted use comes first: it shows that the token is good, so the refusals below are due
    // to the changed search or the changed token.
    EXPECT_EQ(list("trashed = false", token).status, 200);
    EXPECT_EQ(list("trashed = true", token).status, 400) << "a token belongs to its search";
    EXPECT_EQ(list("trashed = false", token + "x").status, 400) << "a forged token";
    EXPECT_EQ(list("trashed = false", "page~1").status, 400);
}

TEST_F(GoogleFakeTest, HoldsResumableChunksToTheDocumentedRules)
{
    // The opening request carries only the metadata and the announced total. The content follows
    // in PUT requests to the session address, which the answer gives in its Location header.
    auto const started = send("POST", m_fake->url() + "/upload/drive/v3/files?uploadType=resumable", "application/json",
        R"({"name": "big.bin"})", { { "X-Upload-Content-Length", "600000" } });
    ASSERT_EQ(started.status, 200);
    std::string const session(findHeader(started.headers, "Location"));
    ASSERT_FALSE(session.empty());
    auto const put = [&](std::string_view range, std::string_view body) {
        return send("PUT", session, {}, body, { { "Content-Range", std::string(range) } });
    };
    // 256 KiB is 262144 bytes, and as both ends of a Content-Range count, the first chunk is
    // written 0-262143.
    std::string const quarter(262144, 'q');
    struct Case {
        std::string_view what;
        std::string range;
        std::string body;
        int status;
        std::string_view stored; ///< the Range of a 308
    };
    // The cases run in this order against one session. The refused chunks must store nothing, or
    // the first good chunk could not start at byte 0. The final chunk has 600000 - 262144 = 337856
    // bytes, which is no multiple of 256 KiB; that rule spares the last chunk.
    Case const cases[] = {
        { "no bytes yet", "bytes */600000", "", 308, "" },
        { "a chunk that is no multiple of 256 KiB", "bytes 0-99999/600000", std::string(100000, 'x'), 400, "" },
        { "a chunk that does not start where the upload stands", "bytes 262144-524287/600000", quarter, 400, "" },
        { "a range that does not match the body", "bytes 0-262143/600000", quarter + "x", 400, "" },
        { "another total", "bytes 0-262143/700000", quarter, 400, "" },
        { "no Content-Range", "", quarter, 400, "" },
        { "a first chunk", "bytes 0-262143/600000", quarter, 308, "bytes=0-262143" },
        { "the status", "bytes */600000", "", 308, "bytes=0-262143" },
        { "the final chunk", "bytes 262144-599999/600000", std::string(600000 - 262144, 'z'), 200, "" },
    };
    for (auto const& c : cases) {
        auto const answer = put(c.range, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        // Only a 308 reports how much is stored. Before the first accepted chunk there is no range
        // to report, and the expected text is empty.
        if (c.status == 308) {
            EXPECT_EQ(findHeader(answer.headers, "Range"), c.stored) << c.what;
        }
    }
    auto const stored = trovefold::testing::filesNamed(m_fake->files(), "big.bin");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].get("size").text(), "600000");
    EXPECT_EQ(send("PUT", session + "x", {}, {}, { { "Content-Range", "bytes */600000" } }).status, 404)
        << "an unknown session";
}

TEST_F(GoogleFakeTest, IssuesARefreshTokenOnlyWhenConsentIsShown)
{
    // The account granted access once already (in SetUp); a sign-in without prompt=consent shows no consent screen.
    auto const settings = m_fake->settings();
    // One verifier serves both sign-ins. Its challenge goes out with the sign-in and the verifier
    // itself with the code, and the exchange succeeds only if the two belong together.
    auto const verifier = randomOAuthValue(64);
    ASSERT_THAT(verifier, IsOk());
    // Nothing has to listen at this address, because the code is read from the redirect itself.
    // The exchange must repeat the same address.
    std::string const redirect = "http://127.0.0.1:9/oauth2/callback";
    struct Case {
        std::string_view prompt;
        bool refreshToken;
    };
    // The two cases differ only in the prompt. Both get a code and an access token; the refresh
    // token alone depends on the consent screen.
    for (auto const& [prompt, refreshToken] :
        { Case { "select_account", false }, Case { "consent select_account", true } }) {
        auto url = m_fake->url() + "/o/oauth2/v2/auth?"
            + encodeQuery({ { "access_type", "offline" }, { "client_id", settings.clientId },
                { "code_challenge", pkceChallenge(*verifier) }, { "code_challenge_method", "S256" },
                { "prompt", std::string(prompt) }, { "redirect_uri", redirect }, { "response_type", "code" },
                { "scope", std::string(GoogleScopes) }, { "state", "s" } });
        auto const answer = send("GET", url, {}, {});
        ASSERT_EQ(answer.status, 302) << prompt;
        auto const location = parseUrl(findHeader(answer.headers, "Location"));
        ASSERT_THAT(location, IsOk());
        auto const token = exchangeGoogleToken(settings, OAuthContext::within(10s),
            { { "client_id", settings.clientId }, { "client_secret", settings.clientSecret },
                { "code", queryParameter(location->query, "code") }, { "code_verifier", *verifier },
                { "grant_type", "authorization_code" }, { "redirect_uri", redirect } });
        ASSERT_THAT(token, IsOk()) << prompt;
        EXPECT_EQ(!token->refreshToken.empty(), refreshToken) << prompt;
    }
}

} // namespace
} // namespace trovefold::cloud
