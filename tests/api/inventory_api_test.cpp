// inventory_api_test.cpp: the inventory routes through a real TrovefoldServer process on loopback.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/values.h"
#include "tests/api/running_server.h"

namespace trovefold::testing {
namespace {

using ::testing::ElementsAre;
using Reply = RawResponse;

class InventoryApiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.ready()) << "TrovefoldServer did not start"; }

    std::string createItem(std::string const& body)
    {
        Reply const reply = m_server.call("POST", "/api/items", body);
        EXPECT_EQ(reply.status, 201) << reply.body;
        return stringVal(bodyJSON(reply).get("id"));
    }
    static std::vector<std::string> names(json::Value const& list)
    {
        std::vector<std::string> out;
        for (json::Value const& entry : list.array())
            out.push_back(stringVal(entry.get("name")));
        return out;
    }

    RunningServer m_server;
};

TEST_F(InventoryApiTest, ItemLifecycleOverHttp)
{
    std::string const room = createItem(R"({"name": "Комната"})");
    std::string const box = createItem(R"({"name": "Коробка", "parentId": ")" + room + R"("})");
    EXPECT_EQ(errorText(m_server.call("POST", "/api/items", R"({"name": " "})")), "Введите название объекта");
    EXPECT_EQ(m_server.call("POST", "/api/items", R"({"name": " "})").status, 400);

    Reply listed = m_server.call("GET", "/api/items?parentId=" + room);
    EXPECT_EQ(listed.status, 200);
    EXPECT_THAT(names(bodyJSON(listed).get("items")), ElementsAre("Коробка"));
    EXPECT_EQ(listed.header("Cache-Control").value_or(""), "no-store");

    // A trailing "/" names the same item.
    Reply const renamed = m_server.call("PUT", "/api/items/" + box + "/", R"({"name": "Ящик"})");
    EXPECT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(stringVal(bodyJSON(renamed).get("name")), "Ящик");
    EXPECT_EQ(
        stringVal(bodyJSON(m_server.call("GET", "/api/items/" + box)).get("ancestry").array().at(0).get("id")), room);
    EXPECT_EQ(m_server.call("GET", "/api/items/missing").status, 404);

    Reply const deleted = m_server.call("DELETE", "/api/items/" + room);
    EXPECT_EQ(deleted.body, R"({"deleted":2})");
    EXPECT_THAT(names(bodyJSON(m_server.call("GET", "/api/items?deleted=1")).get("items")),
        ::testing::UnorderedElementsAre("Комната", "Ящик"));
    EXPECT_TRUE(bodyJSON(m_server.call("GET", "/api/items?deleted=true")).get("items").array().empty());
    EXPECT_EQ(m_server.call("POST", "/api/items/" + room + "/restore").body, R"({"restored":2})");
    EXPECT_EQ(bodyJSON(m_server.call("GET", "/api/tree")).get("items").array().size(), 1U);
}

// Restoring a box from a trashed room: alone it stays under the room, which the listing says; with its ancestors
// the room comes back too, but not the room's other contents.
TEST_F(InventoryApiTest, RestoreCanTakeTheTrashedAncestorsAlong)
{
    std::string const room = createItem(R"({"name": "Комната"})");
    std::string const box = createItem(R"({"name": "Коробка", "parentId": ")" + room + R"("})");
    std::string const lamp = createItem(R"({"name": "Лампа", "parentId": ")" + room + R"("})");
    ASSERT_EQ(m_server.call("DELETE", "/api/items/" + room).status, 200);

    EXPECT_EQ(m_server.call("POST", "/api/items/" + box + "/restore", R"({})").body, R"({"restored":1})");
    json::Value const found = bodyJSON(m_server.call("GET", "/api/items?q=%D0%BA%D0%BE%D1%80%D0%BE%D0%B1"));
    ASSERT_EQ(found.get("items").array().size(), 1U);
    EXPECT_TRUE(boolVal(found.get("items").array()[0].get("trashedAncestor")));
    EXPECT_TRUE(boolVal(bodyJSON(m_server.call("GET", "/api/items/" + box)).get("ancestry").array()[0].get("deleted")));
    json::Value const advanced
        = bodyJSON(m_server.call("POST", "/api/search/advanced", R"({"query": "коробка", "inName": true})"));
    ASSERT_EQ(advanced.get("items").array().size(), 1U) << advanced.get("items").array().size();
    EXPECT_TRUE(boolVal(advanced.get("items").array()[0].get("trashedAncestor")));

    ASSERT_EQ(m_server.call("DELETE", "/api/items/" + box).status, 200);
    EXPECT_EQ(m_server.call("POST", "/api/items/" + box + "/restore", R"({"withAncestors": true})").body,
        R"({"restored":2})");
    EXPECT_THAT(names(bodyJSON(m_server.call("GET", "/api/items")).get("items")), ElementsAre("Комната"));
    EXPECT_THAT(
        names(bodyJSON(m_server.call("GET", "/api/items?parentId=" + room)).get("items")), ElementsAre("Коробка"));
    EXPECT_THAT(names(bodyJSON(m_server.call("GET", "/api/items?deleted=1")).get("items")), ElementsAre("Лампа"));
    EXPECT_EQ(m_server.call("POST", "/api/items/" + lamp + "/restore", "[1]").status, 400);
}

TEST_F(InventoryApiTest, MoveChecksTheListField)
{
    std::string const a = createItem(R"({"name": "A"})");
    std::string const b = createItem(R"({"name": "B"})");
    Reply const notList = m_server.call("POST", "/api/items/move", R"({"ids": "abc", "parentId": ""})");
    EXPECT_EQ(notList.status, 400);
    EXPECT_EQ(errorText(notList), "ids должно быть массивом");
    Reply const empty = m_server.call("POST", "/api/items/move", R"({"ids": [], "parentId": ""})");
    EXPECT_EQ(errorText(empty), "Не выбраны объекты для перемещения");
    Reply const moved
        = m_server.call("POST", "/api/items/move", R"({"ids": [")" + a + R"("], "parentId": ")" + b + R"("})");
    EXPECT_EQ(moved.body, R"({"moved":1})");
    Reply const badJson = m_server.call("POST", "/api/items/move", "[1]");
    EXPECT_EQ(errorText(badJson), "Некорректный JSON-запрос");
    // Without the token nothing changes.
    EXPECT_EQ(m_server.callWithoutToken("DELETE", "/api/items/" + a).status, 403);
}

TEST_F(InventoryApiTest, TagsRemindersSearchAndCost)
{
    std::string const coat
        = createItem(R"({"name": "Пальто", "purchasePriceMinor": 1500, "quantity": 2, "favorite": true})");
    Reply const tag = m_server.call("POST", "/api/tags", R"({"name": "Зима"})");
    EXPECT_EQ(tag.status, 201);
    std::string const tagId = stringVal(bodyJSON(tag).get("id"));
    EXPECT_EQ(errorText(m_server.call("PUT", "/api/items/" + coat + "/tags", R"({"tagIds": "x"})")),
        "tagIds должно быть массивом");
    Reply const tagged = m_server.call("PUT", "/api/items/" + coat + "/tags", R"({"tagIds": [")" + tagId + R"("]})");
    EXPECT_THAT(names(bodyJSON(tagged).get("tags")), ElementsAre("Зима"));
    EXPECT_THAT(
        names(bodyJSON(m_server.call("GET", "/api/tags/" + tagId + "/items")).get("items")), ElementsAre("Пальто"));
    EXPECT_EQ(m_server.call("GET", "/api/tags/missing/items").status, 404);
    EXPECT_EQ(int64Val(bodyJSON(m_server.call("GET", "/api/tags")).get("tags").array().at(0).get("objectCount")), 1);

    Reply const reminder
        = m_server.call("PUT", "/api/items/" + coat + "/reminder", R"({"text": "Почистить", "triggerAtMillis": 5})");
    EXPECT_EQ(reminder.status, 200) << reminder.body;
    std::string const reminderId = stringVal(bodyJSON(reminder).get("id"));
    EXPECT_EQ(int64Val(bodyJSON(m_server.call("GET", "/api/reminders")).get("activeCount")), 1);
    EXPECT_EQ(m_server.call("POST", "/api/reminders/" + reminderId + "/complete").status, 200);
    EXPECT_EQ(int64Val(bodyJSON(m_server.call("GET", "/api/reminders")).get("activeCount")), 0);
    Reply const unknownAction = m_server.call("POST", "/api/reminders/" + reminderId + "/explode");
    EXPECT_EQ(unknownAction.status, 404);
    EXPECT_EQ(errorText(unknownAction), "Метод API не найден");
    EXPECT_EQ(m_server.call("DELETE", "/api/reminders/" + reminderId).body, R"({"deleted":true})");
    EXPECT_EQ(m_server.call("DELETE", "/api/reminders/" + reminderId).status, 404);
    EXPECT_EQ(errorText(m_server.call("DELETE", "/api/items/" + coat + "/reminder")), "Напоминание не найдено");

    Reply const search = m_server.call("POST", "/api/search/advanced", R"({"query": "ЗИМА", "inTags": true})");
    EXPECT_THAT(names(bodyJSON(search).get("items")), ElementsAre("Пальто"));
    EXPECT_THAT(names(bodyJSON(m_server.call("GET", "/api/favorites")).get("items")), ElementsAre("Пальто"));
    EXPECT_EQ(int64Val(bodyJSON(m_server.call("GET", "/api/cost-summary")).get("totalMinor")), 3000);

    EXPECT_EQ(m_server.call("DELETE", "/api/tags/" + tagId).body, R"({"ok":true})");
    EXPECT_EQ(errorText(m_server.call("DELETE", "/api/tags/" + tagId)), "Тег не найден");
}

TEST_F(InventoryApiTest, BodyLimitsAreExact)
{
    std::string const item = createItem(R"({"name": "Вещь"})");
    // 64 KiB on the reminder route: exactly the limit passes the reader, one byte more does not.
    std::string const prefix = R"({"text": "a", "triggerAtMillis": 5, "pad": ")";
    std::string atLimit = prefix + std::string(65536 - prefix.size() - 2, 'x') + "\"}";
    ASSERT_EQ(atLimit.size(), 65536U);
    EXPECT_EQ(m_server.call("PUT", "/api/items/" + item + "/reminder", atLimit).status, 200);
    std::string const over = prefix + std::string(65536 - prefix.size() - 1, 'x') + "\"}";
    Reply const tooBig = m_server.call("PUT", "/api/items/" + item + "/reminder", over);
    EXPECT_EQ(tooBig.status, 400);
    EXPECT_EQ(errorText(tooBig), "Некорректный JSON-запрос");
}

} // namespace
} // namespace trovefold::testing
