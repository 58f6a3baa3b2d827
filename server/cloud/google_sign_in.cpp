// google_sign_in.cpp: the loopback sign-in: callback server, callback page, one-place queue, code exchange.
#include "server/cloud/google_sign_in.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "server/cloud/cancellation.h"
#include "server/cloud/url.h"
#include "server/http/http_server.h"
#include "server/http/url.h"

namespace trovefold::cloud {

namespace {

using namespace std::chrono_literals;
using server::HttpRequest;
using server::HttpResponse;
using server::HttpServer;
using server::HttpServerOptions;

constexpr std::string_view CallbackPath = "/oauth2/callback";

/// The callback server's limits: a browser sends its redirect at once and in a small head, so a connection that
/// has not within 10 s, or sends a head beyond 16 KiB, is none; and nothing is left to wait for at the end.
HttpServerOptions callbackServerOptions()
{
    HttpServerOptions options;
    options.headerTimeout = 10s;
    options.idleTimeout = 10s;
    options.maxHeaderBytes = 16 * 1024;
    options.shutdownGrace = 1s;
    return options;
}

void answerText(HttpResponse& response, int status, std::string_view contentType, std::string body)
{
    response.status = status;
    response.setHeader("Content-Type", std::string(contentType));
    response.body = std::move(body);
}

struct PageText {
    std::string_view language;
    std::string_view paragraph;
};

// The browser tab of the sign-in shows these itself, in its own language: not user messages of the page.
constexpr PageText PageTexts[] = {
    { "ru", "Авторизация завершена. Это окно можно закрыть и вернуться в приложение." },
    { "en", "Authorization is complete. You can close this window and return to the application." },
    { "fr", "L’autorisation est terminée. Vous pouvez fermer cette fenêtre et revenir à l’application." },
    { "de",
        "Die Autorisierung ist abgeschlossen. Sie können dieses Fenster schließen und zur Anwendung zurückkehren." },
    { "it", "L’autorizzazione è completata. Puoi chiudere questa finestra e tornare all’applicazione." },
    { "es", "La autorización ha finalizado. Puedes cerrar esta ventana y volver a la aplicación." },
    { "pt-BR", "A autorização foi concluída. Você pode fechar esta janela e voltar ao aplicativo." },
};

std::string escapeHTML(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char const c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// Takes the first callback and drops the rest, without ever blocking the listener's thread.
class OnePlaceQueue {
public:
    void offer(std::string query)
    {
        {
            std::lock_guard const lock(m_mutex);
            if (m_query)
                return;
            m_query = std::move(query);
        }
        m_ready.notify_all();
    }

    /// The callback's query, or nullopt when the context ended first.
    std::optional<std::string> wait(OAuthContext const& context)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_query)
                return m_query;
            auto const now = std::chrono::steady_clock::now();
            if (now >= context.deadline || (context.scope != nullptr && context.scope->isCancelled()))
                return std::nullopt;
            // The scope has no way to wake this wait, so it is looked at every 100 ms.
            m_ready.wait_until(lock, std::min(context.deadline, now + 100ms));
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<std::string> m_query;
};

} // namespace

std::string googleCallbackPage(std::string_view language)
{
    std::string_view paragraph = PageTexts[1].paragraph;
    std::string_view lang = "en";
    for (auto const& text : PageTexts) {
        if (text.language == language) {
            paragraph = text.paragraph;
            lang = text.language;
        }
    }
    return "<!doctype html><html lang=\"" + escapeHTML(lang)
        + "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
          "<title>Trovefold Pro</title><style>body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\","
          "system-ui,sans-serif;font-size:18px;margin:48px;color:#17242b}main{max-width:560px;margin:0 auto;"
          "padding:32px;border-radius:24px;background:#e7f5ef}</style></head><body><main><h1>Trovefold Pro</h1><p>"
        + escapeHTML(paragraph) + "</p></main></body></html>";
}

Result<GoogleAccount> authorizeGoogle(
    GoogleSettings const& settings, OAuthContext const& context, std::string_view language, OpenURL const& openBrowser)
{
    if (!settings.canSignIn())
        return fail("в сборке отсутствует конфигурация Google Desktop OAuth");
    // Declared before the server, so the server's threads have stopped before the queue goes away.
    OnePlaceQueue queue;
    auto const state = TF_TRY(randomOAuthValue(32));
    auto const verifier = TF_TRY(randomOAuthValue(64));
    auto opened = HttpServer::listen(
        0,
        [&queue, state, page = googleCallbackPage(language)](HttpRequest const& request, HttpResponse& response) {
            if (request.rawPath != CallbackPath)
                return answerText(response, 404, "text/plain; charset=utf-8", "404 page not found");
            if (server::queryParameter(request.query, "state") != state)
                return answerText(response, 400, "text/plain; charset=utf-8", "Invalid OAuth state");
            queue.offer(request.query);
            answerText(response, 200, "text/html; charset=utf-8", page);
            response.setHeader("Cache-Control", "no-store");
        },
        callbackServerOptions());
    if (!opened)
        return fail(Error::wrap("не удалось открыть локальный OAuth-порт: %w", std::move(opened).error()));
    std::unique_ptr<HttpServer> const callbackServer = std::move(*opened);
    callbackServer->start();
    auto const redirectURI = "http://127.0.0.1:" + std::to_string(callbackServer->port()) + std::string(CallbackPath);

    auto const url = googleAuthorizationURL(settings, redirectURI, state, pkceChallenge(verifier));
    if (auto browser = openBrowser(url); !browser)
        return fail(Error::wrap("не удалось открыть системный браузер: %w", std::move(browser).error()));

    auto const callback = queue.wait(context);
    if (!callback)
        return fail("время ожидания входа в Google истекло");
    if (server::queryParameter(*callback, "state") != state)
        return fail("Google OAuth вернул неверный параметр state");
    if (auto const error = server::queryParameter(*callback, "error"); !error.empty())
        return fail(formatMessage("вход в Google отменён: %s", error));
    auto const code = server::queryParameter(*callback, "code");
    if (code.empty())
        return fail("Google OAuth не вернул код авторизации");

    FormFields form { { "client_id", settings.clientId }, { "code", code }, { "code_verifier", verifier },
        { "grant_type", "authorization_code" }, { "redirect_uri", redirectURI } };
    if (!settings.clientSecret.empty())
        form.emplace_back("client_secret", settings.clientSecret);
    auto const token = TF_TRY(exchangeGoogleToken(settings, context, std::move(form)));
    // Checked where the answer arrives, before anything is kept: an account without Drive access is never saved.
    TF_TRY(checkGrantedScopes(token));
    if (token.refreshToken.empty())
        return fail("Google не выдал refresh token; удалите доступ Trovefold в аккаунте Google и подключите снова");
    return GoogleAccount { googleAccountEmail(settings, context, token.accessToken), token.refreshToken };
}

} // namespace trovefold::cloud
