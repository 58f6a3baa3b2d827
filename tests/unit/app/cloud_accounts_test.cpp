// cloud_accounts_test.cpp: what the account use cases refuse before the network, and the trail an account check
// leaves in the sync log.
#include "server/app/cloud_accounts.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/app/application.h"
#include "server/data/store.h"
#include "server/sync/credentials.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::server {
namespace {

using Step = AccountFailure::Step;
using ::testing::HasSubstr;
using testing::IsOk;
using ::testing::Not;
using testing::TempDir;

class CloudAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto app = Application::open("test", m_folder.path());
        ASSERT_THAT(app, IsOk());
        m_app = std::move(*app);
    }

    /// The sync log so far; empty while nothing was logged (the file is made at the first event).
    std::string syncLog() const
    {
        auto const path = m_app->store().logsDir() / "sync.log";
        return std::filesystem::exists(path) ? testing::readTextFile(path) : std::string();
    }

    TempDir m_folder;
    std::unique_ptr<Application> m_app;
};

// Nothing listens on port 1, so an account that gets as far as its test fails there, quickly.
TEST_F(CloudAccountsTest, EveryAccountFailsAtItsStepAndNothingIsSaved)
{
    struct Case {
        char const* what;
        std::function<AccountResult<>(CloudAccounts&)> run;
        Step step;
        std::string_view text; // empty: any text
    };
    auto const dropped = [](auto result) -> AccountResult<> {
        if (!result)
            return std::unexpected(std::move(result).error());
        return {};
    };
    Case const cases[] = {
        { "address with user information",
            [&](CloudAccounts& a) {
                return dropped(a.saveWebDAV("http://owner:hunter2@127.0.0.1:1/dav", "owner", "hunter2"));
            },
            Step::Refused, "Логин и пароль WebDAV укажите в отдельных полях" },
        { "login without a password",
            [&](CloudAccounts& a) { return dropped(a.saveWebDAV("http://127.0.0.1:1/dav", "owner", "")); },
            Step::Refused, sync::WebDAVLoginPairMessage },
        { "server that does not answer",
            [&](CloudAccounts& a) {
                return dropped(a.saveWebDAV(" http://127.0.0.1:1/dav?token=abc ", "owner", "hunter2"));
            },
            Step::Unreachable, "" },
        { "unknown preset",
            [&](CloudAccounts& a) { return dropped(a.savePresetWebDAV("ftp", "http://127.0.0.1:1/", "a@b.c", "pw")); },
            Step::Refused, "" },
        { "preset user name without @",
            [&](CloudAccounts& a) { return dropped(a.savePresetWebDAV("koofr", "", "owner", "pw")); }, Step::Refused,
            "Укажите email аккаунта Koofr" },
        { "preset without a password",
            [&](CloudAccounts& a) { return dropped(a.savePresetWebDAV("jianguoyun", "", "a@b.c", "")); }, Step::Refused,
            "Введите пароль приложения Jianguoyun" },
        { "Mail.ru address without @", [&](CloudAccounts& a) { return dropped(a.saveMailru("  owner ", "pw")); },
            Step::Refused, "Введите полный адрес Mail.ru и пароль внешнего приложения" },
        { "clearing an unknown preset", [&](CloudAccounts& a) { return a.clearPresetWebDAV("ftp"); }, Step::Refused,
            "" },
        { "testing a WebDAV account never saved", [&](CloudAccounts& a) { return a.testWebDAV(); }, Step::Refused,
            sync::WebDAVNotConfiguredMessage },
        { "testing a preset never saved", [&](CloudAccounts& a) { return a.testPresetWebDAV("koofr"); }, Step::Refused,
            "Сначала настройте выбранный сервис синхронизации" },
        { "testing Mail.ru never saved", [&](CloudAccounts& a) { return a.testMailru(); }, Step::Refused,
            sync::MailruNotConfiguredMessage },
        { "testing Google never saved", [&](CloudAccounts& a) { return a.testGoogle(); }, Step::Refused,
            sync::GoogleNotConfiguredMessage },
        { "activating Google never saved", [&](CloudAccounts& a) { return a.activateGoogle(); }, Step::Refused,
            sync::GoogleNotConfiguredMessage },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        CloudAccounts accounts(*m_app);
        auto const outcome = c.run(accounts);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().step, c.step);
        if (!c.text.empty()) {
            EXPECT_EQ(outcome.error().error.text(), c.text);
        }
    }
    auto const saved = m_app->credentials().loadProviderWebDAV("webdav");
    ASSERT_THAT(saved, IsOk());
    EXPECT_FALSE(saved->has_value());
}

// Account checks leave a trail in the sync log without the secrets that were checked; refused input never gets
// as far as a check.
TEST_F(CloudAccountsTest, ChecksAreLoggedWithoutSecrets)
{
    CloudAccounts accounts(*m_app);
    EXPECT_FALSE(accounts.saveWebDAV("http://owner:hunter2@127.0.0.1:1/dav", "owner", "hunter2").has_value());
    EXPECT_FALSE(accounts.savePresetWebDAV("ftp", "http://127.0.0.1:1/", "a@b.c", "hunter2").has_value());
    std::string const refused = syncLog();
    EXPECT_THAT(refused, Not(HasSubstr("provider_test_started")));

    EXPECT_FALSE(accounts.saveWebDAV("http://127.0.0.1:1/dav?token=abc", "owner", "hunter2").has_value());
    std::string const log = syncLog();
    EXPECT_THAT(log, HasSubstr(R"("event":"provider_test_started")"));
    EXPECT_THAT(log, HasSubstr(R"("server":"http://127.0.0.1:1/dav/")"));
    EXPECT_THAT(log, HasSubstr(R"("event":"provider_test_failed")"));
    EXPECT_THAT(log, HasSubstr(R"("provider":"webdav")"));
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
    EXPECT_THAT(log, Not(HasSubstr("token=abc")));
}

} // namespace
} // namespace trovefold::server
