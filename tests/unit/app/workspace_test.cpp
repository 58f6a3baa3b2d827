// workspace_test.cpp: lookups across the workspaces of the registry.
#include "server/app/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/platform/key_store.h"
#include "server/sync/credentials.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::server {
namespace {

using testing::IsOk;
using testing::TempDir;
using testing::writeTextFile;

TEST(GoogleAccountLookupTest, FindsTheAccountInOtherWorkspacesOnly)
{
    TempDir dataRoot;
    auto manager = data::WorkspaceRegistry::open(dataRoot.path());
    ASSERT_THAT(manager, IsOk());
    auto const second = (*manager)->create("Дача");
    ASSERT_THAT(second, IsOk());
    TempDir keys;
    std::shared_ptr<platform::KeyStore> const keyStore = platform::openKeyFileStore(keys.path());
    sync::CredentialStore credentials(dataRoot / "spaces" / second->id / "credentials.json", keyStore);
    ASSERT_THAT(credentials.saveGoogle("  Straße@Example.com ", "refresh-token"), IsOk());

    auto const used = googleAccountUsedByOther(**manager, " STRASSE@example.COM", "default", keyStore);
    ASSERT_TRUE(used);
    EXPECT_EQ(*used, *second);
    EXPECT_FALSE(googleAccountUsedByOther(**manager, "strasse@example.com", second->id, keyStore));
    EXPECT_FALSE(googleAccountUsedByOther(**manager, "other@example.com", "default", keyStore));
    EXPECT_FALSE(googleAccountUsedByOther(**manager, "   ", "default", keyStore));

    // A credentials file that cannot be read is skipped, not reported.
    writeTextFile(dataRoot / "credentials.json", "{broken");
    EXPECT_FALSE(googleAccountUsedByOther(**manager, "strasse@example.com", second->id, keyStore));
}

} // namespace
} // namespace trovefold::server
