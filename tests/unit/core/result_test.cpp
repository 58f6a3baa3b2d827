// result_test.cpp: the error type, its wrapping chain and message formatting.
#include "server/core/result.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace trovefold {
namespace {

using trovefold::testing::FailsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

Result<int> half(int value)
{
    if (value % 2 != 0)
        return fail("odd", ErrorKind::Plain);
    return value / 2;
}

Result<int> quarter(int value)
{
    int const h = TF_TRY(half(value));
    return TF_TRY(half(h));
}

TEST(ResultTest, TryPropagatesTheFirstError)
{
    EXPECT_EQ(quarter(8), 2);
    EXPECT_THAT(quarter(6), FailsWithText("odd"));
    EXPECT_THAT(quarter(5), FailsWithText("odd"));
}

TEST(ResultTest, WrapKeepsTheCauseReachable)
{
    Error const cause("connection reset", ErrorKind::Cancelled);
    Error const wrapped = Error::wrap("cannot read local database: %w", cause);
    EXPECT_EQ(wrapped.text(), "cannot read local database: connection reset");
    EXPECT_EQ(wrapped.kind(), ErrorKind::Plain);
    ASSERT_NE(wrapped.cause(), nullptr);
    EXPECT_EQ(wrapped.cause()->text(), "connection reset");
    EXPECT_TRUE(wrapped.isOrWraps(ErrorKind::Cancelled));
    EXPECT_FALSE(wrapped.isOrWraps(ErrorKind::Transport));
    EXPECT_EQ(Error::wrap("no marker", cause).text(), "no marker");

    Result<> const result = fail(Error::wrap("outer %w", Error::wrap("middle %w", cause)));
    EXPECT_THAT(result, FailsWith(ErrorKind::Cancelled));
    EXPECT_THAT(result, FailsWithText("outer middle connection reset"));
}

TEST(ResultTest, HttpStatusIsFoundThroughTheChain)
{
    Error const status = Error::httpStatus("HTTP 503", HttpStatusInfo { 503, "busy", "Koofr WebDAV", "" });
    Error const wrapped = Error::wrap("sync failed: %w", status);
    Error const* found = wrapped.findHttpStatus();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->httpInfo()->status, 503);
    EXPECT_EQ(found->httpInfo()->service, "Koofr WebDAV");
    EXPECT_EQ(Error("plain").findHttpStatus(), nullptr);
}

TEST(ResultTest, ErrnoErrorsNameTheCallAndKind)
{
    Error const missing = Error::fromErrno("open /x", ENOENT);
    EXPECT_EQ(missing.kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.text().rfind("open /x: ", 0), 0u) << missing.text();
    EXPECT_EQ(Error::fromErrno("write", ENOSPC).kind(), ErrorKind::Plain);
}

TEST(ResultTest, FormatMessageReplacesEveryPlaceholder)
{
    EXPECT_EQ(formatMessage("в Google Drive найдено несколько файлов %s", "a.json"),
        "в Google Drive найдено несколько файлов a.json");
    EXPECT_EQ(formatMessage("%s and %s", "x"), "x and x");
    EXPECT_EQ(formatMessage("100% sure %", "x"), "100% sure %");
    EXPECT_EQ(formatMessage("no placeholder", "x"), "no placeholder");
}

TEST(ResultTest, FormatMessageFillsSeveralPlaceholdersInOrder)
{
    EXPECT_EQ(formatMessage("папка %s (больше %s записей)", { "/a/", "10" }), "папка /a/ (больше 10 записей)");
    // A value holding "%s" is not read again, and a placeholder without a value stays as written.
    EXPECT_EQ(formatMessage("%s, %s, %s", { "%s", "b" }), "%s, b, %s");
    EXPECT_EQ(formatMessage("100% of %s", { "x", "y" }), "100% of x");
}

} // namespace
} // namespace trovefold
