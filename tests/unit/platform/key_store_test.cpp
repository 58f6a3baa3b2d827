// key_store_test.cpp: the key file fallback, and a real Secret Service (gnome-keyring in a private D-Bus session).
#include "server/platform/key_store.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The chosen store remembers which store holds the key. Here a second key-file folder stands in for the Secret
// Service, so that it can come and go.
TEST(ChosenKeyStore, neverMakesASecondKeyWhereTheFirstIsNot)
{
    testing::TempDir dir;
    auto const files = dir / "files";
    auto withService = [&] { return chooseKeyStore(openKeyFileStore(dir / "service"), files); };
    ASSERT_THAT(withService()->store("svc", "me", "first key"), IsOk());
    EXPECT_EQ(withService()->read("svc", "me").value(), "first key");

    // A start without the Secret Service: the key is there, only out of reach. That is an error, not "no key".
    auto const without = chooseKeyStore(nullptr, files);
    EXPECT_FALSE(without->read("svc", "me").has_value());
    EXPECT_FALSE(without->store("svc", "me", "second key").has_value());
    EXPECT_EQ(withService()->read("svc", "me").value(), "first key");
    EXPECT_FALSE(openKeyFileStore(files)->read("svc", "me").value()) << "no key was made in a file";

    // The other way round: a key made in a file while no Secret Service answered stays the key once it answers.
    auto const alone = chooseKeyStore(nullptr, files);
    ASSERT_THAT(alone->store("svc", "other", "file key"), IsOk());
    EXPECT_EQ(alone->name(), "key file");
    auto const later = withService();
    EXPECT_EQ(later->read("svc", "other").value(), "file key");
    EXPECT_EQ(later->name(), "key file");
    ASSERT_THAT(later->store("svc", "other", "replaced file key"), IsOk());
    EXPECT_EQ(openKeyFileStore(files)->read("svc", "other").value(), "replaced file key");
    EXPECT_FALSE(openKeyFileStore(dir / "service")->read("svc", "other").value());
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
    EXPECT_FALSE(openKeyFileStore(s_home->path() / "data" / "trovefold")->read("app.trovefold.test", "me").value())
        << "no key file beside the service";
}

// A keyring locked again after the key was stored (and whose unlock prompt cannot be shown here, as when the user
// dismisses it) answers a lookup with "nothing": the key store reports the key as unreadable instead.
TEST_F(SecretServiceTest, aLockedKeyringIsAnErrorNotAMissingKey)
{
    auto store = openKeyStore().value();
    ASSERT_THAT(store->store("app.trovefold.locked", "me", "the key"), IsOk());
    ASSERT_EQ(
        std::system("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                    "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
                    ">/dev/null"),
        0);
    auto const read = store->read("app.trovefold.locked", "me");
    EXPECT_FALSE(read.has_value()) << "a locked key must not read as missing";
    EXPECT_FALSE(store->read("app.trovefold.never-stored", "me").value_or("x").has_value())
        << "an item that does not exist is still just missing";
}

} // namespace
} // namespace trovefold::platform
