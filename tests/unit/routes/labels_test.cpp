// labels_test.cpp: the QR route handlers over a real application and store in a temporary data folder.
#include "server/routes/handlers.h"

#include "server/app/application.h"
#include "server/core/ids.h"
#include "server/http/web_files.h"
#include "tests/support/matchers.h"
#include "tests/support/string_body.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/labels/label_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace trovefold::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using trovefold::testing::IsOk;
using trovefold::testing::TempDir;

class QRRoutesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto app = Application::open("test", m_folder.path());
        ASSERT_THAT(app, IsOk());
        m_app = std::move(*app);
        ASSERT_THAT(m_app->store().update([this](data::State& state) -> Result<> {
            for (auto const& [id, name, deleted] : { std::tuple { m_shelf, "Полка", false },
                     std::tuple { m_box, "Коробка", false }, std::tuple { m_trashed, "Старьё", true } }) {
                json::Object item;
                item.set("id", json::Value(id));
                item.set("name", json::Value(name));
                item.set("note", json::Value(""));
                item.set("deleted", json::Value(deleted));
                state.items.emplace(id, json::Value(std::move(item)));
            }
            return {};
        }),
            IsOk());
    }

    HttpResponse call(RouteHandler handler, std::string body = {}, std::string id = {})
    {
        testing::StringBody reader(std::move(body));
        HttpRequest request;
        request.body = &reader;
        HttpResponse response;
        RouteContext context { *m_app, request, response, PathIds { std::move(id), {} } };
        handler(context);
        return response;
    }

    TempDir m_folder;
    std::unique_ptr<Application> m_app;
    std::string const m_shelf = newId();
    std::string const m_box = newId();
    std::string const m_trashed = newId();
};

TEST_F(QRRoutesTest, ItemsListsPrintableItemsInPrintOrder)
{
    auto const response = call(&getQRLabelItems);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body,
        R"({"items":[{"id":")" + m_box + R"(","name":"Коробка","note":""},{"id":")" + m_shelf
            + R"(","name":"Полка","note":""}]})");
}

TEST_F(QRRoutesTest, PdfIsADatedAttachmentWithTheBuiltInBrandIcon)
{
    auto const response
        = call(&postQRLabelsPDF, R"({"ids":[")" + m_shelf + R"(",")" + m_box + R"("],"layout":"large"})");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.header("Content-Type"), "application/pdf");
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_THAT(response.body, StartsWith("%PDF-"));

    std::time_t const now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char expected[80];
    std::strftime(expected, sizeof expected, "attachment; filename=\"Trovefold-QR-%Y-%m-%d.pdf\"", &local);
    EXPECT_EQ(response.header("Content-Disposition"), std::string_view(expected));

    // The page's brand icon is embedded at its own size, however many labels carry it.
    std::string_view const icon = trovefoldWebFile("brand_icon.png").value_or(std::string_view());
    ASSERT_GE(icon.size(), 24U);
    auto const bigEndian = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(icon[at])) << 24) | (std::uint32_t(std::uint8_t(icon[at + 1])) << 16)
            | (std::uint32_t(std::uint8_t(icon[at + 2])) << 8) | std::uint32_t(std::uint8_t(icon[at + 3]));
    };
    auto const path = m_folder / "labels.pdf";
    std::ofstream(path, std::ios::binary) << response.body;
    auto const images = trovefold::testing::runTool({ "pdfimages", "-list", path.string() });
    EXPECT_THAT(images.output,
        ::testing::ContainsRegex(
            " image +" + std::to_string(bigEndian(16)) + " +" + std::to_string(bigEndian(20)) + " "));
}

TEST_F(QRRoutesTest, PdfRefusalsAreBadRequests)
{
    std::string tooMany = R"({"layout":"large","ids":[)";
    for (int index = 0; index < 10001; ++index)
        tooMany += index == 0 ? "\"x\"" : ",\"x\"";
    tooMany += "]}";

    struct Case {
        std::string body;
        std::string error;
    };
    for (auto const& [body, error] : std::initializer_list<Case> {
             { "{not json", "Некорректный JSON-запрос" },
             { R"({"ids":"abc","layout":"large"})", "ids должно быть массивом" },
             { tooMany, "За один раз можно экспортировать не более 10000 этикеток" },
             { R"({"ids":[")" + m_trashed + R"("],"layout":"large"})", "Не выбраны объекты для печати" },
             { R"({"ids":[")" + m_box + R"("],"layout":"poster"})", "Неизвестный размер QR-этикеток" },
         }) {
        auto const response = call(&postQRLabelsPDF, body);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, R"({"error":")" + error + R"("})");
    }
}

TEST_F(QRRoutesTest, ItemCodeIsACachedPngOrNotFound)
{
    auto const found = call(&getItemQR, {}, m_trashed);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.header("Content-Type"), "image/png");
    EXPECT_EQ(found.header("Cache-Control"), "private, max-age=86400");
    EXPECT_THAT(found.body, StartsWith("\x89PNG"));

    auto const missing = call(&getItemQR, {}, "no-such-item");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"Объект не найден"})");
}

} // namespace
} // namespace trovefold::server
