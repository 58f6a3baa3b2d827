// reports_api_test.cpp: the spreadsheet export and import and the inventory report through real server processes.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/base64.h"
#include "server/core/json.h"
#include "server/core/values.h"
#include "server/inventory/image_codecs.h"
#include "server/reports/csv.h"
#include "tests/api/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/labels/label_tools.h"

namespace trovefold::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

std::string createItem(RunningServer& server, std::string const& body)
{
    auto const created = server.call("POST", "/api/items", body);
    EXPECT_EQ(created.status, 201) << created.body;
    return stringVal(bodyJSON(created).get("id"));
}

// Export from one workspace, import into another, export again: the same names, paths, notes, quantities,
// prices and tags come out, and formula-looking cells survive both ways.
TEST(ReportsApi, SpreadsheetRoundTripIntoAFreshWorkspace)
{
    RunningServer source;
    ASSERT_TRUE(source.ready());
    std::string const room = createItem(source, R"({"name":"Гостиная"})");
    std::string const tv = createItem(source,
        R"({"name":"Телевизор","note":"=cmd|' /C calc'!A0","purchasePriceMinor":"4999900","parentId":")" + room
            + R"("})");
    createItem(source, R"({"name":"Пульт","quantity":2,"parentId":")" + tv + R"("})");
    auto const tag = source.call("POST", "/api/tags", R"({"name":"Техника"})");
    ASSERT_EQ(tag.status, 201) << tag.body;
    auto const tagged = source.call(
        "PUT", "/api/items/" + tv + "/tags", R"({"tagIds":[")" + stringVal(bodyJSON(tag).get("id")) + R"("]})");
    ASSERT_EQ(tagged.status, 200) << tagged.body;

    auto const exported = source.call("GET", "/api/export/items.csv");
    ASSERT_EQ(exported.status, 200) << exported.body;
    EXPECT_EQ(exported.header("Content-Type").value_or(""), "text/csv; charset=utf-8");
    EXPECT_THAT(exported.header("Content-Disposition").value_or(""),
        MatchesRegex(R"(attachment; filename="trovefold-items-[0-9]{4}-[0-9]{2}-[0-9]{2}\.csv".*)"));
    EXPECT_THAT(exported.body, StartsWith("\xEF\xBB\xBFid,parent id,path,name,"));
    EXPECT_THAT(exported.body, HasSubstr(",'=cmd|' /C calc'!A0,1,49999.00,49999.00,Техника,"));

    auto const branch = source.call("GET", "/api/export/items.csv?rootId=" + tv);
    ASSERT_EQ(branch.status, 200);
    EXPECT_THAT(branch.body, Not(HasSubstr(",,Гостиная,"))); // the room's own row is outside the branch
    EXPECT_THAT(branch.body, HasSubstr(",Гостиная,Телевизор,"));
    EXPECT_THAT(branch.body, HasSubstr(",Гостиная / Телевизор,Пульт,"));
    EXPECT_EQ(source.call("GET", "/api/export/items.csv?rootId=nope").status, 404);

    RunningServer target;
    ASSERT_TRUE(target.ready());
    auto const dry = target.call("POST", "/api/import/items.csv?dryRun=1", exported.body);
    ASSERT_EQ(dry.status, 200) << dry.body;
    EXPECT_EQ(
        json::toCompact(bodyJSON(dry)), R"({"created":3,"dryRun":true,"errorCount":0,"errors":[],"rows":3,"tags":1})");
    EXPECT_THAT(target.call("GET", "/api/export/items.csv").body, Not(HasSubstr("Гостиная")));

    auto const imported = target.call("POST", "/api/import/items.csv", exported.body);
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(int64Val(bodyJSON(imported).get("created")), 3);

    // Ids and times are new; path, name, note, quantity, prices, tags, favourite and reminder read the same.
    auto const described = [](std::string const& csv) {
        std::multiset<std::vector<std::string>> rows;
        for (auto const& record : reports::readCsv(csv, 100).records)
            rows.emplace(record.cells.begin() + 2, record.cells.begin() + 11);
        return rows;
    };
    EXPECT_EQ(described(target.call("GET", "/api/export/items.csv").body), described(exported.body));
}

TEST(ReportsApi, ImportRefusalsChangeNothing)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    std::string const csv = "name,quantity\nA,1\nB,2\nC,3\nD,4\nE,5\nF,0\nG,7\n";
    auto const refused = server.call("POST", "/api/import/items.csv", csv);
    EXPECT_EQ(refused.status, 400);
    json::Value const answer = bodyJSON(refused);
    EXPECT_EQ(stringVal(answer.get("error")), "Импорт отменён: в файле есть ошибки, ничего не изменено");
    EXPECT_EQ(json::toCompact(answer.get("errors")),
        R"([{"line":7,"message":"Количество должно быть целым числом от 1 до 999999999"}])");
    EXPECT_THAT(server.call("GET", "/api/items").body, Not(HasSubstr("\"A\"")));

    EXPECT_EQ(server.call("POST", "/api/import/items.csv?parentId=nope", "name\nA\n").status, 404);
    std::string const huge(10 * 1024 * 1024 + 1, 'x');
    auto const tooLarge = server.call("POST", "/api/import/items.csv", huge);
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(errorText(tooLarge), "Файл CSV больше 10 МБ");
}

/// What poppler's tools read back from a report.
struct ReadBack {
    std::string text;
    int pages = 0;
    std::string pageSize;
    int images = 0;
};

ReadBack readBack(std::string const& pdf)
{
    TempDir dir;
    auto const path = dir / "report.pdf";
    {
        std::ofstream out(path, std::ios::binary);
        out << pdf;
    }
    ReadBack back;
    back.text = runTool({ "pdftotext", "-layout", path.string(), "-" }).output;
    std::string const info = runTool({ "pdfinfo", path.string() }).output;
    // "Pages:          2" and "Page size:      595 x 842 pts (A4)"
    auto const field = [&info](std::string_view name) {
        std::size_t const at = info.find(name);
        if (at == std::string::npos)
            return std::string();
        std::size_t const start = info.find_first_not_of(' ', at + name.size());
        std::size_t const end = info.find_first_of("\n", start);
        return info.substr(start, end - start);
    };
    back.pages = std::atoi(field("Pages:").c_str());
    std::string const size = field("Page size:");
    back.pageSize = size.substr(0, size.find(" pts"));
    // One line per image after the two heading lines.
    std::string const images = runTool({ "pdfimages", "-list", path.string() }).output;
    back.images = static_cast<int>(std::count(images.begin(), images.end(), '\n')) - 2;
    return back;
}

std::string photoOf(int red)
{
    inventory::RgbaImage image = inventory::RgbaImage::blank(320, 240);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = static_cast<std::uint8_t>(red);
        image.pixels[i + 1] = static_cast<std::uint8_t>(i / 4 % 251);
        image.pixels[i + 3] = 255;
    }
    auto jpeg = inventory::encodeJPEG(image, 85);
    EXPECT_TRUE(jpeg.has_value());
    return jpeg.value_or("");
}

void addPhoto(RunningServer& server, std::string const& item, std::string const& jpeg)
{
    auto const added
        = server.call("POST", "/api/items/" + item + "/photos", R"({"photos":[")" + base64Encode(jpeg) + R"("]})");
    ASSERT_EQ(added.status, 201) << added.body;
}

// The report of a small inventory through the real server: cover totals, sections, subtotals, a thumbnail for
// each item with a photo, footers on every page, and the same in another language and paper.
TEST(ReportsApi, InventoryReportReadsBackWithPoppler)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    std::string const kitchen = createItem(server, R"({"name":"Кухня"})");
    std::string const kettle = createItem(server,
        R"({"name":"Чайник","note":"электрический\nна 1,7 л","purchasePriceMinor":"350000","parentId":")" + kitchen
            + R"("})");
    static_cast<void>(createItem(server, // the cups, counted in the cover below
        R"({"name":"Чашки","quantity":6,"purchasePriceMinor":"12050","parentId":")" + kitchen + R"("})"));
    std::string const garage = createItem(server, R"({"name":"Гараж"})");
    std::string const bike
        = createItem(server, R"({"name":"Велосипед","purchasePriceMinor":"4500000","parentId":")" + garage + R"("})");
    std::string const trashed
        = createItem(server, R"({"name":"Старый шкаф","purchasePriceMinor":"100","parentId":")" + garage + R"("})");
    ASSERT_EQ(server.call("DELETE", "/api/items/" + trashed).status, 200);
    // Kept on this computer only: still the user's property, so it is listed.
    std::string const safe
        = createItem(server, R"({"name":"Сейф","purchasePriceMinor":"99","parentId":")" + garage + R"("})");
    ASSERT_EQ(server.call("PUT", "/api/items/" + safe, R"({"localOnly":true})").status, 200);
    addPhoto(server, kettle, photoOf(200));
    addPhoto(server, bike, photoOf(40));

    auto const report = server.call("POST", "/api/reports/inventory", "{}");
    ASSERT_EQ(report.status, 200) << report.body;
    EXPECT_EQ(report.header("Content-Type").value_or(""), "application/pdf");
    EXPECT_THAT(report.header("Content-Disposition").value_or(""),
        MatchesRegex(R"(attachment; filename="trovefold-inventory-[0-9]{4}-[0-9]{2}-[0-9]{2}\.pdf".*)"));
    ReadBack const back = readBack(report.body); // pdftotext gives the no-break spaces of "49 223,99" as blanks
    EXPECT_EQ(back.pages, 2);
    EXPECT_EQ(back.pageSize, "595 x 842");
    EXPECT_EQ(back.images, 2) << "one thumbnail per item with a photo";
    // Cover: 6 live items, 4 priced (kettle, cups, bike, safe), 2 unpriced; 3500 + 6 × 120.50 + 45000 + 0.99.
    EXPECT_THAT(back.text, MatchesRegex(R"((.|\n)*Объектов +6(.|\n)*С ценой +4(.|\n)*Без цены +2(.|\n)*)"));
    EXPECT_THAT(back.text, MatchesRegex(R"((.|\n)*Общая стоимость +49 223,99(.|\n)*)"));
    EXPECT_THAT(back.text, HasSubstr("Итого по разделу: 4 223,00"));
    EXPECT_THAT(back.text, HasSubstr("Итого по разделу: 45 000,99"));
    EXPECT_THAT(back.text, MatchesRegex(R"((.|\n)*Чашки +6 +120,50 +723,00(.|\n)*)"));
    EXPECT_THAT(back.text, HasSubstr("электрический на 1,7 л"));
    EXPECT_THAT(back.text, HasSubstr("Сейф"));
    EXPECT_THAT(back.text, Not(HasSubstr("Старый шкаф")));
    EXPECT_THAT(back.text, HasSubstr("Страница 1 / 2"));
    EXPECT_THAT(back.text, HasSubstr("Страница 2 / 2"));

    auto const english = server.call("POST", "/api/reports/inventory",
        R"({"rootId":")" + kitchen + R"(","paper":"letter","photos":false,"language":"en"})");
    ASSERT_EQ(english.status, 200) << english.body;
    EXPECT_THAT(english.header("Content-Disposition").value_or(""),
        HasSubstr("filename*=UTF-8''trovefold-inventory-%D0%9A%D1%83%D1%85%D0%BD%D1%8F-"));
    ReadBack const kitchenOnly = readBack(english.body);
    EXPECT_EQ(kitchenOnly.pageSize, "612 x 792");
    EXPECT_EQ(kitchenOnly.images, 0);
    EXPECT_THAT(kitchenOnly.text, HasSubstr("Inventory report"));
    EXPECT_THAT(kitchenOnly.text, MatchesRegex(R"((.|\n)*Total value +4,223.00(.|\n)*)"));
    EXPECT_THAT(kitchenOnly.text, Not(HasSubstr("Велосипед")));
    EXPECT_THAT(kitchenOnly.text, HasSubstr("Page 1 / "));
}

TEST(ReportsApi, InventoryReportRefusals)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    struct Case {
        std::string body;
        int status;
        std::string_view error;
    };
    Case const cases[] = {
        { R"({"paper":"a5"})", 400, "Неизвестный формат бумаги" },
        { R"({"language":"xx"})", 400, "Неизвестный язык отчёта" },
        { R"({"rootId":"no-such-item"})", 404, "Объект не найден" },
        { "[1", 400, "Некорректный JSON-запрос" },
    };
    for (auto const& c : cases) {
        auto const answer = server.call("POST", "/api/reports/inventory", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(errorText(answer), c.error) << c.body;
    }
    // An empty inventory still gives a cover and a page with the total.
    auto const empty = server.call("POST", "/api/reports/inventory", "{}");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(readBack(empty.body).pages, 2);
}

} // namespace
} // namespace trovefold::testing
