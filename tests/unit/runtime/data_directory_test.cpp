// data_directory_test.cpp: preparing the data folder and migrating an older installation's "data" folder.
#include "server/runtime/data_directory.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/runtime/startup_log.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::server {
namespace {

namespace fs = std::filesystem;
using testing::FailsWithText;
using testing::IsOk;
using testing::readTextFile;
using testing::TempDir;
using testing::writeTextFile;

unsigned modeOf(fs::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

/// A legacy folder with files at two levels and unusual permission bits.
void makeLegacy(fs::path const& legacy)
{
    writeTextFile(legacy / "state.json", "{\"items\": {}}");
    writeTextFile(legacy / "images" / "p1.bin", std::string("\x89PNG\0\1", 6));
    writeTextFile(legacy / "logs" / "deep" / "sync.log", "line\n");
    fs::create_directories(legacy / "empty");
    ASSERT_EQ(::chmod((legacy / "state.json").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((legacy / "images" / "p1.bin").c_str(), 0604), 0);
    ASSERT_EQ(::chmod((legacy / "logs" / "deep" / "sync.log").c_str(), 0755), 0);
}

std::vector<fs::path> leftovers(fs::path const& parent)
{
    std::vector<fs::path> found;
    for (auto const& entry : fs::directory_iterator(parent)) {
        if (entry.path().filename().string().starts_with(".TrovefoldData-migration-"))
            found.push_back(entry.path());
    }
    return found;
}

TEST(DataDirectoryTest, MigrationCopiesFilesAndPermissionsAndLeavesTheLegacyFolderAlone)
{
    TempDir dir;
    auto const legacy = dir / "app" / "data";
    makeLegacy(legacy);
    auto const target = dir / "home" / "Documents" / "TrovefoldData";

    auto const prepared = prepareUserDataDirectory(dir.path() / "home/./Documents//TrovefoldData/", legacy);
    ASSERT_THAT(prepared, IsOk());
    EXPECT_EQ(*prepared, target);
    EXPECT_EQ(readTextFile(target / "state.json"), "{\"items\": {}}");
    EXPECT_EQ(readTextFile(target / "images" / "p1.bin"), std::string("\x89PNG\0\1", 6));
    EXPECT_EQ(readTextFile(target / "logs" / "deep" / "sync.log"), "line\n");
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_EQ(modeOf(target / "state.json"), 0640u);
    EXPECT_EQ(modeOf(target / "images" / "p1.bin"), 0604u);
    EXPECT_EQ(modeOf(target / "logs" / "deep" / "sync.log"), 0755u);
    EXPECT_EQ(modeOf(target), 0755u);
    EXPECT_TRUE(leftovers(target.parent_path()).empty());

    // The legacy folder is untouched and a second start copies nothing over the data now in use.
    EXPECT_EQ(readTextFile(legacy / "state.json"), "{\"items\": {}}");
    EXPECT_EQ(modeOf(legacy / "state.json"), 0640u);
    writeTextFile(target / "state.json", "new");
    writeTextFile(legacy / "added-later.txt", "x");
    ASSERT_THAT(prepareUserDataDirectory(target, legacy), IsOk());
    EXPECT_EQ(readTextFile(target / "state.json"), "new");
    EXPECT_FALSE(fs::exists(target / "added-later.txt"));
}

TEST(DataDirectoryTest, FailedMigrationLeavesNoTargetAndNoTemporaryFolder)
{
    struct Case {
        char const* name;
        void (*spoil)(fs::path const& legacy);
        char const* message;
    };
    Case const cases[] = {
        { "symbolic link",
            [](fs::path const& legacy) { fs::create_symlink("/etc/passwd", legacy / "images" / "link.bin"); },
            "cannot copy the earlier installation's data into the data folder: "
            "symbolic links are not supported in the data folder: link.bin" },
        { "named pipe", [](fs::path const& legacy) { ASSERT_EQ(::mkfifo((legacy / "pipe").c_str(), 0600), 0); },
            "cannot copy the earlier installation's data into the data folder: unsupported file in the data folder: "
            "pipe" },
    };
    for (auto const& [name, spoil, message] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto const legacy = dir / "data";
        makeLegacy(legacy);
        spoil(legacy);
        auto const target = dir / "docs" / "TrovefoldData";
        EXPECT_THAT(prepareUserDataDirectory(target, legacy), FailsWithText(message));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(leftovers(target.parent_path()).empty());
        EXPECT_TRUE(fs::exists(legacy / "state.json"));
    }
}

TEST(DataDirectoryTest, TargetStatesWithoutMigration)
{
    TempDir dir;
    // An existing folder is used as it is, even when a legacy folder exists.
    makeLegacy(dir / "data");
    fs::create_directories(dir / "existing");
    EXPECT_THAT(prepareUserDataDirectory(dir / "existing", dir / "data"), IsOk());
    EXPECT_FALSE(fs::exists(dir / "existing" / "state.json"));

    // A file where the folder should be is refused by name.
    writeTextFile(dir / "occupied", "x");
    EXPECT_THAT(prepareUserDataDirectory(dir / "occupied", dir / "data"),
        FailsWithText("the data folder path is taken by a file: " + (dir / "occupied").string()));

    // Without a legacy folder (missing, or a file) the target is simply created, with its ancestors.
    EXPECT_THAT(prepareUserDataDirectory(dir / "a" / "b" / "fresh", dir / "no-such-data"), IsOk());
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "fresh"));
    EXPECT_EQ(modeOf(dir / "a" / "b" / "fresh"), 0755u);
    writeTextFile(dir / "file-data", "x");
    EXPECT_THAT(prepareUserDataDirectory(dir / "fresh2", dir / "file-data"), IsOk());
    EXPECT_TRUE(fs::is_directory(dir / "fresh2"));

    // A legacy folder that is the target itself is not copied onto itself.
    EXPECT_TRUE(sameFilesystemPath(dir / "x" / ".." / "same", dir / "same"));
    EXPECT_FALSE(sameFilesystemPath(dir / "Same", dir / "same"));
}

TEST(DataDirectoryTest, CopyRegularFileNeverOverwrites)
{
    TempDir dir;
    writeTextFile(dir / "source", "new");
    writeTextFile(dir / "destination", "old");
    EXPECT_FALSE(copyRegularFile(dir / "source", dir / "destination", fs::perms::owner_read).has_value());
    EXPECT_EQ(readTextFile(dir / "destination"), "old");
    EXPECT_FALSE(copyRegularFile(dir / "missing", dir / "other", fs::perms::owner_read).has_value());
    EXPECT_FALSE(fs::exists(dir / "other"));
}

TEST(DataDirectoryTest, CleanPath)
{
    EXPECT_EQ(cleanPath("/a/./b//c/"), fs::path("/a/b/c"));
    EXPECT_EQ(cleanPath("/a/b/../c"), fs::path("/a/c"));
    EXPECT_EQ(cleanPath("rel/./x/.."), fs::path("rel"));
    EXPECT_EQ(cleanPath("/"), fs::path("/"));
}

TEST(StartupLogTest, AppendsOneTimestampedLinePerEntry)
{
    TempDir dir;
    logStartup(dir / "root", "first failure");
    logStartup(dir / "root", "second\nfailure");
    auto const log = dir / "root" / "logs" / "startup.log";
    auto const text = readTextFile(log);
    EXPECT_THAT(text,
        ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                "(Z|[+-][0-9]{2}:[0-9]{2}) first failure\n"
                                "[^\n]+ second failure\n"));
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(modeOf(dir / "root" / "logs"), 0755u);

    // An unwritable place drops the entry without failing.
    writeTextFile(dir / "blocked" / "logs", "a file, not a folder");
    logStartup(dir / "blocked", "dropped");
    EXPECT_EQ(readTextFile(dir / "blocked" / "logs"), "a file, not a folder");
}

TEST(StartupLogTest, TimestampFormat)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(rfc3339Local(0), "1970-01-01T00:00:00Z");
    setenv("TZ", "<+0330>-3:30", 1);
    tzset();
    EXPECT_EQ(rfc3339Local(0), "1970-01-01T03:30:00+03:30");
    setenv("TZ", "<-05>5", 1);
    tzset();
    EXPECT_EQ(rfc3339Local(86400), "1970-01-01T19:00:00-05:00");
    unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace trovefold::server
