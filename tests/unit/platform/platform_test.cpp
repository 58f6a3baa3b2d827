// platform_test.cpp: the Linux platform layer: executable folder, user folders and the trash's failure rule.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/platform/trash.h"
#include "server/platform/user_paths.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::platform {
namespace {

using testing::FailsWithText;
using testing::IsOk;

TEST(PlatformTest, ExecutableDirIsTheFolderOfThisTestProgram)
{
    char buffer[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", buffer, sizeof buffer - 1), 0);
    EXPECT_EQ(executableDir(), std::filesystem::path(buffer).parent_path());
}

TEST(PlatformTest, HomeComesFromTheEnvironment)
{
    char const* saved = std::getenv("HOME");
    std::string const previous = saved != nullptr ? saved : "";
    setenv("HOME", "/somewhere/else", 1);
    auto const home = homeDirectory();
    ASSERT_THAT(home, IsOk());
    EXPECT_EQ(*home, "/somewhere/else");
    // Without $HOME the password database answers.
    unsetenv("HOME");
    EXPECT_THAT(homeDirectory(), IsOk());
    if (saved != nullptr)
        setenv("HOME", previous.c_str(), 1);
}

TEST(PlatformTest, TrashRefusesWithOneFixedMessageAndAcceptsAnEmptyList)
{
    EXPECT_THAT(recycleLocalDataPaths({}), IsOk());
    testing::TempDir dir;
    EXPECT_THAT(recycleLocalDataPaths({ dir / "does-not-exist" }),
        FailsWithText("не удалось переместить локальные данные в Корзину"));
}

} // namespace
} // namespace trovefold::platform
