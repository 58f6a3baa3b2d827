// status.h: the status report the page draws its header and settings screens from.
#pragma once

#include "server/core/json.h"

namespace trovefold::server {

class Application;

/// The status object: "version", "deviceId", "dataDirectory" and "preferences". Call with the application lock
/// held (any route does).
[[nodiscard]] json::Value statusObject(Application& app);

} // namespace trovefold::server
