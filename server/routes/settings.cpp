// settings.cpp: the routes that are not inventory data: bootstrap, status, preferences and shutdown.
#include "server/routes/handlers.h"

#include "server/app/application.h"
#include "server/app/status.h"
#include "server/core/values.h"
#include "server/routes/answers.h"

namespace trovefold::server {

void getBootstrap(RouteContext& context)
{
    auto status = statusObject(context.app);
    // The only answer that carries the token: the page reads it once and sends it with every change.
    status.set("token", json::Value(context.app.token()));
    writeJSON(context.response, 200, status);
}

void getStatus(RouteContext& context) { writeJSON(context.response, 200, statusObject(context.app)); }

void postPreferences(RouteContext& context)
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
    if (body->has("labelPaper") && !save(preferences.saveLabelPaper(stringVal(body->get("labelPaper"))), 400))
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

void postShutdown(RouteContext& context)
{
    json::Value answer = json::Value::newObject();
    answer.set("ok", json::Value(true));
    writeJSON(context.response, 200, answer);
    // The answer goes out first; the quit follows on a background task.
    context.app.scheduleQuit();
}

} // namespace trovefold::server
