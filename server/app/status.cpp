// status.cpp: the status report: counts from one snapshot, the accounts without their secrets, sync progress.
#include "server/app/status.h"

#include <optional>
#include <string>

#include "server/app/application.h"
#include "server/core/values.h"
#include "server/sync/credentials.h"

namespace trovefold::server {

namespace {

json::Value counts(data::State const& state)
{
    std::int64_t total = 0;
    std::int64_t active = 0;
    for (auto const& [id, item] : state.items) {
        if (boolVal(item.get("purged")))
            continue;
        ++total;
        if (!boolVal(item.get("deleted")))
            ++active;
    }
    std::int64_t photos = 0;
    for (auto const& [id, photo] : state.photos)
        photos += boolVal(photo.get("deleted")) ? 0 : 1;
    std::int64_t privateRoots = 0;
    for (auto const& [id, exclusion] : state.exclusions)
        privateRoots += boolVal(exclusion.get("excluded")) ? 1 : 0;
    json::Value result = json::Value::newObject();
    result.set("total", json::Value::integer(total));
    result.set("active", json::Value::integer(active));
    result.set("photos", json::Value::integer(photos));
    result.set("privateRoots", json::Value::integer(privateRoots));
    return result;
}

json::Value syncStatus(data::State const& state, bool configured, sync::SyncEngine const& engine)
{
    auto const& stored = state.meta.get("sync_status");
    if (!stored.isNull() && configured) {
        auto progress = engine.progress();
        if (boolVal(progress.get("running")))
            return progress;
        return stored;
    }
    json::Value idle = json::Value::newObject();
    idle.set("running", json::Value(false));
    return idle;
}

} // namespace

json::Value cloudStatus(sync::CredentialStore const& credentials)
{
    // Addresses and user names; of the secrets only the Google token is opened (once per version of the file), and
    // no key is ever made for a report.
    std::optional<std::string> firstError;
    std::string provider = "none";
    if (auto active = credentials.activeProvider())
        provider = *active;
    else
        firstError = active.error().text();
    sync::SavedAccounts accounts;
    if (auto saved = credentials.savedAccounts())
        accounts = std::move(*saved);
    else if (!firstError)
        firstError = saved.error().text();
    // A token that cannot be opened (the key is lost, the data folder came from another machine) is no saved
    // account: the page must offer to connect again rather than show an account that cannot synchronise.
    if (accounts.google) {
        if (auto const error = credentials.googleTokenProblem()) {
            accounts.google.reset();
            if (!firstError)
                firstError = *error;
        }
    }
    auto const& mailru = accounts.mailru;
    auto const& google = accounts.google;
    auto const& webdav = accounts.webdav;
    auto const& koofr = accounts.koofr;
    auto const& infiniCloud = accounts.infiniCloud;
    auto const& jianguoyun = accounts.jianguoyun;

    std::string email;
    if (provider == "mailru" && mailru)
        email = mailru->email;
    else if (provider == "google" && google)
        email = google->email;
    else if (provider == "webdav" && webdav)
        email = webdav->username.empty() ? webdav->serverURL : webdav->username;
    else if (provider == "koofr" && koofr)
        email = koofr->username;
    else if (provider == "infinicloud" && infiniCloud)
        email = infiniCloud->username;
    else if (provider == "jianguoyun" && jianguoyun)
        email = jianguoyun->username;

    json::Value cloud = json::Value::newObject();
    auto const text = [&cloud](std::string_view key, std::string_view value) { cloud.set(key, json::Value(value)); };
    auto const flag = [&cloud](std::string_view key, bool value) { cloud.set(key, json::Value(value)); };
    flag("configured", provider != "none");
    text("provider", provider);
    text("email", email);
    flag("saved",
        mailru.has_value() || google.has_value() || webdav.has_value() || koofr.has_value() || infiniCloud.has_value()
            || jianguoyun.has_value());
    flag("mailSaved", mailru.has_value());
    text("mailEmail", mailru ? mailru->email : "");
    flag("googleSaved", google.has_value());
    text("googleEmail", google ? google->email : "");
    flag("webDavSaved", webdav.has_value());
    text("webDavUrl", webdav ? webdav->serverURL : "");
    text("webDavUsername", webdav ? webdav->username : "");
    flag("koofrSaved", koofr.has_value());
    text("koofrUsername", koofr ? koofr->username : "");
    flag("infiniCloudSaved", infiniCloud.has_value());
    text("infiniCloudUrl", infiniCloud ? infiniCloud->serverURL : "");
    text("infiniCloudUsername", infiniCloud ? infiniCloud->username : "");
    flag("jianguoyunSaved", jianguoyun.has_value());
    text("jianguoyunUsername", jianguoyun ? jianguoyun->username : "");
    // Names the key store actually in use, so the page never claims a protection this machine lacks.
    text("protection", credentials.protectionText());
    if (firstError)
        text("error", *firstError);
    return cloud;
}

json::Value statusObject(Application& app)
{
    auto const state = app.store().snapshot();
    auto cloud = cloudStatus(app.credentials());
    bool const configured = boolVal(cloud.get("configured"));

    json::Value status = json::Value::newObject();
    status.set("version", json::Value(app.version()));
    status.set("deviceId", json::Value(app.deviceId()));
    status.set("counts", counts(*state));
    status.set("cloud", std::move(cloud));
    status.set("syncStatus", syncStatus(*state, configured, app.syncEngine()));
    status.set("dataDirectory", json::Value(app.workspaceRoot().string()));
    status.set("preferences", preferencesJSON(app.preferences().load()));
    if (auto* const registry = app.workspaces())
        status.set("workspace", data::workspaceListJSON(registry->snapshot()));
    return status;
}

} // namespace trovefold::server
