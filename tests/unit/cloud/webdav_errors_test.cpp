// webdav_errors_test.cpp: user messages of HTTP statuses and errors, and the rules for repeating a failed attempt.
#include "server/cloud/webdav_errors.h"

#include <gtest/gtest.h>

#include "server/core/text.h"

namespace trovefold::cloud {
namespace {

struct MessageCase {
    std::string_view service;
    int status;
    std::string_view body;
    std::string_view text;
};

TEST(HttpStatusErrorTest, MessageTable)
{
    MessageCase const cases[] = {
        { "Koofr WebDAV", 401, "nope", "Koofr отклонил email или пароль приложения" },
        { "Mail.ru WebDAV", 401, "", "Mail.ru отклонило адрес или пароль внешнего приложения" },
        { "Jianguoyun WebDAV", 401, "", "Jianguoyun отклонил email или пароль приложения" },
        { "InfiniCLOUD WebDAV", 401, "", "InfiniCLOUD отклонило Connection ID или Apps Password" },
        { "WebDAV", 401, "denied", "Неверный логин или пароль WebDAV" },
        { "", 403, "x", "Сервер WebDAV запретил доступ к этой папке" },
        { "Koofr WebDAV", 403, "x", "Koofr запретил доступ к этой папке" },
        { "Mail.ru WebDAV", 404, "", "Файл или папка не найдены в Облаке Mail" },
        { "WebDAV", 404, "", "Файл или папка не найдены на сервере WebDAV" },
        { "Koofr WebDAV", 404, " gone \n", "Файл или папка не найдены в Koofr: gone" },
        { "WebDAV", 429, "", "Временная ошибка сервера WebDAV: HTTP 429" },
        { "WebDAV", 409, "", "Конфликт пути WebDAV" },
        { "Mail.ru WebDAV", 507, "", "В Облаке Mail недостаточно свободного места" },
        { "WebDAV", 507, "  quota  ", "На сервере WebDAV недостаточно свободного места: quota" },
        { "InfiniCLOUD WebDAV", 507, "", "В InfiniCLOUD недостаточно свободного места" },
        { "WebDAV", 503, "", "Временная ошибка сервера WebDAV: HTTP 503" },
        { "Koofr WebDAV", 400, " missing header ", "Koofr WebDAV HTTP 400: missing header" },
        { "", 412, "precondition", "WebDAV HTTP 412: precondition" },
    };
    for (auto const& c : cases) {
        auto const error = newHTTPStatusError(c.service, c.status, c.body);
        EXPECT_EQ(error.text(), c.text) << c.service << " " << c.status;
        EXPECT_EQ(error.kind(), ErrorKind::HttpStatus);
        ASSERT_NE(error.httpInfo(), nullptr);
        EXPECT_EQ(error.httpInfo()->status, c.status);
        EXPECT_EQ(error.httpInfo()->service, c.service);
    }
}

// What servers really answer: error pages in HTML, bare statuses, full disks and read-only folders. The user reads a
// sentence naming what failed, never markup, and a full disk is never called temporary.
TEST(HttpStatusErrorTest, AnswersOfRealServersReadAsSentences)
{
    struct Case {
        std::string_view service;
        int status;
        std::string_view method;
        std::string_view body;
        std::string_view text;
    };
    std::string_view const apachePage
        = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>500 Internal Server "
          "Error</title>\n"
          "</head><body>\n<h1>Internal Server Error</h1>\n<p>The server could not finish &amp; gave up.</p>\n<hr>\n"
          "<address>Apache/2.4.57 (Debian) Server at 127.0.0.1 Port 80</address>\n</body></html>";
    std::string_view const nginxPage
        = "<html>\r\n<head><title>409 Conflict</title></head>\r\n<body>\r\n<center>"
          "<h1>409 Conflict</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>";
    std::string_view const lighttpdPage
        = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
          "Transitional//EN\">"
          "<html><head><title>405 Method Not Allowed</title></head><body><h1>405 Method Not Allowed</h1></body></html>";
    Case const cases[] = {
        { "WebDAV", 500, "GET", apachePage,
            "Временная ошибка сервера WebDAV: HTTP 500: Internal Server Error The server could not finish & gave up. "
            "Apache/2.4.57 (Debian) Server at 127.0.0.1 Port 80" },
        { "WebDAV", 409, "PUT", nginxPage, "Конфликт пути WebDAV" },
        { "WebDAV", 405, "PROPFIND", lighttpdPage, "WebDAV не выполнил чтение папки: HTTP 405" },
        { "WebDAV", 424, "MOVE", "", "WebDAV не выполнил перемещение файла: HTTP 424" },
        { "Koofr WebDAV", 424, "PUT", "HTTP 424", "Koofr WebDAV не выполнил загрузку файла: HTTP 424" },
        { "WebDAV", 418, "DELETE", "<p>I'm a teapot</p>", "WebDAV не выполнил удаление файла: HTTP 418: I'm a teapot" },
        { "WebDAV", 418, "", "<html><body></body></html>", "WebDAV HTTP 418" },
        { "WebDAV", 507, "PUT", "<html><body><h1>507 Insufficient Storage</h1></body></html>",
            "На сервере WebDAV недостаточно свободного места" },
        { "WebDAV", 500, "PUT", "write failed: No space left on device",
            "На сервере WebDAV недостаточно свободного места: write failed: No space left on device" },
        { "Mail.ru WebDAV", 403, "PUT", "Quota exceeded", "В Облаке Mail недостаточно свободного места" },
        { "WebDAV", 403, "PUT", "", "Сервер WebDAV не разрешает запись в эту папку: она доступна только для чтения" },
        { "Koofr WebDAV", 405, "MOVE", "Method Not Allowed",
            "Koofr не разрешает запись в эту папку: она доступна только для чтения" },
        { "WebDAV", 403, "PROPFIND", "", "Сервер WebDAV запретил доступ к этой папке" },
    };
    for (auto const& c : cases) {
        auto const error = newHTTPStatusError(c.service, c.status, c.body, c.method);
        EXPECT_EQ(error.text(), c.text) << c.service << " " << c.status << " " << c.method;
        EXPECT_EQ(error.httpInfo()->body, text::trim(c.body)) << "the code still sees the whole answer";
    }
    for (auto const& [status, body] : { std::pair { 507, "" }, std::pair { 500, "No space left on device" },
             std::pair {
                 403, "<d:error><s:exception>Sabre\\DAV\\Exception\\InsufficientStorage</s:exception></d:error>" } })
        EXPECT_FALSE(isTransientError(newHTTPStatusError("WebDAV", status, body, "PUT"), "webdav")) << status;
    EXPECT_TRUE(isTransientError(newHTTPStatusError("WebDAV", 500, apachePage, "PUT"), "webdav"));
}

TEST(HttpStatusErrorTest, BodyIsKeptButQuotedShortOnOneLine)
{
    std::string const body(1000, 'b');
    auto const error = newHTTPStatusError("WebDAV", 500, "\n" + body + "\t");
    EXPECT_EQ(error.httpInfo()->body, body);
    EXPECT_EQ(error.text(), "Временная ошибка сервера WebDAV: HTTP 500: " + std::string(300, 'b') + "…");
    EXPECT_EQ(error.httpInfo()->message, error.text());
    // Without a message of its own the generic text quotes no more: the text is logged and stored as the last
    // error, and a server's 10 MB error page must not travel along.
    EXPECT_EQ(newHTTPStatusError("WebDAV", 418, body).text(), "WebDAV HTTP 418: " + std::string(300, 'b') + "…");
    EXPECT_TRUE(newHTTPStatusError("WebDAV", 418, body).httpInfo()->message.empty());

    // An HTML page: one line, blanks collapsed, cut between characters ("ж" takes two bytes, the cut falls inside
    // one), and bytes that are no UTF-8 replaced.
    std::string page = "<html>\r\n  <body>\t\x01";
    while (page.size() < 10'000'000)
        page += "жж \xff\n";
    auto const quoted = newHTTPStatusError("Koofr WebDAV", 418, page);
    std::string const quotedText = quoted.text();
    EXPECT_TRUE(quotedText.starts_with("Koofr WebDAV HTTP 418: жж \xEF\xBF\xBD жж")) << quotedText.substr(0, 80);
    EXPECT_LE(quotedText.size(), 350U);
    EXPECT_TRUE(quotedText.ends_with("…"));
    EXPECT_EQ(quotedText.find_first_of("\r\n\t\x01"), std::string::npos);
    EXPECT_EQ(text::toValidUtf8(quotedText), quotedText);
    EXPECT_LE(quoted.httpInfo()->body.size(), 64U * 1024) << "only what the code may look into is kept";
    auto const withMessage = newHTTPStatusError("WebDAV", 507, page).text();
    EXPECT_LE(withMessage.size(), 450U);
    EXPECT_EQ(text::toValidUtf8(withMessage), withMessage);
}

TEST(HttpStatusErrorTest, CallerChoosesHowANamedServiceIsSpelled)
{
    // The server's error texts call a service by its full name, WebDAV messages by the short one; the login texts
    // and the generic and Mail.ru forms do not depend on the spelling.
    for (std::string_view const spelling : { "Koofr WebDAV", "Koofr", "X" }) {
        EXPECT_EQ(httpStatusText("Koofr WebDAV", 401, spelling), "Koofr отклонил email или пароль приложения");
        EXPECT_EQ(httpStatusText("WebDAV", 403, spelling), "Сервер WebDAV запретил доступ к этой папке");
        EXPECT_EQ(httpStatusText("Mail.ru WebDAV", 507, spelling), "В Облаке Mail недостаточно свободного места");
    }
    EXPECT_EQ(httpStatusText("Koofr WebDAV", 403, "Koofr WebDAV"), "Koofr WebDAV запретил доступ к этой папке");
    EXPECT_EQ(httpStatusText("Mail.ru WebDAV", 403, "Mail.ru"), "Mail.ru запретил доступ к этой папке");
    EXPECT_EQ(httpStatusText("Google Drive", 404, "Google Drive"), "Файл или папка не найдены в Google Drive");
    EXPECT_EQ(httpStatusText("WebDAV", 418, "WebDAV"), "");
}

struct TransientCase {
    std::string_view provider;
    int status;
    std::string_view body;
    bool transient;
};

TEST(IsTransientErrorTest, StatusRules)
{
    TransientCase const cases[] = {
        { "webdav", 408, "", true },
        { "webdav", 425, "", true },
        { "webdav", 429, "", true },
        { "webdav", 500, "", true },
        { "koofr", 503, "", true },
        { "webdav", 599, "", true },
        { "webdav", 400, "", false },
        { "webdav", 401, "", false },
        { "webdav", 404, "", false },
        { "webdav", 409, "", false },
        { "webdav", 412, "", false },
        { "jianguoyun", 409, "<error>AncestorsNotFound</error>", true },
        { "jianguoyun", 409, "ANCESTORSNOTFOUND", true },
        { "jianguoyun", 409, "conflict", false },
        { "koofr", 409, "<error>AncestorsNotFound</error>", false },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(isTransientError(newHTTPStatusError("S", c.status, c.body), c.provider), c.transient)
            << c.provider << " " << c.status << " " << c.body;
    }
    EXPECT_TRUE(isTransientError(newWebDAVTransportError("connection refused", false), "webdav"));
    EXPECT_FALSE(isTransientError(Error("invalid SHA-256"), "webdav"));
    EXPECT_TRUE(newWebDAVTransportError("stopped", true).isOrWraps(ErrorKind::Cancelled));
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

} // namespace
} // namespace trovefold::cloud
