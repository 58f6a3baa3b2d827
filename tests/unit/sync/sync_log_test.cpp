// sync_log_test.cpp: line format, rotation, concurrency and the absence of secrets in the sync log.
#include "server/sync/sync_log.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "server/core/json.h"
#include "tests/support/temp_dir.h"

namespace trovefold::sync {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using trovefold::testing::readTextFile;
using trovefold::testing::TempDir;

std::vector<std::string> lines(std::string const& text)
{
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        out.push_back(line);
    return out;
}

// "2026-12-15T05:12:09.735086625+03:00": date, "T", time, optional fraction of 1 to 9 digits, "Z" or an offset.
bool looksLikeRfc3339(std::string_view text)
{
    auto digitsAt = [&text](std::size_t at, std::size_t count) {
        if (at + count > text.size())
            return false;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
        }
        return true;
    };
    if (!digitsAt(0, 4) || text.substr(4, 1) != "-" || !digitsAt(5, 2) || text.substr(7, 1) != "-" || !digitsAt(8, 2)
        || text.substr(10, 1) != "T" || !digitsAt(11, 2) || text.substr(13, 1) != ":" || !digitsAt(14, 2)
        || text.substr(16, 1) != ":" || !digitsAt(17, 2))
        return false;
    std::size_t at = 19;
    if (text.substr(at, 1) == ".") {
        std::size_t digits = 0;
        while (digitsAt(at + 1 + digits, 1))
            ++digits;
        if (digits < 1 || digits > 9 || text[at + digits] == '0')
            return false;
        at += 1 + digits;
    }
    auto const zone = text.substr(at);
    return zone == "Z"
        || (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digitsAt(at + 1, 2) && zone[3] == ':'
            && digitsAt(at + 4, 2));
}

TEST(SyncLoggerTest, WritesOneSortedJsonObjectPerLine)
{
    TempDir dir;
    SyncLogger logger(dir / "logs");
    json::Object fields;
    fields.set("provider", json::Value("webdav"));
    fields.set("durationMs", json::Value::integer(12));
    logger.log("sync_completed", fields);
    logger.log("sync_cancellation_requested", {});

    auto const text = readTextFile(dir / "logs" / "sync.log");
    auto const all = lines(text);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(text.ends_with("\n"));
    // Keys sorted, "time" among them; everything but the time is known.
    auto const timeAt = all[0].find(R"("time":")");
    ASSERT_NE(timeAt, std::string::npos) << all[0];
    auto const timeEnd = all[0].find('"', timeAt + 8);
    auto const time = all[0].substr(timeAt + 8, timeEnd - timeAt - 8);
    EXPECT_EQ(all[0].substr(0, timeAt) + all[0].substr(timeEnd + 1),
        R"({"durationMs":12,"event":"sync_completed","provider":"webdav",})");
    EXPECT_TRUE(looksLikeRfc3339(time)) << time;
    EXPECT_THAT(all[1], HasSubstr(R"("event":"sync_cancellation_requested")"));

    struct stat info {};
    ASSERT_EQ(::stat((dir / "logs" / "sync.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "logs").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST(SyncLoggerTest, FieldsNamedTimeOrEventReplaceThoseKeys)
{
    TempDir dir;
    SyncLogger logger(dir.path());
    json::Object fields;
    fields.set("time", json::Value("fixed"));
    fields.set("event", json::Value("other"));
    logger.log("sync_started", fields);
    EXPECT_EQ(readTextFile(dir / "sync.log"), "{\"event\":\"other\",\"time\":\"fixed\"}\n");
}

TEST(SyncLoggerTest, TimeFormatDropsTrailingZerosOfTheFraction)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    using std::chrono::system_clock;
    auto const base = system_clock::time_point(std::chrono::seconds(1'700'000'000));
    EXPECT_EQ(formatLogTime(base), "2023-11-14T22:13:20Z");
    EXPECT_EQ(formatLogTime(base + std::chrono::milliseconds(120)), "2023-11-14T22:13:20.12Z");
    EXPECT_EQ(formatLogTime(base + std::chrono::nanoseconds(1)), "2023-11-14T22:13:20.000000001Z");
    ::setenv("TZ", "UTC-3", 1); // POSIX sign: three hours east of UTC
    ::tzset();
    EXPECT_EQ(formatLogTime(base), "2023-11-15T01:13:20+03:00");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(SyncLoggerTest, RotatesAtFiveMebibytes)
{
    TempDir dir;
    SyncLogger logger(dir.path());
    std::string const full(SyncLogger::RotateAtBytes, 'x');
    std::string const almost(SyncLogger::RotateAtBytes - 1, 'y');

    // Just under the limit: the event is appended.
    {
        std::ofstream(dir / "sync.log", std::ios::binary) << almost;
    }
    logger.log("a", {});
    EXPECT_FALSE(std::filesystem::exists(dir / "sync.previous.log"));
    EXPECT_GT(std::filesystem::file_size(dir / "sync.log"), almost.size());

    // At the limit: the old file replaces an older previous log and the new one holds a single line.
    {
        std::ofstream(dir / "sync.log", std::ios::binary) << full;
    }
    {
        std::ofstream(dir / "sync.previous.log") << "older";
    }
    logger.log("b", {});
    EXPECT_EQ(std::filesystem::file_size(dir / "sync.previous.log"), full.size());
    auto const fresh = lines(readTextFile(dir / "sync.log"));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_THAT(fresh[0], HasSubstr(R"("event":"b")"));
}

TEST(SyncLoggerTest, ParallelWritersNeverInterleaveOrLoseLines)
{
    TempDir dir;
    SyncLogger logger(dir.path());
    constexpr int Threads = 8;
    constexpr int PerThread = 200;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < Threads; ++t) {
            workers.emplace_back([&logger, t] {
                for (int i = 0; i < PerThread; ++i) {
                    json::Object fields;
                    fields.set("worker", json::Value::integer(t));
                    fields.set("payload", json::Value(std::string(500, static_cast<char>('a' + t))));
                    logger.log("photo_upload_pool", std::move(fields));
                }
            });
        }
    }
    auto const all = lines(readTextFile(dir / "sync.log"));
    ASSERT_EQ(all.size(), static_cast<std::size_t>(Threads * PerThread));
    for (auto const& line : all)
        ASSERT_TRUE(json::parse(line).has_value()) << line.substr(0, 80);
}

TEST(SyncLoggerTest, MissingLoggerAndUnwritableFolderAreSilent)
{
    logEvent(nullptr, "sync_started"); // a missing logger is valid and does nothing
    TempDir dir;
    trovefold::testing::writeTextFile(dir / "file", "not a folder");
    SyncLogger logger(dir / "file" / "logs");
    logger.log("sync_started", {}); // cannot create the folder: the event is dropped, nothing throws
    EXPECT_FALSE(std::filesystem::exists(dir / "file" / "logs"));
}

TEST(SyncLoggerTest, SecretsNeverReachTheLog)
{
    TempDir dir;
    SyncLogger logger(dir.path());
    std::string const url
        = "https://alice:pa55word@dav.example.com/dav/x.json?access_token=tok123&refresh_token=ref456";
    Error const error("GET \"" + url + "\": connection reset", ErrorKind::Transport);
    json::Object fields;
    fields.set("target", json::Value(safeRequestTarget(url)));
    fields.set("error", json::Value(safeRequestError(&error, url)));
    logger.log("webdav_request_failed", std::move(fields));

    auto const text = readTextFile(dir / "sync.log");
    EXPECT_THAT(text, HasSubstr("https://dav.example.com/dav/x.json"));
    for (auto const* secret : { "pa55word", "alice", "tok123", "ref456", "refresh_token" })
        EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
}

} // namespace
} // namespace trovefold::sync
