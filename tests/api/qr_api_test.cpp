// qr_api_test.cpp: the QR label routes through a real TrovefoldServer process on loopback.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/values.h"
#include "tests/api/running_server.h"

namespace trovefold::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The wire contract of the three routes: item code image, printable items, PDF download and its refusals.
TEST(QrApi, RoutesAnswerThroughTheRealServer)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    std::uint16_t const port = server.port();
    std::string const token = server.token();
    std::vector<std::pair<std::string, std::string>> const auth = { { "X-Trovefold-Token", token } };

    auto created = httpRequest(port, "POST", "/api/items", auth, R"({"name":"Коробка с проводами"})");
    ASSERT_TRUE(created.has_value());
    ASSERT_EQ(created->status, 201) << created->body;
    std::string const id = stringVal(json::parse(created->body).value_or(json::Value()).get("id"));

    auto image = httpRequest(port, "GET", "/api/items/" + id + "/qr");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->header("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(image->header("Cache-Control").value_or(""), "private, max-age=86400");
    EXPECT_THAT(image->body, StartsWith("\x89PNG"));

    auto missing = httpRequest(port, "GET", "/api/items/no-such-item/qr");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, 404);

    auto printable = httpRequest(port, "GET", "/api/qr-labels/items");
    ASSERT_TRUE(printable.has_value());
    EXPECT_EQ(printable->status, 200);
    EXPECT_THAT(printable->body, HasSubstr(id));

    auto pdf = httpRequest(port, "POST", "/api/qr-labels/pdf", auth, R"({"ids":[")" + id + R"("],"layout":"compact"})");
    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(pdf->status, 200) << pdf->body;
    EXPECT_EQ(pdf->header("Content-Type").value_or(""), "application/pdf");
    EXPECT_THAT(pdf->header("Content-Disposition").value_or(""),
        ::testing::MatchesRegex(R"(attachment; filename="Trovefold-QR-[0-9]{4}-[0-9]{2}-[0-9]{2}\.pdf")"));
    EXPECT_THAT(pdf->body, StartsWith("%PDF-"));

    auto notList = httpRequest(port, "POST", "/api/qr-labels/pdf", auth, R"({"ids":"x","layout":"compact"})");
    ASSERT_TRUE(notList.has_value());
    EXPECT_EQ(notList->status, 400);
    EXPECT_THAT(notList->body, HasSubstr("ids должно быть массивом"));
}

} // namespace
} // namespace trovefold::testing
