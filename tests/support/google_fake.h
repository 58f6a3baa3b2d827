// google_fake.h: the local fake of Google's OAuth, user-info and Drive v3 services (google_fake.py), started as a
// child process on a free 127.0.0.1 port for one test and stopped by the destructor.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "server/cloud/google_settings.h"
#include "server/core/json.h"
#include "tests/support/ports.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"

namespace trovefold::testing {

class GoogleFake {
public:
    static constexpr std::string_view ClientId = "trovefold-test.apps.googleusercontent.com";
    static constexpr std::string_view ClientSecret = "test-secret-not-a-real-one";

    /// Starts the fake; adds a test failure and returns null when it does not come up.
    [[nodiscard]] static std::unique_ptr<GoogleFake> start(TempDir& dir);

    /// "http://127.0.0.1:<port>"
    [[nodiscard]] std::string const& url() const noexcept { return m_url; }
    /// Settings that point every endpoint at the fake, with its client id and secret.
    [[nodiscard]] cloud::GoogleSettings settings() const;
    /// The same as environment variables for a server process ("NAME=value").
    [[nodiscard]] std::vector<std::string> environment() const;

    /// Changes the fake's behaviour (see google_fake.py: authMode, email, expiresIn, issueRefreshToken,
    /// userInfoFails, endlessPaging).
    void configure(std::string_view configJson) const;
    /// Replaces the injected faults (a JSON array of rules).
    void setFaults(std::string_view rulesJson) const;
    /// Adds a file as if some client had created it; returns its id.
    [[nodiscard]] std::string addFile(std::string_view fileJson) const;
    /// Every stored file: id, name, mimeType, parents, appProperties, content, otherClient.
    [[nodiscard]] json::Value files() const;
    /// Every request so far: method, path, query (object), contentType.
    [[nodiscard]] json::Value requests() const;
    /// Revokes every refresh token.
    void revokeRefreshTokens() const;
    /// Makes every access token expire now.
    void expireAccessTokens() const;
    /// A refresh token as a completed sign-in would leave it (by running the authorization flow headlessly).
    [[nodiscard]] std::string signInHeadless() const;

private:
    [[nodiscard]] std::string control(std::string_view method, std::string_view path, std::string_view body) const;

    std::string m_url;
    ChildProcess m_process;
};

/// Makes tests/support/fake_browser.py the default web browser of a process whose HOME is `home` (with the XDG
/// folders inside it, as ServerProcess sets them): GIO finds it through XDG_DATA_HOME/applications and
/// XDG_CONFIG_HOME/mimeapps.list. Each page it visits becomes one line of `home`/browser.log.
void installFakeBrowser(std::filesystem::path const& home);
/// The pages the fake browser of `home` has visited so far: {"status", "url", "body"} of each, in order.
[[nodiscard]] std::vector<json::Value> browserVisits(std::filesystem::path const& home);

/// Visits `url` as a browser would, following redirects; returns the final status and body.
[[nodiscard]] std::pair<int, std::string> browse(std::string const& url);

/// The files of the fake named `name`.
[[nodiscard]] std::vector<json::Value> filesNamed(json::Value const& files, std::string_view name);

/// A fixture whose test has the fake to itself, started in a folder of the test's own. Fixtures that derive from it
/// and set up more call its SetUp first and stop when it skipped or failed.
class GoogleFakeFixture : public ::testing::Test {
protected:
    void SetUp() override;

    TempDir m_dir;
    std::unique_ptr<GoogleFake> m_fake;
};

/// The same, signed in already: `m_refreshToken` opens the fake's Drive.
class SignedInGoogleFixture : public GoogleFakeFixture {
protected:
    void SetUp() override;

    std::string m_refreshToken;
};

} // namespace trovefold::testing
