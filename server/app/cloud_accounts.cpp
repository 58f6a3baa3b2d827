// cloud_accounts.cpp: testing accounts before they are saved, the Google connect flow, and the account checks
// that leave a trail in the sync log.
#include "server/app/cloud_accounts.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "server/app/application.h"
#include "server/app/workspace.h"
#include "server/cloud/cancellation.h"
#include "server/cloud/google_drive.h"
#include "server/cloud/google_sign_in.h"
#include "server/cloud/url.h"
#include "server/cloud/webdav.h"
#include "server/cloud/webdav_errors.h"
#include "server/cloud/webdav_layout.h"
#include "server/core/text.h"
#include "server/platform/browser.h"
#include "server/sync/credentials.h"

namespace trovefold::server {

namespace {

using namespace std::chrono_literals;
using Step = AccountFailure::Step;

/// How long the user has to finish the sign-in in the browser.
constexpr auto SignInLimit = 300s;

std::unexpected<AccountFailure> failAt(Step step, Error error)
{
    return std::unexpected(AccountFailure { step, std::move(error) });
}

std::unexpected<AccountFailure> failAt(Step step, std::string_view text)
{
    return failAt(step, Error(std::string(text)));
}

/// Success of `outcome` (its value dropped), or its error placed at `step`.
template <typename T> AccountResult<> at(Step step, Result<T> outcome)
{
    if (!outcome)
        return failAt(step, std::move(outcome).error());
    return {};
}

std::int64_t millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// Builds a transport with `build` and runs its test, logged as a provider test with `startFields` and the
/// duration. A transport that cannot be built counts as a failed test.
Result<> runProviderTest(cloud::EventLog& log, std::string_view provider, json::Object startFields,
    std::function<Result<std::shared_ptr<cloud::CloudTransport>>()> const& build)
{
    auto const started = std::chrono::steady_clock::now();
    startFields.set("provider", provider);
    log.log("provider_test_started", std::move(startFields));
    Result<> outcome;
    if (auto transport = build(); !transport)
        outcome = std::unexpected(std::move(transport).error());
    else
        outcome = (*transport)->test();
    json::Object fields;
    fields.set("provider", provider);
    fields.set("durationMs", json::Value::integer(millisSince(started)));
    if (!outcome) {
        fields.set("error", outcome.error().text());
        log.log("provider_test_failed", std::move(fields));
        return outcome;
    }
    log.log("provider_test_completed", std::move(fields));
    return {};
}

/// A Mail.ru Cloud account: a WebDAV transport for the "mailru" preset with `email` as user name.
Result<> testMailruAccount(
    std::shared_ptr<cloud::EventLog> const& log, std::string_view email, std::string_view password)
{
    return runProviderTest(*log, "mailru", {}, [&]() -> Result<std::shared_ptr<cloud::CloudTransport>> {
        return TF_TRY(cloud::newWebDAV("mailru", cloud::mailruWebDAVRoot(), email, password, log));
    });
}

/// An account of a WebDAV provider ("webdav", "koofr", "jianguoyun", "infinicloud"); the log names the server
/// only in its safe form.
Result<> testWebDAVAccount(std::shared_ptr<cloud::EventLog> const& log, std::string_view provider,
    std::string_view serverURL, std::string_view username, std::string_view password)
{
    json::Object fields;
    fields.set("server", cloud::safeRequestTarget(serverURL));
    return runProviderTest(*log, provider, std::move(fields), [&]() -> Result<std::shared_ptr<cloud::CloudTransport>> {
        return TF_TRY(cloud::newProviderWebDAV(provider, serverURL, username, password, log));
    });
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

bool isSignInLanguage(std::string_view language)
{
    return std::ranges::find(cloud::SignInLanguages, language) != std::end(cloud::SignInLanguages);
}

/// The saved Google account; `loadFailure` is the step of a credentials file that cannot be read.
AccountResult<sync::GoogleCredentials> savedGoogle(sync::CredentialStore& credentials, Step loadFailure)
{
    auto account = credentials.loadGoogle();
    if (!account)
        return failAt(loadFailure, std::move(account).error());
    if (!*account)
        return failAt(Step::Refused, sync::GoogleNotConfiguredMessage);
    return std::move(**account);
}

} // namespace

std::string userMessage(Error const& error) { return cloud::errorText(error); }

AccountResult<std::string> CloudAccounts::saveMailru(std::string_view email, std::string const& password)
{
    std::string trimmed(text::trim(email));
    if (trimmed.find('@') == std::string::npos || password.empty())
        return failAt(Step::Refused, "Введите полный адрес Mail.ru и пароль внешнего приложения");
    TF_TRY(at(Step::Unreachable, testMailruAccount(m_app.syncEngine().log(), trimmed, password)));
    TF_TRY(at(Step::Storage, m_app.credentials().saveMailru(trimmed, password)));
    return trimmed;
}

AccountResult<> CloudAccounts::testMailru()
{
    auto account = m_app.credentials().loadMailru();
    if (!account)
        return failAt(Step::Storage, std::move(account).error());
    if (!*account)
        return failAt(Step::Refused, sync::MailruNotConfiguredMessage);
    return at(Step::Unreachable, testMailruAccount(m_app.syncEngine().log(), (*account)->email, (*account)->password));
}

Result<std::string> CloudAccounts::passwordOrSaved(
    std::string_view provider, std::string_view serverURL, std::string_view username, std::string password)
{
    // Only for the very same address and user name, so that a saved secret is never sent to a different server
    // or account.
    if (!password.empty())
        return password;
    auto const saved = TF_TRY(m_app.credentials().loadProviderWebDAV(provider));
    if (saved && saved->serverURL == serverURL && saved->username == username)
        return saved->password;
    return password;
}

AccountResult<> CloudAccounts::testAndSaveWebDAV(
    std::string_view provider, std::string const& serverURL, std::string const& username, std::string const& password)
{
    TF_TRY(at(Step::Unreachable, testWebDAVAccount(m_app.syncEngine().log(), provider, serverURL, username, password)));
    return at(Step::Storage, m_app.credentials().saveProviderWebDAV(provider, serverURL, username, password));
}

AccountResult<WebDAVAccount> CloudAccounts::saveWebDAV(
    std::string_view serverURL, std::string_view username, std::string password)
{
    auto root = cloud::normalizeWebDAVRoot(text::trim(serverURL));
    if (!root)
        return failAt(Step::Refused, std::move(root).error());
    std::string const user(text::trim(username));
    auto chosen = passwordOrSaved("webdav", *root, user, std::move(password));
    if (!chosen)
        return failAt(Step::Storage, std::move(chosen).error());
    // Known before any network test: a login without a password (or the reverse) is never saved.
    if (user.empty() != chosen->empty())
        return failAt(Step::Refused, sync::WebDAVLoginPairMessage);
    TF_TRY(testAndSaveWebDAV("webdav", *root, user, *chosen));
    return WebDAVAccount { *root, user };
}

AccountResult<WebDAVAccount> CloudAccounts::savePresetWebDAV(
    std::string_view provider, std::string_view serverURL, std::string_view username, std::string password)
{
    if (!cloud::isPresetWebDAVProvider(provider))
        return failAt(Step::Refused, cloud::UnknownWebDAVProviderMessage);
    auto root = cloud::presetWebDAVURL(provider, serverURL);
    if (!root)
        return failAt(Step::Refused, std::move(root).error());
    // Checked before anything reaches the network: a preset's user name is the account's e-mail (Koofr,
    // Jianguoyun) or its Connection ID (InfiniCLOUD).
    std::string const user(text::trim(username));
    auto const texts = presetTexts(provider);
    if (user.empty() || (provider != "infinicloud" && user.find('@') == std::string::npos))
        return failAt(Step::Refused, texts.username);
    auto chosen = passwordOrSaved(provider, *root, user, std::move(password));
    if (!chosen)
        return failAt(Step::Storage, std::move(chosen).error());
    if (chosen->empty())
        return failAt(Step::Refused, texts.password);
    TF_TRY(testAndSaveWebDAV(provider, *root, user, *chosen));
    return WebDAVAccount { *root, user };
}

AccountResult<> CloudAccounts::clearPresetWebDAV(std::string_view provider)
{
    if (!cloud::isPresetWebDAVProvider(provider))
        return failAt(Step::Refused, cloud::UnknownWebDAVProviderMessage);
    return at(Step::Storage, m_app.credentials().clearProviderWebDAV(provider));
}

AccountResult<> CloudAccounts::testSavedWebDAV(std::string_view provider, std::string_view notConfigured)
{
    auto account = m_app.credentials().loadProviderWebDAV(provider);
    if (!account)
        return failAt(Step::Storage, std::move(account).error());
    if (!*account)
        return failAt(Step::Refused, notConfigured);
    auto const& saved = **account;
    return at(Step::Unreachable,
        testWebDAVAccount(m_app.syncEngine().log(), provider, saved.serverURL, saved.username, saved.password));
}

AccountResult<> CloudAccounts::testWebDAV() { return testSavedWebDAV("webdav", sync::WebDAVNotConfiguredMessage); }

AccountResult<> CloudAccounts::testPresetWebDAV(std::string_view provider)
{
    if (!cloud::isPresetWebDAVProvider(provider))
        return failAt(Step::Refused, cloud::UnknownWebDAVProviderMessage);
    return testSavedWebDAV(provider, "Сначала настройте выбранный сервис синхронизации");
}

void CloudAccounts::logSignIn(std::string_view event, Error const* error)
{
    json::Object fields;
    fields.set("provider", json::Value("google"));
    if (error != nullptr)
        fields.set("error", json::Value(error->text()));
    m_app.syncEngine().log()->log(event, std::move(fields));
}

AccountResult<std::string> CloudAccounts::connectGoogle(
    std::string_view requestedLanguage, std::stop_token const& abandoned)
{
    std::string language = "en";
    if (isSignInLanguage(requestedLanguage))
        language = requestedLanguage;
    else if (auto saved = m_app.preferences().load().language; isSignInLanguage(saved))
        language = std::move(saved);
    logSignIn("google_oauth_started");

    // The sign-in ends at the deadline, or as soon as the caller gives up.
    auto account = [&] {
        cloud::CancellationScope scope;
        std::stop_callback const giveUp(abandoned, [&scope] { scope.cancel(); });
        return cloud::authorizeGoogle(cloud::GoogleSettings::fromBuild(),
            cloud::OAuthContext::within(SignInLimit, &scope), language, &platform::openBrowser);
    }();
    if (!account) {
        logSignIn("google_oauth_failed", &account.error());
        return failAt(Step::Unreachable, std::move(account).error());
    }

    auto const drive = cloud::newGoogleDrive(account->refreshToken, m_app.syncEngine().log());
    if (auto tree = drive->discoverTree(); !tree) {
        logSignIn("google_oauth_tree_not_found", &tree.error());
        return failAt(Step::Conflict, std::move(tree).error());
    }
    if (auto* registry = m_app.workspaces(); registry != nullptr) {
        auto const other
            = googleAccountUsedByOther(*registry, account->email, registry->snapshot().active.id, m_app.keyStore());
        if (other)
            return failAt(
                Step::Conflict, formatMessage("аккаунт Google уже используется пространством «%s»", other->name));
    }
    TF_TRY(at(Step::Storage, m_app.credentials().saveGoogle(account->email, account->refreshToken)));
    logSignIn("google_oauth_completed");
    return std::move(account->email);
}

AccountResult<> CloudAccounts::testGoogle()
{
    auto const account = TF_TRY(savedGoogle(m_app.credentials(), Step::Storage));
    return at(Step::Unreachable, cloud::newGoogleDrive(account.refreshToken, m_app.syncEngine().log())->discoverTree());
}

AccountResult<> CloudAccounts::activateGoogle()
{
    // An unreadable credentials file refuses the activation like a missing account: there is nothing to turn on.
    auto const account = TF_TRY(savedGoogle(m_app.credentials(), Step::Refused));
    TF_TRY(
        at(Step::Unreachable, cloud::newGoogleDrive(account.refreshToken, m_app.syncEngine().log())->discoverTree()));
    return at(Step::Storage, m_app.credentials().activateGoogle());
}

} // namespace trovefold::server
