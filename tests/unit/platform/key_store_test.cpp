// key_store_test.cpp: the key file fallback, and a real Secret Service (gnome-keyring in a private D-Bus session).
#include "server/platform/key_store.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::platform {
namespace {

using testing::IsOk;

TEST(KeyFileStore, storesPrivatelyAndReportsUnreadableKeys)
{
    testing::TempDir dir;
    auto const folder = dir / "data" / "trovefold";
    auto store = openKeyFileStore(folder);
    EXPECT_EQ(store->name(), "key file");
    EXPECT_FALSE(store->read("svc", "me").value());
    ASSERT_THAT(store->store("svc", "me", "first"), IsOk());
    ASSERT_THAT(store->store("svc", "me", "second"), IsOk());
    EXPECT_EQ(store->read("svc", "me").value(), "second");
    EXPECT_FALSE(store->read("svc", "someone else").value());

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        // An existing key that cannot be read is an error, never "no key" (which would make a new one).
        ::chmod(entry.path().c_str(), 0);
        if (::geteuid() != 0) {
            EXPECT_FALSE(store->read("svc", "me"));
        }
        ::chmod(entry.path().c_str(), 0600);
    }
}

// Runs gnome-keyring-daemon in a private session bus for this process; the bus address must be set before
// libsecret first connects, so this binary never talks to the user's own session.
class SecretServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new testing::TempDir;
        ::setenv("HOME", s_home->path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (s_home->path() / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", s_home->path().c_str(), 1);
        FILE* bus = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        ASSERT_NE(bus, nullptr);
        char address[512] = {};
        char pid[64] = {};
        ASSERT_NE(std::fgets(address, sizeof address, bus), nullptr);
        ASSERT_NE(std::fgets(pid, sizeof pid, bus), nullptr);
        ::pclose(bus);
        std::string text(address);
        text.erase(text.find_last_not_of("\n") + 1);
        s_busPid = std::atoi(pid);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
        ASSERT_EQ(std::system("printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null"), 0);
    }
    static void TearDownTestSuite()
    {
        if (s_busPid > 0)
            ::kill(s_busPid, SIGTERM);
        delete s_home;
    }
    static inline testing::TempDir* s_home = nullptr;
    static inline int s_busPid = 0;
};

TEST_F(SecretServiceTest, keysRoundTripThroughARealSecretService)
{
    auto store = openKeyStore().value();
    EXPECT_EQ(store->name(), "Secret Service");
    EXPECT_FALSE(store->read("app.trovefold.test", "me").value());
    ASSERT_THAT(store->store("app.trovefold.test", "me", "key-one"), IsOk());
    ASSERT_THAT(store->store("app.trovefold.test", "me", "key-two"), IsOk());
    EXPECT_EQ(store->read("app.trovefold.test", "me").value(), "key-two");
    EXPECT_FALSE(store->read("app.trovefold.test", "other").value());
    EXPECT_FALSE(std::filesystem::exists(s_home->path() / "data" / "trovefold")) << "no key file beside the service";
}

} // namespace
} // namespace trovefold::platform
