// reports_api_test.cpp: the spreadsheet export and import and the inventory report through real server processes.
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/values.h"
#include "server/reports/csv.h"
#include "tests/api/running_server.h"

namespace trovefold::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::MatchesRegex;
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
        R"({"name":"Телевизор","note":"=cmd|' /C calc'!A0","purchasePriceMinor":"4999900","parentId":")" + room + R"("})");
    createItem(source, R"({"name":"Пульт","quantity":2,"parentId":")" + tv + R"("})");
    auto const tag = source.call("POST", "/api/tags", R"({"name":"Техника"})");
    ASSERT_EQ(tag.status, 201) << tag.body;
    auto const tagged = source.call("PUT", "/api/items/" + tv + "/tags",
        R"({"tagIds":[")" + stringVal(bodyJSON(tag).get("id")) + R"("]})");
    ASSERT_EQ(tagged.status, 200) << tagged.body;

    auto const exported = source.call("GET", "/api/export/items.csv");
    ASSERT_EQ(exported.status, 200) << exported.body;
    EXPECT_EQ(exported.header("Content-Type").value_or(""), "text/csv; charset=utf-8");
    EXPECT_THAT(exported.header("Content-Disposition").value_or(""),
        MatchesRegex(R"(attachment; filename="trovefold-items-[0-9]{4}-[0-9]{2}-[0-9]{2}\.csv")"));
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
    EXPECT_EQ(json::toCompact(bodyJSON(dry)),
        R"({"created":3,"dryRun":true,"errorCount":0,"errors":[],"rows":3,"tags":1})");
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

} // namespace
} // namespace trovefold::testing
