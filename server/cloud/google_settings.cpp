// google_settings.cpp: the Google settings compiled into this build, overridable by the environment.
#include "server/cloud/google_settings.h"

#include <cstdlib>

namespace trovefold::cloud {

namespace {

std::string setting(char const* variable, char const* builtIn)
{
    if (char const* value = std::getenv(variable); value != nullptr && *value != '\0')
        return value;
    return builtIn;
}

} // namespace

GoogleSettings GoogleSettings::fromBuild()
{
    GoogleSettings settings;
    settings.clientId = setting("TROVEFOLD_GOOGLE_CLIENT_ID", TROVEFOLD_GOOGLE_CLIENT_ID);
    settings.clientSecret = setting("TROVEFOLD_GOOGLE_CLIENT_SECRET", TROVEFOLD_GOOGLE_CLIENT_SECRET);
    settings.authorizationURL = setting("TROVEFOLD_GOOGLE_AUTH_URL", TROVEFOLD_GOOGLE_AUTH_URL);
    settings.tokenURL = setting("TROVEFOLD_GOOGLE_TOKEN_URL", TROVEFOLD_GOOGLE_TOKEN_URL);
    settings.userInfoURL = setting("TROVEFOLD_GOOGLE_USERINFO_URL", TROVEFOLD_GOOGLE_USERINFO_URL);
    settings.driveURL = setting("TROVEFOLD_GOOGLE_DRIVE_URL", TROVEFOLD_GOOGLE_DRIVE_URL);
    settings.driveUploadURL = setting("TROVEFOLD_GOOGLE_DRIVE_UPLOAD_URL", TROVEFOLD_GOOGLE_DRIVE_UPLOAD_URL);
    return settings;
}

} // namespace trovefold::cloud
