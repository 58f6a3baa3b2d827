// api_test.cpp: the response writers, errorText and readJSONObject.
#include "server/api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace trovefold::server {
namespace {

using testing::FailsWithText;
using testing::IsOk;

/// A body that hands out `content` but reports, like the connection does, when it is larger than asked.
class FakeBody final : public BodyReader {
public:
    explicit FakeBody(std::string content) : m_content(std::move(content)) { }
    Result<std::string> readAll(std::size_t limit) override
    {
        ++reads;
        if (m_content.size() > limit)
            return fail("request body larger than the limit");
        return m_content;
    }
    int reads = 0;

private:
    std::string m_content;
};

Result<json::Value> readWith(std::string body, std::size_t limit)
{
    FakeBody reader(std::move(body));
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

TEST(ReadJSONObjectTest, RequestWithoutBodyIsRefused)
{
    HttpRequest request;
    EXPECT_THAT(readJSONObject(request, Limit64KiB), FailsWithText("Некорректный JSON-запрос"));
}

TEST(WriteBytesTest, SetsTheSecurityHeadersInOrderAndKeepsEarlierOnes)
{
    HttpResponse response;
    response.setHeader("X-Trovefold-Auto-Sync", "scheduled");
    response.setHeader("content-type", "text/plain");
    writeBytes(response, 201, "abc", "image/png", "private, max-age=300", { { "Content-Disposition", "inline" } });
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "abc");
    HeaderList const expected = {
        { "X-Trovefold-Auto-Sync", "scheduled" },
        { "content-type", "image/png" },
        { "Content-Length", "3" },
        { "Cache-Control", "private, max-age=300" },
        { "X-Content-Type-Options", "nosniff" },
        { "Referrer-Policy", "no-referrer" },
        { "Content-Security-Policy",
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self'; script-src 'self'; "
            "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'" },
        { "Content-Disposition", "inline" },
    };
    EXPECT_EQ(response.headers, expected);
}

TEST(WriteBytesTest, ErrorsAreCompactJSONThatIsNeverCached)
{
    HttpResponse response;
    writeError(response, 404, Error("Предмет не найден"));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"error":"Предмет не найден"})");
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.header("cache-control"), "no-store");
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
}

TEST(ErrorTextTest, CloudStatusErrorsReadAsUserMessages)
{
    struct Case {
        int status;
        char const* service;
        char const* message;
        char const* expected;
    };
    Case const cases[] = {
        { 401, "Koofr WebDAV", "", "Koofr отклонил email или пароль приложения" },
        { 401, "Mail.ru WebDAV", "", "Mail.ru отклонило адрес или пароль внешнего приложения" },
        { 401, "Jianguoyun WebDAV", "", "Jianguoyun отклонил email или пароль приложения" },
        { 401, "InfiniCLOUD WebDAV", "", "InfiniCLOUD отклонило Connection ID или Apps Password" },
        { 401, "koofr webdav", "", "Неверный логин или пароль WebDAV" },
        { 401, "", "", "Неверный логин или пароль WebDAV" },
        { 403, "", "", "Сервер WebDAV запретил доступ к этой папке" },
        { 403, "WebDAV", "", "Сервер WebDAV запретил доступ к этой папке" },
        { 403, "Google Drive", "", "Google Drive запретил доступ к этой папке" },
        { 404, "Mail.ru WebDAV", "", "Файл или папка не найдены в Облаке Mail" },
        { 404, "WebDAV", "", "Файл или папка не найдены на сервере WebDAV" },
        { 404, "Koofr WebDAV", "", "Файл или папка не найдены в Koofr WebDAV" },
        { 507, "Mail.ru WebDAV", "", "В Облаке Mail недостаточно свободного места" },
        { 507, "", "", "На сервере WebDAV недостаточно свободного места" },
        { 507, "Google Drive", "", "В Google Drive недостаточно свободного места" },
        { 500, "Koofr WebDAV", "", "own text" },
        { 401, "Koofr WebDAV", "Войдите снова", "Войдите снова" },
    };
    for (auto const& [status, service, message, expected] : cases) {
        SCOPED_TRACE(std::to_string(status) + " " + service);
        auto const error = Error::httpStatus("own text", HttpStatusInfo { status, "body", service, message });
        EXPECT_EQ(errorText(error), expected);
    }
}

TEST(ErrorTextTest, WrappedStatusErrorsAreFoundAndOtherErrorsKeepTheirText)
{
    auto const inner = Error::httpStatus("HTTP 401", HttpStatusInfo { 401, "", "Koofr WebDAV", "" });
    EXPECT_EQ(errorText(Error::wrap("sync failed: %w", inner)), "Koofr отклонил email или пароль приложения");
    EXPECT_EQ(errorText(Error("Неизвестный провайдер WebDAV")), "Неизвестный провайдер WebDAV");
    EXPECT_EQ(errorText(Error::wrap("outer: %w", Error("inner"))), "outer: inner");
}

TEST(HttpRequestTest, HeadersAndQueryParameters)
{
    HttpRequest request;
    request.headers = { { "x-trovefold-token", "abc" }, { "X-Trovefold-Token", "second" } };
    request.query = "parentId=a%2Fb&q=red+box&deleted=1&q=ignored&empty";
    EXPECT_EQ(request.header("X-TROVEFOLD-TOKEN"), "abc");
    EXPECT_EQ(request.header("Host"), std::nullopt);
    EXPECT_EQ(request.queryValue("parentId"), "a/b");
    EXPECT_EQ(request.queryValue("q"), "red box");
    EXPECT_EQ(request.queryValue("deleted"), "1");
    EXPECT_EQ(request.queryValue("empty"), "");
    EXPECT_EQ(request.queryValue("missing"), "");
}

} // namespace
} // namespace trovefold::server
