// google_sign_in.cpp: the loopback sign-in: listener, callback page, one-place queue, code exchange.
#include "server/cloud/google_sign_in.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "server/cloud/cancellation.h"
#include "server/cloud/loopback_listener.h"
#include "server/cloud/url.h"

namespace trovefold::cloud {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view CallbackPath = "/oauth2/callback";
constexpr auto HeaderReadLimit = 10s;

struct PageText {
    std::string_view language;
    std::string_view paragraph;
};

// The browser tab of the sign-in shows these itself, in its own language: not user messages of the page.
constexpr PageText PageTexts[] = {
    {"ru", "Авторизация завершена. Это окно можно закрыть и вернуться в приложение."},
    {"en", "Authorization is complete. You can close this window and return to the application."},
    {"fr", "L’autorisation est terminée. Vous pouvez fermer cette fenêtre et revenir à l’application."},
    {"de", "Die Autorisierung ist abgeschlossen. Sie können dieses Fenster schließen und zur Anwendung zurückkehren."},
    {"it", "L’autorizzazione è completata. Puoi chiudere questa finestra e tornare all’applicazione."},
    {"es", "La autorización ha finalizado. Puedes cerrar esta ventana y volver a la aplicación."},
    {"pt-BR", "A autorização foi concluída. Você pode fechar esta janela e voltar ao aplicativo."},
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
    return "<!doctype html><html lang=\"" + escapeHTML(lang) +
           "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>Trovefold Pro</title><style>body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\","
           "system-ui,sans-serif;font-size:18px;margin:48px;color:#17242b}main{max-width:560px;margin:0 auto;"
           "padding:32px;border-radius:24px;background:#e7f5ef}</style></head><body><main><h1>Trovefold Pro</h1><p>" +
           escapeHTML(paragraph) + "</p></main></body></html>";
}

Result<GoogleAccount> authorizeGoogle(GoogleSettings const& settings, OAuthContext const& context,
                                      std::string_view language, OpenURL const& openBrowser)
{
    if (!settings.canSignIn())
        return fail("в сборке отсутствует конфигурация Google Desktop OAuth");
    // Declared before the listener, so the listener's thread has stopped before the queue goes away.
    OnePlaceQueue queue;
    auto opened = LoopbackListener::open();
    if (!opened)
        return fail(Error::wrap("не удалось открыть локальный OAuth-порт: %w", std::move(opened).error()));
    std::unique_ptr<LoopbackListener> const listener = std::move(*opened);

    auto const state = TF_TRY(randomOAuthValue(32));
    auto const verifier = TF_TRY(randomOAuthValue(64));
    auto const redirectURI = "http://127.0.0.1:" + std::to_string(listener->port()) + std::string(CallbackPath);

    listener->serve(
        [&queue, state, page = googleCallbackPage(language)](std::string_view path, std::string_view query) {
            if (path != CallbackPath)
                return LoopbackAnswer{404, "text/plain; charset=utf-8", "404 page not found", {}};
            if (queryParameter(query, "state") != state)
                return LoopbackAnswer{400, "text/plain; charset=utf-8", "Invalid OAuth state", {}};
            queue.offer(std::string(query));
            return LoopbackAnswer{200, "text/html; charset=utf-8", page, {{"Cache-Control", "no-store"}}};
        },
        HeaderReadLimit);

    auto const url = googleAuthorizationURL(settings, redirectURI, state, pkceChallenge(verifier));
    if (auto browser = openBrowser(url); !browser)
        return fail(Error::wrap("не удалось открыть системный браузер: %w", std::move(browser).error()));

    auto const callback = queue.wait(context);
    if (!callback)
        return fail("время ожидания входа в Google истекло");
    if (queryParameter(*callback, "state") != state)
        return fail("Google OAuth вернул неверный параметр state");
    if (auto const error = queryParameter(*callback, "error"); !error.empty())
        return fail(formatMessage("вход в Google отменён: %s", error));
    auto const code = queryParameter(*callback, "code");
    if (code.empty())
        return fail("Google OAuth не вернул код авторизации");

    FormFields form{{"client_id", settings.clientId},
                    {"code", code},
                    {"code_verifier", verifier},
                    {"grant_type", "authorization_code"},
                    {"redirect_uri", redirectURI}};
    if (!settings.clientSecret.empty())
        form.emplace_back("client_secret", settings.clientSecret);
    auto const token = TF_TRY(exchangeGoogleToken(settings, context, std::move(form)));
    if (token.refreshToken.empty())
        return fail("Google не выдал refresh token; удалите доступ Trovefold в аккаунте Google и подключите снова");
    return GoogleAccount{googleAccountEmail(settings, context, token.accessToken), token.refreshToken};
}

} // namespace trovefold::cloud
