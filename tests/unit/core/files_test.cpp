// files_test.cpp: whole-file reads and durable writes on a real file system.
#include "server/core/files.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::files {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using trovefold::testing::FailsWith;
using trovefold::testing::IsOk;
using trovefold::testing::readTextFile;
using trovefold::testing::TempDir;
using trovefold::testing::temporariesOf;
using trovefold::testing::writeTextFile;

unsigned modeOf(fs::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

/// Fixes the process umask for one test, so that folder modes do not depend on the caller's shell.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : m_previous(::umask(mask)) { }
    UmaskGuard(UmaskGuard const&) = delete;
    UmaskGuard& operator=(UmaskGuard const&) = delete;
    ~UmaskGuard() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

class FilesTest : public ::testing::Test {
protected:
    TempDir m_dir;
};

TEST_F(FilesTest, WriteCreatesAPrivateFileAndLeavesNoTmp)
{
    auto const path = m_dir / "state.json";
    ASSERT_THAT(writeFileDurably(path, "{}"), IsOk());
    EXPECT_EQ(readTextFile(path), "{}");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_THAT(temporariesOf(m_dir / "state.json"), IsEmpty());
}

TEST_F(FilesTest, WriteReplacesContentAndMode)
{
    auto const path = m_dir / "state.json";
    writeTextFile(path, "old content that is longer than the new one");
    fs::permissions(path, fs::perms(0644));
    ASSERT_THAT(writeFileDurably(path, "new"), IsOk());
    EXPECT_EQ(readTextFile(path), "new");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_THAT(temporariesOf(m_dir / "state.json"), IsEmpty());
}

TEST_F(FilesTest, EachWriteHasATemporaryFileOfItsOwn)
{
    // Another writer's temporary file (or one a crash left, stale and open to all) is never written through.
    auto const path = m_dir / "state.json";
    auto const other = m_dir / "state.json.tmp";
    writeTextFile(other, "another writer's bytes");
    fs::permissions(other, fs::perms(0666));
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i) {
        writers.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round)
                EXPECT_THAT(writeFileDurably(path, std::string(1000 + i, static_cast<char>('a' + i))), IsOk());
        });
    }
    for (auto& writer : writers)
        writer.join();
    // Whichever write came last, the file is whole: one writer's bytes only.
    std::string const text = readTextFile(path);
    ASSERT_GE(text.size(), 1000u);
    EXPECT_EQ(text, std::string(text.size(), text.front()));
    EXPECT_EQ(text.size(), 1000u + static_cast<std::size_t>(text.front() - 'a'));
    EXPECT_EQ(readTextFile(other), "another writer's bytes");
    EXPECT_EQ(temporariesOf(path), std::vector<fs::path> { other });
}

TEST_F(FilesTest, WriteHonoursAnExplicitMode)
{
    auto const path = m_dir / "shared.txt";
    ASSERT_THAT(writeFileDurably(path, "x", 0644), IsOk());
    EXPECT_EQ(modeOf(path), 0644u);
}

TEST_F(FilesTest, WriteKeepsBinaryBytes)
{
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    auto const path = m_dir / "image.bin";
    ASSERT_THAT(writeFileDurably(path, bytes), IsOk());
    auto const read = readFile(path);
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(*read, bytes);
}

TEST_F(FilesTest, WriteOfPiecesJoinsThemInOrder)
{
    // More pieces than one writev call takes, empty ones among them, some long enough to be written in parts.
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back(i % 7 == 0 ? std::string() : std::string(static_cast<std::size_t>(i % 13) * 700, 'a' + i % 26));
    std::vector<std::string_view> const pieces(texts.begin(), texts.end());
    std::string expected;
    for (auto const& text : texts)
        expected += text;
    auto const path = m_dir / "state.json";
    ASSERT_THAT(writeFileDurably(path, pieces), IsOk());
    EXPECT_EQ(readTextFile(path), expected);
    EXPECT_THAT(temporariesOf(m_dir / "state.json"), IsEmpty());
}

TEST_F(FilesTest, MappedFileShowsTheContentAndFailsAsReadFileDoes)
{
    writeTextFile(m_dir / "state.json", "{\"items\": {}}");
    writeTextFile(m_dir / "empty.json", "");
    fs::create_directory(m_dir / "folder");

    auto const mapped = MappedFile::open(m_dir / "state.json");
    ASSERT_THAT(mapped, IsOk());
    EXPECT_EQ(mapped->text(), "{\"items\": {}}");
    auto const empty = MappedFile::open(m_dir / "empty.json");
    ASSERT_THAT(empty, IsOk());
    EXPECT_EQ(empty->text(), "");

    EXPECT_THAT(MappedFile::open(m_dir / "missing.json"), FailsWith(ErrorKind::NotFound));
    auto const folder = MappedFile::open(m_dir / "folder");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), ErrorKind::Plain);
}

TEST_F(FilesTest, EmptyFolderInTheWayIsReplaced)
{
    // The first rename fails (EISDIR); the target is removed and the rename repeated.
    auto const path = m_dir / "state.json";
    fs::create_directory(path);
    ASSERT_THAT(writeFileDurably(path, "content"), IsOk());
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(readTextFile(path), "content");
    EXPECT_THAT(temporariesOf(m_dir / "state.json"), IsEmpty());
}

TEST_F(FilesTest, FolderWithContentInTheWayFailsAndCleansUp)
{
    auto const path = m_dir / "state.json";
    writeTextFile(path / "keep.txt", "precious");
    auto const result = writeFileDurably(path, "content");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().text().find("rename"), std::string::npos) << result.error().text();
    EXPECT_EQ(readTextFile(path / "keep.txt"), "precious");
    EXPECT_THAT(temporariesOf(m_dir / "state.json"), IsEmpty());
}

TEST_F(FilesTest, AFailingRenameKeepsTheLastGoodCopy)
{
    // A rename refused for a reason other than a folder in the way (a busy file, say) must not cost the old file.
    auto const path = m_dir / "state.json";
    writeTextFile(path, "old");
    DurableWriteSteps steps;
    steps.rename = [](char const*, char const*) {
        errno = EBUSY;
        return -1;
    };
    auto const result = writeFileDurablyWith(path, "new", 0600, steps);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(readTextFile(path), "old");
    EXPECT_THAT(temporariesOf(m_dir / "state.json"), IsEmpty());
}

TEST_F(FilesTest, AFailingFolderFlushAfterTheRenameStillCountsAsWritten)
{
    // Callers roll back or retry a failed write; this one has already taken effect.
    auto const path = m_dir / "state.json";
    writeTextFile(path, "old");
    DurableWriteSteps steps;
    steps.syncDirectory = [](fs::path const&) -> Result<> { return fail("fsync: input/output error"); };
    EXPECT_THAT(writeFileDurablyWith(path, "new", 0600, steps), IsOk());
    EXPECT_EQ(readTextFile(path), "new");
    EXPECT_THAT(temporariesOf(m_dir / "state.json"), IsEmpty());
}

TEST_F(FilesTest, WriteIntoAMissingFolderFails)
{
    auto const path = m_dir / "missing" / "state.json";
    EXPECT_THAT(writeFileDurably(path, "x"), FailsWith(ErrorKind::NotFound));
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

TEST_F(FilesTest, ReadReportsMissingAndFolders)
{
    EXPECT_THAT(readFile(m_dir / "absent"), FailsWith(ErrorKind::NotFound));
    auto const folder = readFile(m_dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), ErrorKind::Plain);
    writeTextFile(m_dir / "empty", "");
    auto const empty = readFile(m_dir / "empty");
    ASSERT_THAT(empty, IsOk());
    EXPECT_EQ(*empty, "");
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryLevel)
{
    UmaskGuard const umask(022);
    auto const deep = m_dir / "a" / "b" / "c";
    ASSERT_THAT(createDirectories(deep), IsOk());
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(modeOf(m_dir / "a"), 0755u);
    EXPECT_EQ(modeOf(deep), 0755u);
    // Existing folders are fine, with or without a trailing separator.
    EXPECT_THAT(createDirectories(deep), IsOk());
    EXPECT_THAT(createDirectories(m_dir.path() / "a" / "b" / ""), IsOk());

    ASSERT_THAT(createDirectories(m_dir / "private", 0700), IsOk());
    EXPECT_EQ(modeOf(m_dir / "private"), 0700u);
}

TEST_F(FilesTest, CreateDirectoriesRefusesAFileInThePath)
{
    writeTextFile(m_dir / "file", "x");
    EXPECT_FALSE(createDirectories(m_dir / "file").has_value());
    EXPECT_FALSE(createDirectories(m_dir / "file" / "below").has_value());
}

TEST_F(FilesTest, SyncDirectoryNeedsAFolder)
{
    EXPECT_THAT(syncDirectory(m_dir.path()), IsOk());
    EXPECT_THAT(syncDirectory(m_dir / "absent"), FailsWith(ErrorKind::NotFound));
}

TEST_F(FilesTest, AppendedEntriesOfConcurrentWritersStayWhole)
{
    auto const path = m_dir / "logs.txt";
    writeTextFile(path, "first\n");
    // Entries far larger than a stdio buffer: one written in parts could be split by another writer's entry.
    constexpr int Writers = 8;
    constexpr int EntriesEach = 50;
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < Writers; ++writer) {
        writers.emplace_back([&path, writer] {
            std::string const entry = std::string(20000, static_cast<char>('a' + writer)) + '\n';
            for (int index = 0; index < EntriesEach; ++index)
                EXPECT_THAT(appendEntry(path, entry), IsOk());
        });
    }
    writers.clear();

    std::string const text = readTextFile(path);
    ASSERT_TRUE(text.starts_with("first\n"));
    std::size_t entries = 0;
    for (std::size_t at = 6; at < text.size(); at += 20001, ++entries) {
        std::string_view const entry = std::string_view(text).substr(at, 20001);
        ASSERT_EQ(entry, std::string(20000, entry.front()) + '\n') << "entry " << entries;
    }
    EXPECT_EQ(entries, std::size_t { Writers * EntriesEach });
    ASSERT_THAT(appendEntry(m_dir / "new.txt", "x\n"), IsOk());
    EXPECT_EQ(modeOf(m_dir / "new.txt"), 0600u);
    EXPECT_THAT(appendEntry(m_dir / "absent" / "log.txt", "x\n"), FailsWith(ErrorKind::NotFound));
}

} // namespace
} // namespace trovefold::files
