// google_settings.h: the OAuth client and the Google endpoints this build talks to (build settings).
#pragma once

#include <string>

namespace trovefold::cloud {

/// The desktop OAuth client and the endpoints of Google's OAuth, user-info and Drive v3 services. Each value is a
/// CMake cache variable of the same name (TROVEFOLD_GOOGLE_CLIENT_ID, TROVEFOLD_GOOGLE_CLIENT_SECRET,
/// TROVEFOLD_GOOGLE_AUTH_URL, TROVEFOLD_GOOGLE_TOKEN_URL, TROVEFOLD_GOOGLE_USERINFO_URL, TROVEFOLD_GOOGLE_DRIVE_URL,
/// TROVEFOLD_GOOGLE_DRIVE_UPLOAD_URL) and can be overridden by an environment variable of that name, so tests
/// point the program at a local fake. No client secret is built in unless the build sets one.
struct GoogleSettings {
    std::string clientId;
    std::string clientSecret;     ///< sent only when not empty; without one the sign-in is refused
    std::string authorizationURL; ///< ".../o/oauth2/v2/auth"
    std::string tokenURL;         ///< ".../token"
    std::string userInfoURL;      ///< ".../v1/userinfo"
    std::string driveURL;         ///< metadata base ".../drive/v3"
    std::string driveUploadURL;   ///< upload base ".../upload/drive/v3"

    /// The build's settings with the environment's overrides.
    [[nodiscard]] static GoogleSettings fromBuild();
    /// Whether the sign-in can run: a client id and a client secret are configured.
    [[nodiscard]] bool canSignIn() const noexcept { return !clientId.empty() && !clientSecret.empty(); }
};

} // namespace trovefold::cloud
