// google_sign_in_test.cpp: the loopback sign-in against the local fake of Google's OAuth endpoints. The "browser"
// of these tests follows the authorization URL and its redirect like a real one would.
#include "server/cloud/google_sign_in.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "server/cloud/cancellation.h"
#include "server/cloud/url.h"
#include "server/core/base64.h"
#include "server/core/ids.h"
#include "server/http/url.h"
#include "tests/support/google_fake.h"
#include "tests/support/matchers.h"
#include "tests/support/ports.h"
#include "tests/support/temp_dir.h"

namespace trovefold::cloud {
namespace {

using namespace std::chrono_literals;
using server::queryParameter;
using ::testing::HasSubstr;
using ::testing::Not;
using trovefold::testing::browse;
using trovefold::testing::FailsWithText;
using trovefold::testing::GoogleFake;
using trovefold::testing::IsOk;

// The port of a URL "http://127.0.0.1:<port>/...".
int portOf(std::string const& url)
{
    auto const parsed = parseUrl(url);
    return parsed ? std::stoi(parsed->host.substr(parsed->host.find(':') + 1)) : 0;
}

class GoogleSignInTest : public trovefold::testing::GoogleFakeFixture {
protected:
    // Signs in with a browser that runs `visit` on the authorization URL, remembering the URL it was given.
    Result<GoogleAccount> signIn(std::function<void(std::string const&)> visit, std::chrono::milliseconds limit = 20s,
        CancellationScope const* scope = nullptr, std::string language = "en")
    {
        return authorizeGoogle(m_fake->settings(), OAuthContext::within(limit, scope), language,
            [this, visit = std::move(visit)](std::string const& url) -> Result<> {
                m_openedURL = url;
                visit(url);
                return {};
            });
    }

    static void follow(std::string const& url) { static_cast<void>(browse(url)); }

    std::string m_openedURL;
};

TEST_F(GoogleSignInTest, CompletesWithPkceAndClosesItsPort)
{
    std::pair<int, std::string> page;
    auto const account = signIn([&page](std::string const& url) { page = browse(url); });
    ASSERT_THAT(account, IsOk());
    EXPECT_EQ(account->email, "owner@example.com");
    EXPECT_TRUE(account->refreshToken.starts_with("1//"));
    EXPECT_EQ(page.first, 200);
    EXPECT_THAT(page.second, HasSubstr("Authorization is complete."));

    auto const url = parseUrl(m_openedURL);
    ASSERT_THAT(url, IsOk());
    auto const redirect = queryParameter(url->query, "redirect_uri");
    EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/oauth2/callback")) << redirect;
    EXPECT_FALSE(trovefold::testing::accepts(portOf(redirect))) << "the one-off listener must be closed";
    EXPECT_EQ(queryParameter(url->query, "state").size(), 43u);
    EXPECT_EQ(queryParameter(url->query, "access_type"), "offline");
    EXPECT_EQ(queryParameter(url->query, "prompt"), "consent select_account");
    // Parameters are written sorted by name.
    EXPECT_TRUE(url->query.starts_with("access_type=offline&client_id=")) << url->query;

    // The verifier sent with the code hashes to the challenge of the authorization URL.
    auto const requests = m_fake->requests();
    json::Value exchange;
    for (auto const& request : requests.array()) {
        if (request.get("path").text() == "/token")
            exchange = request.get("form");
    }
    auto const verifier = exchange.get("code_verifier").text();
    EXPECT_EQ(verifier.size(), 86u);
    EXPECT_EQ(base64UrlEncode(sha256Digest(verifier)), queryParameter(url->query, "code_challenge"));
    EXPECT_EQ(exchange.get("redirect_uri").text(), redirect);
    EXPECT_EQ(exchange.get("client_secret").text(), GoogleFake::ClientSecret);
}

TEST_F(GoogleSignInTest, WrongStateIsRefusedAndTheSignInKeepsWaiting)
{
    auto const account = signIn([this](std::string const& url) {
        m_fake->configure(R"({"authMode": "wrong_state"})");
        auto const refused = browse(url);
        EXPECT_EQ(refused.first, 400);
        EXPECT_EQ(refused.second, "Invalid OAuth state");
        m_fake->configure(R"({"authMode": "approve"})");
        EXPECT_EQ(browse(url).first, 200);
    });
    EXPECT_THAT(account, IsOk());
}

TEST_F(GoogleSignInTest, OnlyTheFirstCallbackCounts)
{
    auto const account = signIn([](std::string const& url) {
        EXPECT_EQ(browse(url).first, 200);
        // A second callback with a code that the token endpoint would refuse still gets the page; it changes nothing.
        auto const parsed = parseUrl(url);
        auto const again = queryParameter(parsed->query, "redirect_uri")
            + "?state=" + queryParameter(parsed->query, "state") + "&code=forged";
        auto const page = browse(again);
        EXPECT_EQ(page.first, 200);
        EXPECT_THAT(page.second, HasSubstr("Trovefold Pro"));
    });
    EXPECT_THAT(account, IsOk());
}

TEST_F(GoogleSignInTest, CallbackAnswersOtherPathsAndMissingStates)
{
    auto const account = signIn([](std::string const& url) {
        auto const redirect = queryParameter(parseUrl(url)->query, "redirect_uri");
        auto const base = redirect.substr(0, redirect.find("/oauth2/callback"));
        auto const other = browse(base + "/favicon.ico");
        EXPECT_EQ(other.first, 404);
        EXPECT_EQ(other.second, "404 page not found");
        EXPECT_EQ(browse(redirect + "?code=x").first, 400);
        follow(url);
    });
    EXPECT_THAT(account, IsOk());
}

TEST_F(GoogleSignInTest, FailuresCarryTheirMessagesAndLeaveNoPortOpen)
{
    struct Case {
        std::string config;
        std::string tokenFaults;
        std::string message;
        bool pageShown;
    };
    for (auto const& c :
        {
            Case { R"({"authMode": "deny"})", "[]", "вход в Google отменён: access_denied", true },
            Case { R"({"authMode": "no_code"})", "[]", "Google OAuth не вернул код авторизации", true },
            Case { R"({"issueRefreshToken": false})", "[]",
                "Google не выдал refresh token; удалите доступ Trovefold в аккаунте Google и подключите снова", true },
            Case { "{}",
                R"([{"path": "/token", "status": 400, "contentType": "application/json", "body": "{\"error\": \"invalid_grant\"}"}])",
                "Google OAuth: invalid_grant", true },
            Case { "{}",
                R"([{"path": "/token", "status": 401, "body": "{\"error\": \"invalid_client\", \"error_description\": \"Unauthorized\"}"}])",
                "Google OAuth: Unauthorized", true },
            Case { "{}", R"([{"path": "/token", "status": 200, "body": "{\"access_token\": 5}"}])",
                "Google вернул некорректный ответ OAuth", true },
            // Granular consent: the user left the Drive permission unticked.
            Case { R"({"grantScopes": ["https://www.googleapis.com/auth/userinfo.email"]})", "[]",
                std::string(DriveScopeMissingMessage), true },
        }) {
        m_fake->configure(R"({"authMode": "approve", "issueRefreshToken": true, "grantScopes": null})");
        m_fake->configure(c.config);
        m_fake->setFaults(c.tokenFaults);
        std::pair<int, std::string> page;
        auto const account = signIn([&page](std::string const& url) { page = browse(url); });
        EXPECT_THAT(account, FailsWithText(c.message)) << c.config << c.tokenFaults;
        EXPECT_EQ(page.first == 200, c.pageShown) << c.config;
        EXPECT_FALSE(trovefold::testing::accepts(portOf(queryParameter(parseUrl(m_openedURL)->query, "redirect_uri"))));
    }
}

TEST_F(GoogleSignInTest, OnlyTheDriveScopeIsNeeded)
{
    // Without the e-mail permission the account is kept without an address.
    m_fake->configure(R"({"grantScopes": ["https://www.googleapis.com/auth/drive.file"]})");
    auto const driveOnly = signIn(follow);
    ASSERT_THAT(driveOnly, IsOk());
    EXPECT_EQ(driveOnly->email, "");
    EXPECT_FALSE(driveOnly->refreshToken.empty());

    // An answer that names no scope granted what was asked (RFC 6749 5.1).
    m_fake->setFaults(R"([{"path": "/token", "status": 200, "contentType": "application/json",
        "body": "{\"access_token\": \"ya29.x\", \"refresh_token\": \"1//y\", \"expires_in\": 3600}"}])");
    auto const unnamed = signIn(follow);
    ASSERT_THAT(unnamed, IsOk());
    EXPECT_EQ(unnamed->refreshToken, "1//y");
}

TEST(GoogleScopeTest, TheDriveScopeMustBeAmongTheGranted)
{
    struct Case {
        std::string_view scope;
        bool granted;
    };
    for (auto const& [scope, granted] : {
             Case { "", true },
             Case { "https://www.googleapis.com/auth/drive.file", true },
             Case { "https://www.googleapis.com/auth/userinfo.email https://www.googleapis.com/auth/drive.file", true },
             Case { "https://www.googleapis.com/auth/userinfo.email", false },
             Case {
                 "https://www.googleapis.com/auth/drive.filex https://www.googleapis.com/auth/userinfo.email", false },
             Case { "https://www.googleapis.com/auth/DRIVE.FILE", false }, // scopes are case-sensitive
             Case { "openid email", false },
         }) {
        GoogleTokenResponse token;
        token.scope = scope;
        if (granted)
            EXPECT_THAT(checkGrantedScopes(token), IsOk()) << scope;
        else
            EXPECT_THAT(checkGrantedScopes(token), FailsWithText(std::string(DriveScopeMissingMessage))) << scope;
    }
}

TEST_F(GoogleSignInTest, FailedUserInfoStillCompletesWithoutAnAddress)
{
    m_fake->configure(R"({"userInfoFails": true})");
    auto const account = signIn(follow);
    ASSERT_THAT(account, IsOk());
    EXPECT_EQ(account->email, "");
    EXPECT_FALSE(account->refreshToken.empty());
}

TEST_F(GoogleSignInTest, DeadlineOrCancellationEndsTheWait)
{
    m_fake->configure(R"({"authMode": "ignore"})");
    auto const started = std::chrono::steady_clock::now();
    EXPECT_THAT(signIn(follow, 700ms), FailsWithText("время ожидания входа в Google истекло"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(trovefold::testing::accepts(portOf(queryParameter(parseUrl(m_openedURL)->query, "redirect_uri"))));

    // The browser's request was dropped: the route closes the scope, and the sign-in ends at once.
    CancellationScope scope;
    auto pending = std::async(std::launch::async, [&] { return signIn(follow, 300s, &scope); });
    std::this_thread::sleep_for(300ms);
    scope.cancel();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_THAT(pending.get(), FailsWithText("время ожидания входа в Google истекло"));
}

TEST_F(GoogleSignInTest, AFloodOfConnectionsDoesNotBlockTheRealCallback)
{
    std::vector<UniqueFd> idle;
    auto const account = signIn([&idle](std::string const& url) {
        auto const port = portOf(queryParameter(parseUrl(url)->query, "redirect_uri"));
        // Connections that never send a request: more than the listener serves at once.
        for (int i = 0; i < 100; ++i)
            idle.push_back(trovefold::testing::connectToLoopback(port));
        EXPECT_EQ(browse(url).first, 200);
    });
    idle.clear();
    EXPECT_THAT(account, IsOk());
}

TEST_F(GoogleSignInTest, RefusedBeforeAnyPortWithoutAClientSecretOrABrowser)
{
    auto settings = m_fake->settings();
    settings.clientSecret.clear();
    bool opened = false;
    EXPECT_THAT(authorizeGoogle(settings, OAuthContext::within(5s), "ru",
                    [&opened](std::string const&) -> Result<> {
                        opened = true;
                        return {};
                    }),
        FailsWithText("в сборке отсутствует конфигурация Google Desktop OAuth"));
    EXPECT_FALSE(opened);

    std::string attempted;
    EXPECT_THAT(authorizeGoogle(m_fake->settings(), OAuthContext::within(5s), "ru",
                    [&attempted](std::string const& url) -> Result<> {
                        attempted = url;
                        return fail("no browser installed");
                    }),
        FailsWithText("не удалось открыть системный браузер: no browser installed"));
    EXPECT_FALSE(trovefold::testing::accepts(portOf(queryParameter(parseUrl(attempted)->query, "redirect_uri"))));
}

TEST_F(GoogleSignInTest, TokenEndpointThatCannotBeReachedIsAClearError)
{
    auto settings = m_fake->settings();
    settings.tokenURL = "http://127.0.0.1:" + std::to_string(trovefold::testing::freePort()) + "/token";
    auto const account
        = authorizeGoogle(settings, OAuthContext::within(10s), "en", [](std::string const& url) -> Result<> {
              follow(url);
              return {};
          });
    ASSERT_FALSE(account.has_value());
    EXPECT_TRUE(account.error().text().starts_with("не удалось получить токен Google: ")) << account.error().text();
    EXPECT_EQ(account.error().kind(), ErrorKind::Plain);
    EXPECT_TRUE(account.error().isOrWraps(ErrorKind::Transport));
}

TEST(GoogleCallbackPageTest, SpeaksTheRequestedLanguage)
{
    struct Case {
        std::string_view language, paragraph, lang;
    };
    for (auto const& [language, paragraph, lang] : {
             Case { "ru", "Авторизация завершена. Это окно можно закрыть и вернуться в приложение.", "ru" },
             Case { "en", "Authorization is complete. You can close this window and return to the application.", "en" },
             Case { "fr", "L’autorisation est terminée. Vous pouvez fermer cette fenêtre et revenir à l’application.",
                 "fr" },
             Case { "de",
                 "Die Autorisierung ist abgeschlossen. Sie können dieses Fenster schließen und zur Anwendung "
                 "zurückkehren.",
                 "de" },
             Case { "it", "L’autorizzazione è completata. Puoi chiudere questa finestra e tornare all’applicazione.",
                 "it" },
             Case { "es", "La autorización ha finalizado. Puedes cerrar esta ventana y volver a la aplicación.", "es" },
             Case { "pt-BR", "A autorização foi concluída. Você pode fechar esta janela e voltar ao aplicativo.",
                 "pt-BR" },
             Case { "zz\"><script>", "Authorization is complete.", "en" },
             Case { "", "Authorization is complete.", "en" },
         }) {
        auto const page = googleCallbackPage(language);
        EXPECT_THAT(page, HasSubstr("<p>" + std::string(paragraph))) << language;
        EXPECT_THAT(page, HasSubstr("lang=\"" + std::string(lang) + "\"")) << language;
        EXPECT_THAT(page, HasSubstr("<title>Trovefold Pro</title>"));
        EXPECT_THAT(page, HasSubstr("<h1>Trovefold Pro</h1>"));
        EXPECT_THAT(page, Not(HasSubstr("<script>")));
    }
    auto const page = googleCallbackPage("en");
    for (auto const style : { "font-size:18px", "margin:48px", "color:#17242b", "max-width:560px", "padding:32px",
             "border-radius:24px", "background:#e7f5ef" })
        EXPECT_THAT(page, HasSubstr(style));
}

} // namespace
} // namespace trovefold::cloud
