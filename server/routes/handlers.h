// handlers.h: every route handler of the JSON API, by resource; route_table.cpp lists them with their paths.
#pragma once

#include "server/routes/route.h"

namespace trovefold::server {

// Items, the tree, search, favourites, tags and reminders (inventory.cpp).
void getTree(RouteContext& context);
void getCostSummary(RouteContext& context);
void getTags(RouteContext& context);
void getTagItems(RouteContext& context);
void getItems(RouteContext& context);
void postAdvancedSearch(RouteContext& context);
void getFavorites(RouteContext& context);
void getReminders(RouteContext& context);
void getItem(RouteContext& context);
void postTag(RouteContext& context);
void putTag(RouteContext& context);
void deleteTag(RouteContext& context);
void postReminderAction(RouteContext& context);
void deleteReminderById(RouteContext& context);
void postItem(RouteContext& context);
void postMoveItems(RouteContext& context);
void putItem(RouteContext& context);
void deleteItem(RouteContext& context);
void postRestoreItem(RouteContext& context);
void putItemTags(RouteContext& context);
void putItemReminder(RouteContext& context);
void deleteItemReminder(RouteContext& context);

// Photos (photos.cpp).
/// POST "/api/items/" id "/photos": {"photos": [base64 texts]} → 201 {"photos": new photo records}.
void postItemPhotos(RouteContext& context);
/// GET "/api/photo/" photo id: the stored bytes of a live photo, or 404 "Фотография не найдена".
void getPhoto(RouteContext& context);
/// DELETE "/api/photos/" photo id: {"ok": true}.
void deletePhoto(RouteContext& context);

// QR labels (labels.cpp).
/// GET "/api/qr-labels/items": 200 {"items": [{"id", "name", "note"}, …]} in print order.
void getQRLabelItems(RouteContext& context);
/// POST "/api/qr-labels/pdf" (body {"ids": [...], "layout": text}, at most 2 MiB): 200 with the PDF as an
/// attachment "Trovefold-QR-YYYY-MM-DD.pdf"; every refusal is 400 with its message.
void postQRLabelsPDF(RouteContext& context);
/// GET "/api/items/" id "/qr": 200 with a 512 × 512 PNG of the item link; 404 "Объект не найден" for a missing
/// or purged item; 500 when the code cannot be built.
void getItemQR(RouteContext& context);

// Reports and spreadsheets (reports.cpp).
/// POST "/api/reports/inventory" {"rootId"?, "paper"?, "photos"?, "language"?}: 200 with the report PDF as an
/// attachment; 400 for a bad paper or language, 404 "Объект не найден" for an unknown root.
void postInventoryReport(RouteContext& context);
/// GET "/api/export/items.csv" (?rootId): the live items of the branch (whole inventory without it) as CSV; 404
/// "Объект не найден" for an unknown root.
void getItemsCsv(RouteContext& context);
/// POST "/api/import/items.csv" (?parentId, ?dryRun=1): a CSV body of at most 10 MiB (413 beyond) →
/// {"rows", "created", "tags", "errors": [{"line", "message"}], "errorCount", "dryRun"}; 400 with the same and
/// "error" when an import is refused for errors, 404 for an unknown parent, 500 when the store cannot write.
void postItemsCsvImport(RouteContext& context);

// Bootstrap, status, preferences and shutdown (settings.cpp).
/// The status object plus the token: the only answer that carries it.
void getBootstrap(RouteContext& context);
void getStatus(RouteContext& context);
/// Saves each present key in a fixed order; the first failure ends the request with the earlier ones kept.
void postPreferences(RouteContext& context);
/// {"ok": true}, then the quit on a background task.
void postShutdown(RouteContext& context);

// Storage, local reset, cloud accounts (tested before saved) and synchronisation (cloud.cpp).
void getStorage(RouteContext& context);
void postCacheClear(RouteContext& context);
void postLocalDataReset(RouteContext& context);
void postMailruSettings(RouteContext& context);
void deleteMailruSettings(RouteContext& context);
void postMailruTest(RouteContext& context);
void postCloudDeactivate(RouteContext& context);
void postWebDAVSettings(RouteContext& context);
void postWebDAVTest(RouteContext& context);
void deleteWebDAVSettings(RouteContext& context);
/// Saves a preset account after testing it.
void postPresetWebDAVSettings(RouteContext& context);
/// Removes a preset account.
void deletePresetWebDAVSettings(RouteContext& context);
void postPresetWebDAVTest(RouteContext& context);
void postSync(RouteContext& context);
void postSyncCancel(RouteContext& context);

// The Google Drive account (google.cpp).
/// POST "/api/google/connect" {"language"}: the sign-in in the user's browser (at most 300 s, ended early when the
/// page drops the request), the Drive folder tree, the other-workspace check, then the saved account →
/// {"ok": true, "email"}. 502 failed sign-in, 409 tree not usable or account of another workspace, 500 saving.
void postGoogleConnect(RouteContext& context);
/// POST "/api/google/test": the saved account finds its folder tree. 400 none saved, 500 load, 502 tree.
void postGoogleTest(RouteContext& context);
/// POST "/api/google/activate": as the test, then Google becomes the active provider. 400 none saved or load,
/// 502 tree, 500 saving.
void postGoogleActivate(RouteContext& context);
/// DELETE "/api/google/settings": forgets the account (and deactivates it when active). 500 saving.
void deleteGoogleSettings(RouteContext& context);

// Backups (backup.cpp).
/// GET /api/backup/export: the whole workspace as a ZIP download.
void getBackupExport(RouteContext& context);
/// POST /api/backup/import: the raw ZIP body (at most 700 MiB) merged into the workspace.
void postBackupImport(RouteContext& context);

// Workspaces (workspaces.cpp); they run without the application lock. 501 when there is no registry.
void listWorkspaces(RouteContext& context);
void createWorkspace(RouteContext& context);
void activateWorkspace(RouteContext& context);
void renameWorkspace(RouteContext& context);
void deleteWorkspace(RouteContext& context);

} // namespace trovefold::server
