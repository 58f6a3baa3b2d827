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
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

/// The two scopes the program asks for: files it created itself on Drive, and the account's e-mail address.
inline constexpr std::string_view GoogleScopes =
    "https://www.googleapis.com/auth/drive.file https://www.googleapis.com/auth/userinfo.email";

/// Posts `form` (URL-encoded) to the token endpoint. Fails with "не удалось получить токен Google: %w" when no
/// answer arrives (ErrorKind::Cancelled inside when the scope closed), "Google вернул некорректный ответ OAuth"
/// for an answer that is not a token answer (at most 1 MiB is read), and "Google OAuth: %s" (the description, the
/// code, or "HTTP <status>") unless the status is 2xx and an access token came back.
[[nodiscard]] Result<GoogleTokenResponse> exchangeGoogleToken(GoogleSettings const& settings,
                                                              OAuthContext const& context, FormFields form);

/// The account's e-mail address, trimmed; empty on any failure (it never fails).
[[nodiscard]] std::string googleAccountEmail(GoogleSettings const& settings, OAuthContext const& context,
                                             std::string_view accessToken);

/// `bytes` random bytes from the secure random source as Base64url without padding.
[[nodiscard]] Result<std::string> randomOAuthValue(std::size_t bytes);

/// The S256 code challenge of a PKCE code verifier (RFC 7636): Base64url of its SHA-256, without padding.
[[nodiscard]] std::string pkceChallenge(std::string_view verifier);

/// The authorization URL with its parameters sorted by name.
[[nodiscard]] std::string googleAuthorizationURL(GoogleSettings const& settings, std::string_view redirectURI,
                                                 std::string_view state, std::string_view codeChallenge);

} // namespace trovefold::cloud
