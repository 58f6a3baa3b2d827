// routes_inventory.cpp: the inventory routes of the JSON API (items, photos, tags, reminders, search, labels).
#include "server/routes.h"

namespace trovefold::server {

namespace {

// Filled by the inventory routes; the gate answers "Метод API не найден" for anything not listed.
Route const InventoryRoutes[] = {
    { "", "", PathMatch::Exact, "", nullptr },
};

} // namespace

std::span<Route const> inventoryRoutes()
{
    // The placeholder entry keeps the array non-empty; an empty method never matches a request.
    return std::span<Route const>(InventoryRoutes).first(0);
}

} // namespace trovefold::server
