// route_table.h: the one table of every API route, in matching order.
#pragma once

#include <span>

#include "server/routes/route.h"

namespace trovefold::server {

/// Every route of the JSON API; the gate takes the first that matches.
[[nodiscard]] std::span<Route const> routeTable();

} // namespace trovefold::server
