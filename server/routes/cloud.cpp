// cloud.cpp: the cloud accounts (each tested before it is saved) and synchronisation start and stop.
#include "server/routes/handlers.h"

#include "server/app/application.h"
#include "server/app/cloud_accounts.h"
#include "server/core/values.h"
#include "server/routes/answers.h"

namespace trovefold::server {

namespace {

json::Value accountAnswer(WebDAVAccount const& account)
{
    json::Value answer = json::Value::newObject();
    answer.set("serverUrl", json::Value(account.serverURL));
    answer.set("username", json::Value(account.username));
    return answer;
}

} // namespace

void postMailruSettings(RouteContext& context)
{
    auto body = readBody(context, Limit2MiB);
    if (!body)
        return;
    writeAccountEmail(context.response,
        CloudAccounts(context.app).saveMailru(stringVal(body->get("email")), stringVal(body->get("password"))));
}

void deleteMailruSettings(RouteContext& context)
{
    writeOKOrError(context.response, 500, context.app.credentials().clearMailru());
}

void postMailruTest(RouteContext& context)
{
    writeOKOrFailure(context.response, CloudAccounts(context.app).testMailru());
}

void postCloudDeactivate(RouteContext& context)
{
    writeOKOrError(context.response, 500, context.app.credentials().deactivate());
}

void postWebDAVSettings(RouteContext& context)
{
    auto body = readBody(context, Limit2MiB);
    if (!body)
        return;
    auto account = CloudAccounts(context.app)
                       .saveWebDAV(stringVal(body->get("serverUrl")), stringVal(body->get("username")),
                           stringVal(body->get("password")));
    if (!account) {
        writeAccountFailure(context.response, account.error());
        return;
    }
    writeOK(context.response, accountAnswer(*account));
}

void postWebDAVTest(RouteContext& context)
{
    writeOKOrFailure(context.response, CloudAccounts(context.app).testWebDAV());
}

void deleteWebDAVSettings(RouteContext& context)
{
    writeOKOrError(context.response, 500, context.app.credentials().clearProviderWebDAV("webdav"));
}

void postPresetWebDAVSettings(RouteContext& context)
{
    auto body = readBody(context, Limit2MiB);
    if (!body)
        return;
    auto const provider = stringVal(body->get("provider"));
    auto account = CloudAccounts(context.app)
                       .savePresetWebDAV(provider, stringVal(body->get("serverUrl")), stringVal(body->get("username")),
                           stringVal(body->get("password")));
    if (!account) {
        writeAccountFailure(context.response, account.error());
        return;
    }
    auto answer = accountAnswer(*account);
    answer.set("provider", json::Value(provider));
    writeOK(context.response, std::move(answer));
}

void deletePresetWebDAVSettings(RouteContext& context)
{
    auto body = readBody(context, Limit2MiB);
    if (!body)
        return;
    writeOKOrFailure(context.response, CloudAccounts(context.app).clearPresetWebDAV(stringVal(body->get("provider"))));
}

void postPresetWebDAVTest(RouteContext& context)
{
    auto body = readBody(context, Limit16KiB);
    if (!body)
        return;
    writeOKOrFailure(context.response, CloudAccounts(context.app).testPresetWebDAV(stringVal(body->get("provider"))));
}

void postSync(RouteContext& context)
{
    // Runs on this request's thread, under its shared application lock, for as long as the synchronisation lasts.
    auto summary = context.app.syncEngine().synchronize();
    if (summary) {
        json::Value answer = json::Value::newObject();
        answer.set("result", summary->toJson());
        writeOK(context.response, std::move(answer));
        return;
    }
    if (summary.error().isOrWraps(ErrorKind::Cancelled)) {
        // A stop the user asked for, not a failure: the page shows it as such.
        json::Value answer = json::Value::newObject();
        answer.set("error", json::Value(summary.error().text()));
        answer.set("cancelled", json::Value(true));
        writeJSON(context.response, 409, answer);
        return;
    }
    writeError(context.response, 502, summary.error());
}

void postSyncCancel(RouteContext& context)
{
    context.app.cancelPendingAutoSync();
    bool const requested = context.app.syncEngine().requestCancellation();
    json::Value answer = json::Value::newObject();
    answer.set("requested", json::Value(requested));
    writeOK(context.response, std::move(answer));
}

} // namespace trovefold::server
