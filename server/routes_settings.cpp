// routes_settings.cpp: the routes that are not inventory data: bootstrap, status, preferences and shutdown.
#include "server/routes.h"

#include "server/application.h"
#include "server/core/values.h"
#include "server/routes_backup.h"
#include "server/routes_cloud.h"
#include "server/status.h"

namespace trovefold::server {

namespace {

void bootstrap(RouteContext& context)
{
    auto status = statusObject(context.app);
    // The only answer that carries the token: the page reads it once and sends it with every change.
    status.set("token", json::Value(context.app.token()));
    writeJSON(context.response, 200, status);
}

void status(RouteContext& context)
{
    writeJSON(context.response, 200, statusObject(context.app));
}

void savePreferences(RouteContext& context)
{
    auto body = readJSONObject(context.request, Limit64KiB);
    if (!body) {
        writeError(context.response, 400, body.error());
        return;
    }
    auto& preferences = context.app.preferences();
    bool any = false;
    // Each present key is saved in this order; the first failure ends the request with the earlier ones kept.
    auto const save = [&](Result<> const& outcome, int failureStatus) {
        any = true;
        if (!outcome)
            writeError(context.response, failureStatus, outcome.error());
        return outcome.has_value();
    };
    if (body->has("language") && !save(preferences.saveLanguage(stringVal(body->get("language"))), 400))
        return;
    if (body->has("sortMode")
        && !save(preferences.saveSortSettings(stringVal(body->get("sortMode")), boolVal(body->get("sortAscending")),
                     boolVal(body->get("favoritesFirst"))),
            400))
        return;
    if (body->has("photoQuality") && !save(preferences.savePhotoQuality(stringVal(body->get("photoQuality"))), 400))
        return;
    if (body->has("autoSyncEnabled")) {
        bool const enabled = boolVal(body->get("autoSyncEnabled"));
        if (!save(preferences.saveAutoSyncEnabled(enabled), 500))
            return;
        if (!enabled)
            context.app.cancelPendingAutoSync();
    }
    if (body->has("theme") && !save(preferences.saveTheme(stringVal(body->get("theme"))), 400))
        return;
    if (!any) {
        writeErrorText(context.response, 400, "Не указаны настройки для сохранения");
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("ok", json::Value(true));
    answer.set("preferences", preferencesJSON(preferences.load()));
    writeJSON(context.response, 200, answer);
}

void shutdown(RouteContext& context)
{
    json::Value answer = json::Value::newObject();
    answer.set("ok", json::Value(true));
    writeJSON(context.response, 200, answer);
    // The answer goes out first; the quit follows on a background task.
    context.app.scheduleQuit();
}

Route const SettingsRoutes[] = {
    { "GET", "/api/bootstrap", PathMatch::Exact, "", &bootstrap },
    { "GET", "/api/status", PathMatch::Exact, "", &status },
    { "POST", "/api/preferences", PathMatch::Exact, "", &savePreferences },
    { "GET", "/api/storage", PathMatch::Exact, "", &storageRoute },
    { "POST", "/api/storage/cache/clear", PathMatch::Exact, "", &clearCacheRoute },
    { "POST", "/api/local-data/reset", PathMatch::Exact, "", &resetLocalDataRoute },
    { "POST", "/api/cloud/settings", PathMatch::Exact, "", &saveMailruRoute },
    { "POST", "/api/webdav/settings", PathMatch::Exact, "", &saveWebDAVRoute },
    { "POST", "/api/webdav/test", PathMatch::Exact, "", &testWebDAVRoute },
    { "DELETE", "/api/webdav/settings", PathMatch::Exact, "", &clearWebDAVRoute },
    { "POST", "/api/provider-webdav/settings", PathMatch::Exact, "", &presetWebDAVSettingsRoute },
    { "DELETE", "/api/provider-webdav/settings", PathMatch::Exact, "", &presetWebDAVSettingsRoute },
    { "POST", "/api/provider-webdav/test", PathMatch::Exact, "", &testPresetWebDAVRoute },
    { "DELETE", "/api/cloud/settings", PathMatch::Exact, "", &clearMailruRoute },
    { "POST", "/api/cloud/deactivate", PathMatch::Exact, "", &deactivateCloudRoute },
    { "POST", "/api/cloud/test", PathMatch::Exact, "", &testMailruRoute },
    { "POST", "/api/sync", PathMatch::Exact, "", &syncRoute },
    { "POST", "/api/sync/cancel", PathMatch::Exact, "", &cancelSyncRoute },
    { "GET", "/api/backup/export", PathMatch::Exact, "", &exportBackupRoute },
    { "POST", "/api/backup/import", PathMatch::Exact, "", &importBackupRoute },
    { "POST", "/api/shutdown", PathMatch::Exact, "", &shutdown },
};

} // namespace

std::span<Route const> settingsRoutes()
{
    return SettingsRoutes;
}

} // namespace trovefold::server
