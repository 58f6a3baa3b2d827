// data_folder_lock_test.cpp: one holder of a data folder at a time; the lock ends with its descriptor.
#include "server/runtime/data_folder_lock.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::server {
namespace {

using ::testing::HasSubstr;
using testing::IsOk;
using testing::TempDir;

TEST(DataFolderLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo)
{
    TempDir dir;
    auto const root = dir / "nested" / "data";
    auto first = lockDataFolder(root);
    ASSERT_THAT(first, IsOk());
    struct stat info {};
    ASSERT_EQ(::stat((root / DataFolderLockName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second open of the file is another holder, even in the same process, as a second server would be.
    auto const second = lockDataFolder(root);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(
        second.error().text(), "cannot use the data folder " + root.string() + ": another Trovefold uses this folder");

    // A neighbouring folder is free.
    EXPECT_THAT(lockDataFolder(dir / "other"), IsOk());

    *first = UniqueFd(-1);
    EXPECT_THAT(lockDataFolder(root), IsOk());
}

TEST(DataFolderLockTest, AFolderThatCannotHoldTheLockFileIsReported)
{
    TempDir dir;
    testing::writeTextFile(dir / "file", "not a folder");
    auto const refused = lockDataFolder(dir / "file");
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().text(), HasSubstr("cannot lock the data folder " + (dir / "file").string()));
}

} // namespace
} // namespace trovefold::server
