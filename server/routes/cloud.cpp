// cloud.cpp: storage, local reset, cloud accounts (test before save) and synchronisation start and stop.
#include "server/routes/handlers.h"

#include "server/app/application.h"
#include "server/app/storage.h"
#include "server/cloud/webdav_layout.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/routes/answers.h"
#include "server/sync/credentials.h"

namespace trovefold::server {

namespace {

/// Tests the saved account of a WebDAV `provider` against its server: 400 with `notConfigured` when none is saved.
void testSavedWebDAV(RouteContext& context, std::string_view provider, std::string_view notConfigured)
{
    auto account = context.app.credentials().loadProviderWebDAV(provider);
    if (!account) {
        writeError(context.response, 500, account.error());
        return;
    }
    if (!*account) {
        writeErrorText(context.response, 400, notConfigured);
        return;
    }
    auto const& saved = **account;
    writeOKOrError(context.response, 502,
        context.app.syncEngine().testProviderWebDAV(provider, saved.serverURL, saved.username, saved.password));
}

/// Writes 400 and returns nullopt when the body is not one JSON object of at most `limit` bytes.
std::optional<json::Value> readBody(RouteContext& context, std::size_t limit)
{
    auto body = readJSONObject(context.request, limit);
    if (!body) {
        writeError(context.response, 400, body.error());
        return std::nullopt;
    }
    return std::move(*body);
}

std::string trimmed(json::Value const& value)
{
    return std::string(text::trim(stringVal(value)));
}

struct PresetTexts {
    std::string_view username;
    std::string_view password;
};

PresetTexts presetTexts(std::string_view provider)
{
    if (provider == "koofr")
        return { "Укажите email аккаунта Koofr", "Введите пароль приложения Koofr" };
    if (provider == "jianguoyun")
        return { "Укажите email аккаунта Jianguoyun", "Введите пароль приложения Jianguoyun" };
    return { "Укажите Connection ID InfiniCLOUD", "Введите Apps Password InfiniCLOUD" };
}

/// The password to test and save: the given one, or when it is empty the saved one of the same provider, but only
/// for the very same address and user name, so that a saved secret is never sent to a different server or
/// account.
Result<std::string> passwordOrSaved(sync::CredentialStore& credentials, std::string_view provider,
    std::string_view serverURL, std::string_view username, std::string password)
{
    if (!password.empty())
        return password;
    auto const saved = TF_TRY(credentials.loadProviderWebDAV(provider));
    if (saved && saved->serverURL == serverURL && saved->username == username)
        return saved->password;
    return password;
}

json::Value accountAnswer(std::string_view serverURL, std::string_view username)
{
    json::Value answer = json::Value::newObject();
    answer.set("serverUrl", json::Value(std::string(serverURL)));
    answer.set("username", json::Value(std::string(username)));
    return answer;
}

/// Saves an account only after a connection test with it passed; answers the failure itself (502 for the test,
/// 500 for the save) and returns false then.
bool testAndSaveWebDAV(RouteContext& context, std::string_view provider, std::string const& serverURL,
    std::string const& username, std::string const& password)
{
    if (auto tested = context.app.syncEngine().testProviderWebDAV(provider, serverURL, username, password);
        !tested) {
        writeError(context.response, 502, tested.error());
        return false;
    }
    if (auto saved = context.app.credentials().saveProviderWebDAV(provider, serverURL, username, password);
        !saved) {
        writeError(context.response, 500, saved.error());
        return false;
    }
    return true;
}

} // namespace

void storageRoute(RouteContext& context)
{
    auto storage = calculateStorageSnapshot(&context.app.store());
    if (!storage) {
        writeError(context.response, 500, storage.error());
        return;
    }
    writeJSON(context.response, 200, *storage);
}

void clearCacheRoute(RouteContext& context)
{
    writeOKOrError(context.response, 500, clearTemporaryStorage(&context.app.store()));
}

void resetLocalDataRoute(RouteContext& context)
{
    writeOKOrError(context.response, 409, context.app.syncEngine().resetLocal());
}

void saveMailruRoute(RouteContext& context)
{
    auto body = readBody(context, Limit2MiB);
    if (!body)
        return;
    auto const email = trimmed(body->get("email"));
    auto const password = stringVal(body->get("password"));
    if (email.find('@') == std::string::npos || password.empty()) {
        writeErrorText(context.response, 400, "Введите полный адрес Mail.ru и пароль внешнего приложения");
        return;
    }
    if (auto tested = context.app.syncEngine().test(email, password); !tested) {
        writeError(context.response, 502, tested.error());
        return;
    }
    if (auto saved = context.app.credentials().save(email, password); !saved) {
        writeError(context.response, 500, saved.error());
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("email", json::Value(email));
    writeOK(context.response, std::move(answer));
}

void clearMailruRoute(RouteContext& context)
{
    writeOKOrError(context.response, 500, context.app.credentials().clear());
}

void testMailruRoute(RouteContext& context)
{
    auto account = context.app.credentials().load();
    if (!account) {
        writeError(context.response, 500, account.error());
        return;
    }
    if (!*account) {
        writeErrorText(context.response, 400, sync::MailruNotConfiguredMessage);
        return;
    }
    writeOKOrError(
        context.response, 502, context.app.syncEngine().test((*account)->email, (*account)->password));
}

void deactivateCloudRoute(RouteContext& context)
{
    writeOKOrError(context.response, 500, context.app.credentials().deactivate());
}

void saveWebDAVRoute(RouteContext& context)
{
    auto body = readBody(context, Limit2MiB);
    if (!body)
        return;
    auto serverURL = cloud::normalizeWebDAVRoot(trimmed(body->get("serverUrl")));
    if (!serverURL) {
        writeError(context.response, 400, serverURL.error());
        return;
    }
    auto const username = trimmed(body->get("username"));
    auto& credentials = context.app.credentials();
    auto password = passwordOrSaved(credentials, "webdav", *serverURL, username, stringVal(body->get("password")));
    if (!password) {
        writeError(context.response, 500, password.error());
        return;
    }
    // Refused input, known before any network test: a login without a password (or the reverse) is never saved.
    if (username.empty() != password->empty()) {
        writeErrorText(context.response, 400, sync::WebDAVLoginPairMessage);
        return;
    }
    if (!testAndSaveWebDAV(context, "webdav", *serverURL, username, *password))
        return;
    writeOK(context.response, accountAnswer(*serverURL, username));
}

void testWebDAVRoute(RouteContext& context)
{
    testSavedWebDAV(context, "webdav", sync::WebDAVNotConfiguredMessage);
}

void clearWebDAVRoute(RouteContext& context)
{
    writeOKOrError(context.response, 500, context.app.credentials().clearProviderWebDAV("webdav"));
}

void presetWebDAVSettingsRoute(RouteContext& context)
{
    auto body = readBody(context, Limit2MiB);
    if (!body)
        return;
    auto const provider = stringVal(body->get("provider"));
    if (!cloud::isPresetWebDAVProvider(provider)) {
        writeErrorText(context.response, 400, cloud::UnknownWebDAVProviderMessage);
        return;
    }
    auto& credentials = context.app.credentials();
    if (context.request.method == "DELETE") {
        writeOKOrError(context.response, 500, credentials.clearProviderWebDAV(provider));
        return;
    }
    auto serverURL = cloud::presetWebDAVURL(provider, stringVal(body->get("serverUrl")));
    if (!serverURL) {
        writeError(context.response, 400, serverURL.error());
        return;
    }
    // Checked before anything reaches the network: a preset's user name is the account's e-mail (Koofr,
    // Jianguoyun) or its Connection ID (InfiniCLOUD).
    auto const username = trimmed(body->get("username"));
    auto const texts = presetTexts(provider);
    if (username.empty() || (provider != "infinicloud" && username.find('@') == std::string::npos)) {
        writeErrorText(context.response, 400, texts.username);
        return;
    }
    auto password = passwordOrSaved(credentials, provider, *serverURL, username, stringVal(body->get("password")));
    if (!password) {
        writeError(context.response, 500, password.error());
        return;
    }
    if (password->empty()) {
        writeErrorText(context.response, 400, texts.password);
        return;
    }
    if (!testAndSaveWebDAV(context, provider, *serverURL, username, *password))
        return;
    auto answer = accountAnswer(*serverURL, username);
    answer.set("provider", json::Value(provider));
    writeOK(context.response, std::move(answer));
}

void testPresetWebDAVRoute(RouteContext& context)
{
    auto body = readBody(context, Limit16KiB);
    if (!body)
        return;
    auto const provider = stringVal(body->get("provider"));
    if (!cloud::isPresetWebDAVProvider(provider)) {
        writeErrorText(context.response, 400, cloud::UnknownWebDAVProviderMessage);
        return;
    }
    testSavedWebDAV(context, provider, "Сначала настройте выбранный сервис синхронизации");
}

void syncRoute(RouteContext& context)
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

void cancelSyncRoute(RouteContext& context)
{
    context.app.cancelPendingAutoSync();
    bool const requested = context.app.syncEngine().requestCancellation();
    json::Value answer = json::Value::newObject();
    answer.set("requested", json::Value(requested));
    writeOK(context.response, std::move(answer));
}

} // namespace trovefold::server
