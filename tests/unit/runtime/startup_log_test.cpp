// startup_log_test.cpp: a failure that escapes the start as an exception ends the process like any other.
#include "server/runtime/startup_log.h"

#include <functional>
#include <new>
#include <system_error>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace trovefold::server {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::readTextFile;
using testing::TempDir;

TEST(StartupLogTest, AnEscapedExceptionIsLoggedAndEndsWithStatusZero)
{
    struct Case {
        char const* what;
        std::function<int()> start;
        char const* logged;
    };
    Case const cases[] = {
        { "no thread",
            []() -> int {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
            },
            "thread: Resource temporarily unavailable" },
        { "no memory", []() -> int { throw std::bad_alloc(); }, "std::bad_alloc" },
        { "not an exception type", []() -> int { throw 7; }, "unknown start failure" },
    };
    for (auto const& [what, start, logged] : cases) {
        TempDir dir;
        EXPECT_EQ(runLoggingStartFailures(dir.path(), start), 0) << what;
        auto const log = readTextFile(dir.path() / "logs" / "startup.log");
        EXPECT_THAT(log, HasSubstr(std::string(" ") + logged)) << what;
        EXPECT_THAT(log, EndsWith("\n")) << what;
    }
}

TEST(StartupLogTest, TheLogFollowsTheFolderKnownWhenTheFailureHappens)
{
    TempDir early;
    TempDir data;
    std::filesystem::path logRoot = early.path();
    EXPECT_EQ(runLoggingStartFailures(logRoot,
                  [&]() -> int {
                      logRoot = data.path();
                      throw std::bad_alloc();
                  }),
        0);
    EXPECT_THAT(readTextFile(data.path() / "logs" / "startup.log"), HasSubstr("std::bad_alloc"));
    EXPECT_FALSE(std::filesystem::exists(early.path() / "logs" / "startup.log"));
}

TEST(StartupLogTest, ANormalEndKeepsItsStatusAndLogsNothing)
{
    TempDir dir;
    EXPECT_EQ(runLoggingStartFailures(dir.path(), [] { return 2; }), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "startup.log"));
}

} // namespace
} // namespace trovefold::server
