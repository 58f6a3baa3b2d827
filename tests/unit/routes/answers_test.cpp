// answers_test.cpp: the JSON body reader and the error answer shared by the routes.
#include "server/routes/answers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/routes/route.h"
#include "tests/support/matchers.h"
#include "tests/support/string_body.h"

namespace trovefold::server {
namespace {

using testing::FailsWithText;
using testing::IsOk;

Result<json::Value> readWith(std::string body, std::size_t limit)
{
    testing::StringBody reader(std::move(body));
    HttpRequest request;
    request.body = &reader;
    return readJSONObject(request, limit);
}

TEST(ReadJSONObjectTest, AcceptsObjectsAndNullWithinTheLimit)
{
    std::string const exact = R"({"a":")" + std::string(Limit64KiB - 8, 'x') + R"("})";
    ASSERT_EQ(exact.size(), Limit64KiB);
    EXPECT_THAT(readWith(exact, Limit64KiB), IsOk());

    auto const null = readWith("null", Limit64KiB);
    ASSERT_THAT(null, IsOk());
    EXPECT_TRUE(null->isObject());
    EXPECT_TRUE(null->object().empty());

    // Numbers keep their text, so large integers survive; anything after the first value is ignored.
    auto const big = readWith(R"({"n": 123456789012345678901234567890} trailing)", Limit64KiB);
    ASSERT_THAT(big, IsOk());
    EXPECT_EQ(big->get("n").text(), "123456789012345678901234567890");
}

TEST(ReadJSONObjectTest, RefusesEverythingElseWithOneMessage)
{
    std::string const oneTooMany = R"({"a":")" + std::string(Limit64KiB - 7, 'x') + R"("})";
    ASSERT_EQ(oneTooMany.size(), Limit64KiB + 1);
    for (std::string const& body : { oneTooMany, std::string("[1,2]"), std::string(""), std::string("   "),
             std::string("{\"a\":"), std::string("\"text\""), std::string("42"), std::string("true") }) {
        SCOPED_TRACE(body.substr(0, 20));
        EXPECT_THAT(readWith(body, Limit64KiB), FailsWithText("Некорректный JSON-запрос"));
    }
}

TEST(ReadJSONObjectTest, UnpairedSurrogatesBecomeOneReplacementCharacter)
{
    struct Case {
        char const* escaped;
        char const* stored;
    };
    Case const cases[] = {
        { R"(a\ud800b)",
            "a\uFFFD"
            "b" },
        { R"(a\udc00b)",
            "a\uFFFD"
            "b" },
        { R"(\ud83d\ude00)", "\U0001F600" }, { R"(\ud83d\ud83d\ude00)", "\uFFFD\U0001F600" },
        { R"(x\udc00\ud800)", "x\uFFFD\uFFFD" }, { R"(\ud800)", "\uFFFD" },
        { R"(\\ud800)", "\\ud800" }, // an escaped backslash, then plain text
    };
    for (auto const& [escaped, stored] : cases) {
        SCOPED_TRACE(escaped);
        auto const read = readWith(std::string(R"({"name":")") + escaped + R"("})", Limit64KiB);
        ASSERT_THAT(read, IsOk());
        EXPECT_EQ(read->get("name").text(), stored);
    }
}

TEST(ReadJSONObjectTest, RequestWithoutBodyIsRefused)
{
    HttpRequest request;
    EXPECT_THAT(readJSONObject(request, Limit64KiB), FailsWithText("Некорректный JSON-запрос"));
}

TEST(WriteErrorTest, ErrorsAreCompactJSONThatIsNeverCached)
{
    HttpResponse response;
    writeError(response, 404, Error("Предмет не найден"));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error":"Предмет не найден"})");
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.header("cache-control"), "no-store");
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
}

} // namespace
} // namespace trovefold::server
