// reminders_test.cpp: saving, listing, snoozing / completing / reactivating and deleting reminders.
#include "server/core/ids.h"
#include "server/inventory/inventory.h"

#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

using ::testing::AllOf;
using ::testing::Ge;
using ::testing::Le;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

constexpr std::int64_t Hour = 3600000;

class RemindersTest : public InventoryFixture {
protected:
    Result<json::Value> save(std::string_view itemId, std::string_view input)
    {
        return inventory().saveReminder(itemId, parseJson(input));
    }
};

TEST_F(RemindersTest, SavingTwiceReplacesTheLiveReminder)
{
    std::string const box = create("Коробка");
    auto first = save(box, R"({"text": " Проверить ", "triggerAtMillis": 1000, "repeatMode": "weekly"})");
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(stringVal(first->get("text")), "Проверить");
    EXPECT_EQ(stringVal(first->get("repeatMode")), "WEEKLY");
    EXPECT_TRUE(boolVal(item(box).get("reminder")));
    ASSERT_THAT(inventory().updateReminderStatus(stringVal(first->get("id")), "complete"), IsOk());

    auto second = save(box, R"({"text": "Ещё", "triggerAtMillis": "2000", "repeatMode": "yearly"})");
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ(stringVal(second->get("id")), stringVal(first->get("id")));
    EXPECT_EQ(int64Val(second->get("createdAtMillis")), int64Val(first->get("createdAtMillis")));
    EXPECT_EQ(stringVal(second->get("status")), "ACTIVE");
    EXPECT_EQ(stringVal(second->get("repeatMode")), "NONE");
    EXPECT_EQ(state()->reminders.size(), 1U);
    EXPECT_GT(int64Val(item(box).get("revisionCounter")), int64Val(second->get("revisionCounter")));
}

TEST_F(RemindersTest, SaveRefusesBadInput)
{
    std::string const box = create("Коробка");
    std::string const trashed = create("Корзина");
    ASSERT_THAT(inventory().deleteItem(trashed), IsOk());
    struct Case {
        std::string item;
        std::string input;
        std::string message;
    };
    std::vector<Case> const cases = {
        { "missing", R"({"text": "a", "triggerAtMillis": 1})", "Объект не найден" },
        { trashed, R"({"text": "a", "triggerAtMillis": 1})", "Объект не найден" },
        { box, R"({"text": "  ", "triggerAtMillis": 1})", "Текст уведомления не может быть пустым" },
        { box, R"({"text": "a", "triggerAtMillis": 1.5})", "Укажите дату и время напоминания" },
        { box, R"({"text": "a", "triggerAtMillis": -4})", "Укажите дату и время напоминания" },
        { box, R"({"text": "a"})", "Укажите дату и время напоминания" },
    };
    for (Case const& c : cases)
        EXPECT_THAT(save(c.item, c.input), FailsWithText(c.message)) << c.input;
    EXPECT_TRUE(state()->reminders.empty());
}

TEST_F(RemindersTest, StatusChanges)
{
    std::string const box = create("Коробка");
    std::int64_t const tomorrow = nowMillis() + 24 * Hour;
    std::string const id
        = stringVal(save(box, R"({"text": "a", "triggerAtMillis": )" + std::to_string(tomorrow) + "}")->get("id"));
    auto reactivated = inventory().updateReminderStatus(id, "reactivate");
    ASSERT_THAT(reactivated, IsOk());
    EXPECT_EQ(int64Val(reactivated->get("triggerAtMillis")), tomorrow);

    std::int64_t const before = nowMillis();
    auto snoozed = inventory().updateReminderStatus(id, "snooze");
    ASSERT_THAT(snoozed, IsOk());
    EXPECT_THAT(int64Val(snoozed->get("triggerAtMillis")), AllOf(Ge(before + Hour), Le(nowMillis() + Hour)));

    ASSERT_THAT(save(box, R"({"text": "a", "triggerAtMillis": 5})"), IsOk()); // long overdue
    std::int64_t const start = nowMillis();
    auto overdue = inventory().updateReminderStatus(id, "reactivate");
    EXPECT_THAT(int64Val(overdue->get("triggerAtMillis")), AllOf(Ge(start + Hour), Le(nowMillis() + Hour)));

    auto completed = inventory().updateReminderStatus(id, "complete");
    EXPECT_EQ(stringVal(completed->get("status")), "COMPLETED");
    EXPECT_TRUE(boolVal(item(box).get("reminder")));
    EXPECT_THAT(inventory().updateReminderStatus(id, "explode"), FailsWithText("Неизвестное действие с напоминанием"));
    EXPECT_THAT(inventory().updateReminderStatus("missing", "complete"), FailsWithText("Напоминание не найдено"));
}

TEST_F(RemindersTest, ListOrderAndItemSummary)
{
    std::string const a = create("A");
    std::string const b = create("B", a);
    std::string const c = create("C");
    std::string const done = stringVal(save(a, R"({"text": "done", "triggerAtMillis": 1})")->get("id"));
    ASSERT_THAT(inventory().updateReminderStatus(done, "complete"), IsOk());
    ASSERT_THAT(save(b, R"({"text": "later", "triggerAtMillis": 900})"), IsOk());
    ASSERT_THAT(save(c, R"({"text": "overdue", "triggerAtMillis": 100})"), IsOk());
    // A reminder left live on an item that went to the Trash elsewhere (as synchronisation can bring).
    seed([&](data::State& s) { s.items.find(c)->second.set("deleted", true); });

    json::Array const listed = inventory().reminders();
    std::vector<std::string> texts;
    for (json::Value const& entry : listed)
        texts.push_back(stringVal(entry.get("reminder").get("text")));
    EXPECT_THAT(texts, ::testing::ElementsAre("overdue", "later", "done"));
    EXPECT_FALSE(listed[0].has("item"));
    EXPECT_EQ(stringVal(listed[1].get("item").get("parentId")), a);
    EXPECT_EQ(stringVal(listed[2].get("item").get("parentId")), "");
}

TEST_F(RemindersTest, Deleting)
{
    std::string const box = create("Коробка");
    std::string const plain = create("Без напоминания");
    EXPECT_THAT(inventory().deleteReminder(plain), FailsWithText("Напоминание не найдено"));
    EXPECT_FALSE(boolVal(item(plain).get("reminder")));

    ASSERT_THAT(save(box, R"({"text": "a", "triggerAtMillis": 1})"), IsOk());
    ASSERT_THAT(inventory().deleteReminder(box), IsOk());
    EXPECT_FALSE(boolVal(item(box).get("reminder")));
    EXPECT_TRUE(boolVal(state()->reminders.front().get("deleted")));

    std::string const id = stringVal(save(box, R"({"text": "b", "triggerAtMillis": 1})")->get("id"));
    ASSERT_THAT(inventory().deleteReminderById(id), IsOk());
    EXPECT_FALSE(boolVal(item(box).get("reminder")));
    EXPECT_THAT(inventory().deleteReminderById(id), FailsWithText("Напоминание не найдено"));
}

} // namespace
} // namespace trovefold::inventory::testing
