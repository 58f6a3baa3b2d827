// google.cpp: connecting a Google account through the browser sign-in, testing, activating and forgetting it.
#include "server/routes/handlers.h"

#include <algorithm>
#include <chrono>

#include "server/app/application.h"
#include "server/app/workspace.h"
#include "server/cloud/cancellation.h"
#include "server/cloud/google_drive.h"
#include "server/cloud/google_sign_in.h"
#include "server/core/values.h"
#include "server/http/hang_up_watch.h"
#include "server/platform/browser.h"
#include "server/routes/answers.h"
#include "server/sync/credentials.h"
#include "server/sync/sync_engine.h"

namespace trovefold::server {

namespace {

using namespace std::chrono_literals;

/// How long the user has to finish the sign-in in the browser.
constexpr auto SignInLimit = 300s;

bool isSignInLanguage(std::string_view language)
{
    return std::ranges::find(cloud::SignInLanguages, language) != std::end(cloud::SignInLanguages);
}

/// The language of the page the browser shows after the sign-in: the one the page asked for, else the saved
/// interface language, else English.
std::string signInLanguage(Application& app, json::Value const& body)
{
    if (auto requested = stringVal(body.get("language")); isSignInLanguage(requested))
        return requested;
    if (auto saved = app.preferences().load().language; isSignInLanguage(saved))
        return saved;
    return "en";
}

void logSignIn(Application& app, std::string_view event, Error const* error = nullptr)
{
    json::Object fields;
    fields.set("provider", json::Value("google"));
    if (error != nullptr)
        fields.set("error", json::Value(error->text()));
    app.syncEngine().log()->log(event, std::move(fields));
}

/// The saved account, or nullopt after writing the answer: `loadFailureStatus` when the credentials cannot be
/// read, 400 when no account is saved.
std::optional<sync::GoogleCredentials> savedAccount(RouteContext& context, int loadFailureStatus)
{
    auto account = context.app.credentials().loadGoogle();
    if (!account) {
        writeError(context.response, loadFailureStatus, account.error());
        return std::nullopt;
    }
    if (!*account) {
        writeErrorText(context.response, 400, sync::GoogleNotConfiguredMessage);
        return std::nullopt;
    }
    return std::move(**account);
}

/// The other workspace already connected to `email`, if any (never the active one).
std::optional<data::WorkspaceInfo> workspaceUsing(Application& app, std::string_view email)
{
    auto* registry = app.workspaces();
    if (registry == nullptr)
        return std::nullopt;
    return googleAccountUsedByOther(*registry, email, registry->snapshot().active.id, app.keyStore());
}

} // namespace

void connectGoogleRoute(RouteContext& context)
{
    auto& app = context.app;
    auto body = readJSONObject(context.request, Limit16KiB);
    if (!body) {
        writeError(context.response, 400, body.error());
        return;
    }
    auto const language = signInLanguage(app, *body);
    logSignIn(app, "google_oauth_started");

    // The sign-in ends at the deadline, or as soon as the page gives up on this request.
    cloud::CancellationScope abandoned;
    auto account = [&] {
        HangUpWatch const watch(context.request, [&abandoned] { abandoned.cancel(); });
        return cloud::authorizeGoogle(cloud::GoogleSettings::fromBuild(),
            cloud::OAuthContext::within(SignInLimit, &abandoned), language, &platform::openBrowser);
    }();
    if (!account) {
        logSignIn(app, "google_oauth_failed", &account.error());
        writeError(context.response, 502, account.error());
        return;
    }

    auto const drive = cloud::newGoogleDrive(account->refreshToken, app.syncEngine().log());
    if (auto tree = drive->discoverTree(); !tree) {
        logSignIn(app, "google_oauth_tree_not_found", &tree.error());
        writeError(context.response, 409, tree.error());
        return;
    }
    if (auto const other = workspaceUsing(app, account->email)) {
        writeErrorText(
            context.response, 409, formatMessage("аккаунт Google уже используется пространством «%s»", other->name));
        return;
    }
    if (auto saved = app.credentials().saveGoogle(account->email, account->refreshToken); !saved) {
        writeError(context.response, 500, saved.error());
        return;
    }
    logSignIn(app, "google_oauth_completed");
    json::Value answer = json::Value::newObject();
    answer.set("email", json::Value(account->email));
    writeOK(context.response, std::move(answer));
}

void testGoogleRoute(RouteContext& context)
{
    auto const account = savedAccount(context, 500);
    if (!account)
        return;
    writeOKOrError(context.response, 502,
        cloud::newGoogleDrive(account->refreshToken, context.app.syncEngine().log())->discoverTree());
}

void activateGoogleRoute(RouteContext& context)
{
    auto const account = savedAccount(context, 400);
    if (!account)
        return;
    auto const drive = cloud::newGoogleDrive(account->refreshToken, context.app.syncEngine().log());
    if (auto tree = drive->discoverTree(); !tree) {
        writeError(context.response, 502, tree.error());
        return;
    }
    writeOKOrError(context.response, 500, context.app.credentials().activateGoogle());
}

void clearGoogleRoute(RouteContext& context)
{
    writeOKOrError(context.response, 500, context.app.credentials().clearGoogle());
}

} // namespace trovefold::server
