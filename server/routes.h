// routes.h: the route tables of the JSON API, matched by the gate in the order inventory, settings.
#pragma once

#include <span>

#include "server/api.h"

namespace trovefold::server {

/// Items, photos, tags, reminders, search, cost summary and QR labels.
[[nodiscard]] std::span<Route const> inventoryRoutes();
/// Preferences, shutdown and (later) settings, cloud, sync and backup.
[[nodiscard]] std::span<Route const> settingsRoutes();

} // namespace trovefold::server
