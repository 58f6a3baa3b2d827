// google_oauth.h: the calls to Google's OAuth token and user-info endpoints, and the values of a sign-in request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/cloud/google_settings.h"
#include "server/core/result.h"

namespace trovefold::cloud {

class CancellationScope;

/// What bounds one OAuth exchange: a deadline, and a scope whose closing aborts it (may be null).
struct OAuthContext {
    std::chrono::steady_clock::time_point deadline;
    CancellationScope const* scope = nullptr;

    /// A context ending `limit` from now.
    [[nodiscard]] static OAuthContext within(std::chrono::milliseconds limit, CancellationScope const* scope = nullptr);
};

/// The fields of a token endpoint answer.
struct GoogleTokenResponse {
    std::string accessToken;
    std::string refreshToken; ///< only in answers to a code exchange with offline access
    std::int64_t expiresIn = 0;
    std::string error;
    std::string errorDescription;
    /// The granted scopes, space-delimited; absent (empty) means "as requested" (RFC 6749 5.1).
    std::string scope;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

/// The Drive scope: only the files the program created itself.
inline constexpr std::string_view GoogleDriveScope = "https://www.googleapis.com/auth/drive.file";
/// The two scopes the program asks for: files it created itself on Drive, and the account's e-mail address.
inline constexpr std::string_view GoogleScopes
    = "https://www.googleapis.com/auth/drive.file https://www.googleapis.com/auth/userinfo.email";
/// The sign-in's answer when the user left the Drive permission unticked on Google's consent screen.
inline constexpr std::string_view DriveScopeMissingMessage
    = "Доступ к Google Drive не предоставлен. Подключите аккаунт Google снова и отметьте доступ к Google Drive.";

/// Posts `form` (URL-encoded) to the token endpoint. Fails with "не удалось получить токен Google: %w" when no
/// answer arrives (ErrorKind::Cancelled inside when the scope closed), "Google вернул некорректный ответ OAuth"
/// for an answer that is not a token answer (at most 1 MiB is read), and "Google OAuth: %s" (the description, the
/// code, or "HTTP <status>") unless the status is 2xx and an access token came back.
[[nodiscard]] Result<GoogleTokenResponse> exchangeGoogleToken(
    GoogleSettings const& settings, OAuthContext const& context, FormFields form);

/// Fails with DriveScopeMissingMessage unless the answer grants the Drive scope. With granular consent the user may
/// untick it, and a token without it cannot synchronise anything.
[[nodiscard]] Result<> checkGrantedScopes(GoogleTokenResponse const& token);

/// The account's e-mail address, trimmed; empty on any failure (it never fails).
[[nodiscard]] std::string googleAccountEmail(
    GoogleSettings const& settings, OAuthContext const& context, std::string_view accessToken);

/// `bytes` random bytes from the secure random source as Base64url without padding.
[[nodiscard]] Result<std::string> randomOAuthValue(std::size_t bytes);

/// The S256 code challenge of a PKCE code verifier (RFC 7636): Base64url of its SHA-256, without padding.
[[nodiscard]] std::string pkceChallenge(std::string_view verifier);

/// The authorization URL with its parameters sorted by name.
[[nodiscard]] std::string googleAuthorizationURL(GoogleSettings const& settings, std::string_view redirectURI,
    std::string_view state, std::string_view codeChallenge);

} // namespace trovefold::cloud
