// cloud_accounts.h: the cloud-account use cases of the active workspace: every account is tested before it is
// saved, a Google account is connected through the browser sign-in, and one Google account serves one workspace.
#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "server/core/result.h"

namespace trovefold::server {

class Application;

/// Why an account use case failed; each route answers a step with its own status.
struct AccountFailure {
    enum class Step : std::uint8_t {
        Refused,     ///< the request itself is refused, or there is no saved account to use
        Storage,     ///< the saved accounts could not be read or written
        Unreachable, ///< the provider refused the account, or could not be reached
        Conflict,    ///< the account works but cannot serve this workspace
    };
    Step step;
    Error error;
};

template <typename T = void> using AccountResult = std::expected<T, AccountFailure>;

/// The user message of any error: a provider's status error through its table, any other error its own text.
[[nodiscard]] std::string userMessage(Error const& error);

/// A saved WebDAV account as the page shows it (never its password).
struct WebDAVAccount {
    std::string serverURL;
    std::string username;
};

/// The account use cases over the application's active workspace. Cheap to make; use one per request, with the
/// application lock held (a route holds it).
class CloudAccounts {
public:
    explicit CloudAccounts(Application& app) noexcept : m_app(app) { }

    /// Tests and saves a Mail.ru Cloud account; the e-mail is trimmed and returned.
    [[nodiscard]] AccountResult<std::string> saveMailru(std::string_view email, std::string const& password);
    /// Tests the saved Mail.ru Cloud account.
    [[nodiscard]] AccountResult<> testMailru();

    /// Tests and saves the account of the own WebDAV server. An empty password means the saved one, for the very
    /// same address and user name only.
    [[nodiscard]] AccountResult<WebDAVAccount> saveWebDAV(
        std::string_view serverURL, std::string_view username, std::string password);
    /// Tests and saves the account of a preset WebDAV provider (Koofr, Jianguoyun, InfiniCLOUD); the password
    /// rule is saveWebDAV's.
    [[nodiscard]] AccountResult<WebDAVAccount> savePresetWebDAV(
        std::string_view provider, std::string_view serverURL, std::string_view username, std::string password);
    /// Forgets the account of a preset WebDAV provider.
    [[nodiscard]] AccountResult<> clearPresetWebDAV(std::string_view provider);
    /// Tests the saved account of the own WebDAV server.
    [[nodiscard]] AccountResult<> testWebDAV();
    /// Tests the saved account of a preset WebDAV provider.
    [[nodiscard]] AccountResult<> testPresetWebDAV(std::string_view provider);

    /// Signs in to Google in the user's browser, then saves the account once its sync folder tree is found and no
    /// other workspace uses it; returns its e-mail. The page after the sign-in speaks `requestedLanguage` when it
    /// is one of the sign-in's languages, else the saved interface language, else English. A stop requested
    /// through `abandoned` ends a sign-in still waiting for the browser.
    [[nodiscard]] AccountResult<std::string> connectGoogle(
        std::string_view requestedLanguage, std::stop_token const& abandoned);
    /// Tests the saved Google account (its sync folder tree is found).
    [[nodiscard]] AccountResult<> testGoogle();
    /// Makes the saved Google account the active provider once its sync folder tree is found.
    [[nodiscard]] AccountResult<> activateGoogle();

private:
    /// Tests an account of a WebDAV provider and saves it only when the test passed.
    [[nodiscard]] AccountResult<> testAndSaveWebDAV(std::string_view provider, std::string const& serverURL,
        std::string const& username, std::string const& password);
    /// Tests the saved account of a WebDAV provider; Refused with `notConfigured` when none is saved.
    [[nodiscard]] AccountResult<> testSavedWebDAV(std::string_view provider, std::string_view notConfigured);
    /// The password to test and save: `password`, or when it is empty the saved one of the same provider.
    [[nodiscard]] Result<std::string> passwordOrSaved(
        std::string_view provider, std::string_view serverURL, std::string_view username, std::string password);
    void logSignIn(std::string_view event, Error const* error = nullptr);

    Application& m_app;
};

} // namespace trovefold::server
