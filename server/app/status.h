// status.h: the status report the page draws its header, sync summary and settings screens from.
#pragma once

#include "server/core/json.h"

namespace trovefold::sync {
class CredentialStore;
}

namespace trovefold::server {

class Application;

/// The status object: "version", "deviceId", "counts", "cloud", "syncStatus", "dataDirectory" and
/// "preferences". Never fails: a credential read failure shows as "cloud"."error". Call with the application lock
/// held (any route does).
[[nodiscard]] json::Value statusObject(Application& app);

/// The "cloud" part of the status: the active provider, every saved account without its secret, the protection
/// text, and "error" with the first read failure. Passwords and tokens never appear.
[[nodiscard]] json::Value cloudStatus(sync::CredentialStore const& credentials);

} // namespace trovefold::server
