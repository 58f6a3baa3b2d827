// google_sign_in.h: the interactive Google sign-in (OAuth 2.0 for installed applications, loopback redirect, PKCE).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/cloud/google_oauth.h"
#include "server/cloud/google_settings.h"
#include "server/core/result.h"

namespace trovefold::cloud {

/// What a completed sign-in yields. The access token of the exchange is not kept.
struct GoogleAccount {
    std::string email; ///< possibly empty when the user-info lookup failed
    std::string refreshToken;
};

/// Opens a URL in the user's browser (the platform's open-URL seam).
using OpenURL = std::function<Result<>(std::string const&)>;

/// The interface languages of the callback page; any other code gets the English text.
inline constexpr std::string_view SignInLanguages[] = { "ru", "en", "fr", "de", "it", "es", "pt-BR" };

/// Runs one sign-in: opens a one-off listener on 127.0.0.1, opens the authorization URL through `openBrowser`,
/// waits for the first callback that carries our state, exchanges its code (with the PKCE verifier) and looks up
/// the e-mail address. Ends with "время ожидания входа в Google истекло" when `context` runs out or its scope
/// closes first. The listener is closed on every way out. Failures carry the user messages of the sign-in
/// (Plain; DriveScopeMissingMessage when the user did not grant Drive access), the token exchange's errors, or
/// "в сборке отсутствует конфигурация Google Desktop OAuth" when the settings have no client secret.
[[nodiscard]] Result<GoogleAccount> authorizeGoogle(
    GoogleSettings const& settings, OAuthContext const& context, std::string_view language, OpenURL const& openBrowser);

/// The page the browser shows after the redirect, in `language` (HTML-escaped).
[[nodiscard]] std::string googleCallbackPage(std::string_view language);

} // namespace trovefold::cloud
