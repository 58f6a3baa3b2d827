// google_fake.cpp: starting the Google fake and talking to its control endpoints.
#include "tests/support/google_fake.h"

#include <gtest/gtest.h>

#include <fstream>

#include "server/cloud/google_oauth.h"
#include "server/cloud/google_sign_in.h"
#include "server/cloud/http_client.h"
#include "tests/support/source_dir.h"

namespace trovefold::testing {

namespace {

using namespace std::chrono_literals;

cloud::HttpExchange sendRequest(std::string_view method, std::string const& url, std::string_view body)
{
    cloud::HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    if (!body.empty())
        request.headers = { { "Content-Type", "application/json" } };
    return cloud::HttpClient(30s).send(request, nullptr, 64 * 1024 * 1024);
}

} // namespace

std::unique_ptr<GoogleFake> GoogleFake::start(TempDir& dir)
{
    std::unique_ptr<GoogleFake> fake(new GoogleFake());
    int const port = freePort();
    auto const script = sourceDir() / "tests" / "support" / "google_fake.py";
    auto const log = dir / "google-fake.log";
    // -B: the fake's modules are imported from the source tree, which must not collect bytecode caches.
    if (!fake->m_process.start({ findProgram("python3").string(), "-B", script.string(), std::to_string(port),
                                   std::string(ClientId), std::string(ClientSecret) },
            log)
        || !waitForPort(port, fake->m_process, 30s)) {
        ADD_FAILURE() << "the Google fake did not start:\n" << readTextFile(log);
        return nullptr;
    }
    fake->m_url = "http://127.0.0.1:" + std::to_string(port);
    return fake;
}

cloud::GoogleSettings GoogleFake::settings() const
{
    cloud::GoogleSettings settings;
    settings.clientId = ClientId;
    settings.clientSecret = ClientSecret;
    settings.authorizationURL = m_url + "/o/oauth2/v2/auth";
    settings.tokenURL = m_url + "/token";
    settings.userInfoURL = m_url + "/v1/userinfo";
    settings.driveURL = m_url + "/drive/v3";
    settings.driveUploadURL = m_url + "/upload/drive/v3";
    return settings;
}

std::vector<std::string> GoogleFake::environment() const
{
    auto const s = settings();
    return { "TROVEFOLD_GOOGLE_CLIENT_ID=" + s.clientId, "TROVEFOLD_GOOGLE_CLIENT_SECRET=" + s.clientSecret,
        "TROVEFOLD_GOOGLE_AUTH_URL=" + s.authorizationURL, "TROVEFOLD_GOOGLE_TOKEN_URL=" + s.tokenURL,
        "TROVEFOLD_GOOGLE_USERINFO_URL=" + s.userInfoURL, "TROVEFOLD_GOOGLE_DRIVE_URL=" + s.driveURL,
        "TROVEFOLD_GOOGLE_DRIVE_UPLOAD_URL=" + s.driveUploadURL };
}

std::string GoogleFake::control(std::string_view method, std::string_view path, std::string_view body) const
{
    auto const exchange = sendRequest(method, m_url + std::string(path), body);
    EXPECT_EQ(exchange.response.status, 200) << path << ": " << exchange.response.body;
    return exchange.response.body;
}

void GoogleFake::configure(std::string_view configJson) const
{
    static_cast<void>(control("POST", "/fake/config", configJson));
}
void GoogleFake::setFaults(std::string_view rulesJson) const
{
    static_cast<void>(control("POST", "/fake/faults", rulesJson));
}
void GoogleFake::revokeRefreshTokens() const { static_cast<void>(control("POST", "/fake/revoke", "{}")); }
void GoogleFake::expireAccessTokens() const { static_cast<void>(control("POST", "/fake/expire", "{}")); }

std::string GoogleFake::addFile(std::string_view fileJson) const
{
    auto const answer = json::parse(control("POST", "/fake/files", fileJson));
    return answer ? std::string(answer->get("id").text()) : std::string();
}

json::Value GoogleFake::files() const { return json::parse(control("GET", "/fake/files", {})).value_or(json::Value()); }

json::Value GoogleFake::requests() const
{
    return json::parse(control("GET", "/fake/requests", {})).value_or(json::Value());
}

std::string GoogleFake::signInHeadless() const
{
    auto const account = cloud::authorizeGoogle(
        settings(), cloud::OAuthContext::within(30s), "en", [](std::string const& url) -> Result<> {
            static_cast<void>(browse(url));
            return {};
        });
    EXPECT_TRUE(account.has_value()) << (account ? "" : account.error().text());
    return account ? account->refreshToken : std::string();
}

void installFakeBrowser(std::filesystem::path const& home)
{
    auto const script = sourceDir() / "tests" / "support" / "fake_browser.py";
    auto const quoted = [](std::filesystem::path const& path) { return "\"" + path.string() + "\""; };
    writeTextFile(home / ".local" / "share" / "applications" / "trovefold-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        "Exec="
            + quoted(findProgram("python3")) + " " + quoted(script) + " " + quoted(home / "browser.log") + " %u\n");
    writeTextFile(home / ".config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/http=trovefold-test-browser.desktop\n"
        "x-scheme-handler/https=trovefold-test-browser.desktop\n");
}

std::vector<json::Value> browserVisits(std::filesystem::path const& home)
{
    std::vector<json::Value> visits;
    std::ifstream in(home / "browser.log");
    for (std::string line; std::getline(in, line);) {
        if (auto visit = json::parse(line))
            visits.push_back(std::move(*visit));
    }
    return visits;
}

std::pair<int, std::string> browse(std::string const& url)
{
    auto const exchange = sendRequest("GET", url, {});
    return { exchange.response.status, exchange.response.body };
}

std::vector<json::Value> filesNamed(json::Value const& files, std::string_view name)
{
    std::vector<json::Value> out;
    for (auto const& file : files.array()) {
        if (file.get("name").text() == name)
            out.push_back(file);
    }
    return out;
}

void GoogleFakeFixture::SetUp()
{
    if (!faultProxyAvailable())
        GTEST_SKIP() << "python3 is not installed";
    m_fake = GoogleFake::start(m_dir);
    ASSERT_NE(m_fake, nullptr);
}

void SignedInGoogleFixture::SetUp()
{
    GoogleFakeFixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    m_refreshToken = m_fake->signInHeadless();
    ASSERT_FALSE(m_refreshToken.empty());
}

} // namespace trovefold::testing
