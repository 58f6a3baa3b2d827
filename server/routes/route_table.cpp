// route_table.cpp: every API route with its method, path rule and handler, in matching order.
#include "server/routes/route_table.h"

#include "server/routes/handlers.h"

namespace trovefold::server {

namespace {

/// Workspace paths are read strictly (an undecodable or empty identifier, or a third piece, matches nothing) and
/// their handlers take the application lock themselves.
constexpr PathPieces Strict = PathPieces::Strict;
constexpr RouteLock OwnLock = RouteLock::None;
/// Short routes the user needs while a workspace switch waits behind a synchronisation: its progress and its stop.
constexpr PathPieces Lenient = PathPieces::Lenient;
constexpr RouteLock Ahead = RouteLock::SharedAhead;

// Order matters where paths overlap: "/api/items/move" comes before "/api/items/" + id.
Route const Routes[] = {
    // inventory
    { "GET", "/api/tree", PathMatch::Exact, "", &getTree },
    { "GET", "/api/cost-summary", PathMatch::Exact, "", &getCostSummary },
    { "GET", "/api/qr-labels/items", PathMatch::Exact, "", &getQRLabelItems },
    { "POST", "/api/qr-labels/pdf", PathMatch::Exact, "", &postQRLabelsPDF },
    { "POST", "/api/reports/inventory", PathMatch::Exact, "", &postInventoryReport },
    { "GET", "/api/export/items.csv", PathMatch::Exact, "", &getItemsCsv },
    { "POST", "/api/import/items.csv", PathMatch::Exact, "", &postItemsCsvImport },
    { "GET", "/api/tags", PathMatch::Exact, "", &getTags },
    { "POST", "/api/tags", PathMatch::Exact, "", &postTag },
    { "GET", "/api/tags/", PathMatch::IdSub, "items", &getTagItems },
    { "PUT", "/api/tags/", PathMatch::Id, "", &putTag },
    { "DELETE", "/api/tags/", PathMatch::Id, "", &deleteTag },
    { "GET", "/api/items", PathMatch::Exact, "", &getItems },
    { "POST", "/api/search/advanced", PathMatch::Exact, "", &postAdvancedSearch },
    { "GET", "/api/favorites", PathMatch::Exact, "", &getFavorites },
    { "GET", "/api/reminders", PathMatch::Exact, "", &getReminders },
    { "POST", "/api/reminders/", PathMatch::IdSub, "complete", &postReminderAction },
    { "POST", "/api/reminders/", PathMatch::IdSub, "reactivate", &postReminderAction },
    { "POST", "/api/reminders/", PathMatch::IdSub, "snooze", &postReminderAction },
    { "DELETE", "/api/reminders/", PathMatch::Id, "", &deleteReminderById },
    { "POST", "/api/items", PathMatch::Exact, "", &postItem },
    { "POST", "/api/items/move", PathMatch::Exact, "", &postMoveItems },
    { "GET", "/api/items/", PathMatch::Id, "", &getItem },
    { "PUT", "/api/items/", PathMatch::Id, "", &putItem },
    { "DELETE", "/api/items/", PathMatch::Id, "", &deleteItem },
    { "POST", "/api/items/", PathMatch::IdSub, "restore", &postRestoreItem },
    { "POST", "/api/items/", PathMatch::IdSub, "photos", &postItemPhotos },
    { "PUT", "/api/items/", PathMatch::IdSub, "tags", &putItemTags },
    { "GET", "/api/items/", PathMatch::IdSub, "qr", &getItemQR },
    { "PUT", "/api/items/", PathMatch::IdSub, "reminder", &putItemReminder },
    { "DELETE", "/api/items/", PathMatch::IdSub, "reminder", &deleteItemReminder },
    { "GET", "/api/photo/", PathMatch::Rest, "", &getPhoto },
    { "DELETE", "/api/photos/", PathMatch::Rest, "", &deletePhoto },
    // settings, storage, cloud accounts, synchronisation, backups
    { "GET", "/api/bootstrap", PathMatch::Exact, "", &getBootstrap },
    { "GET", "/api/status", PathMatch::Exact, "", &getStatus, Lenient, Ahead },
    { "POST", "/api/preferences", PathMatch::Exact, "", &postPreferences },
    { "GET", "/api/storage", PathMatch::Exact, "", &getStorage },
    { "POST", "/api/storage/cache/clear", PathMatch::Exact, "", &postCacheClear },
    { "POST", "/api/local-data/reset", PathMatch::Exact, "", &postLocalDataReset },
    { "POST", "/api/cloud/settings", PathMatch::Exact, "", &postMailruSettings },
    { "POST", "/api/webdav/settings", PathMatch::Exact, "", &postWebDAVSettings },
    { "POST", "/api/webdav/test", PathMatch::Exact, "", &postWebDAVTest },
    { "DELETE", "/api/webdav/settings", PathMatch::Exact, "", &deleteWebDAVSettings },
    { "POST", "/api/provider-webdav/settings", PathMatch::Exact, "", &postPresetWebDAVSettings },
    { "DELETE", "/api/provider-webdav/settings", PathMatch::Exact, "", &deletePresetWebDAVSettings },
    { "POST", "/api/provider-webdav/test", PathMatch::Exact, "", &postPresetWebDAVTest },
    { "POST", "/api/google/connect", PathMatch::Exact, "", &postGoogleConnect },
    { "POST", "/api/google/test", PathMatch::Exact, "", &postGoogleTest },
    { "POST", "/api/google/activate", PathMatch::Exact, "", &postGoogleActivate },
    { "DELETE", "/api/google/settings", PathMatch::Exact, "", &deleteGoogleSettings },
    { "DELETE", "/api/cloud/settings", PathMatch::Exact, "", &deleteMailruSettings },
    { "POST", "/api/cloud/deactivate", PathMatch::Exact, "", &postCloudDeactivate },
    { "POST", "/api/cloud/test", PathMatch::Exact, "", &postMailruTest },
    { "POST", "/api/sync", PathMatch::Exact, "", &postSync },
    { "POST", "/api/sync/cancel", PathMatch::Exact, "", &postSyncCancel, Lenient, Ahead },
    { "GET", "/api/backup/export", PathMatch::Exact, "", &getBackupExport },
    { "POST", "/api/backup/import", PathMatch::Exact, "", &postBackupImport },
    { "POST", "/api/shutdown", PathMatch::Exact, "", &postShutdown },
    // workspaces
    { "GET", "/api/workspaces", PathMatch::Exact, "", &listWorkspaces, Strict, OwnLock },
    { "POST", "/api/workspaces", PathMatch::Exact, "", &createWorkspace, Strict, OwnLock },
    { "POST", "/api/workspaces/", PathMatch::IdSub, "activate", &activateWorkspace, Strict, OwnLock },
    { "PUT", "/api/workspaces/", PathMatch::Id, "", &renameWorkspace, Strict, OwnLock },
    { "DELETE", "/api/workspaces/", PathMatch::Id, "", &deleteWorkspace, Strict, OwnLock },
};

} // namespace

std::span<Route const> routeTable() { return Routes; }

} // namespace trovefold::server
