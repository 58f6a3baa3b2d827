// inventory_test.cpp: the item lifecycle against a real store: create, update, move, Trash and restore.
#include "server/inventory/inventory.h"

#include "server/inventory/new_records.h"
#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

using ::testing::UnorderedElementsAre;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

class InventoryTest : public InventoryFixture { };

TEST_F(InventoryTest, CreateTrimsAndStampsTheNewItem)
{
    auto created = inventory().create(parseJson(R"({"name": "  Ящик Для Инструментов ", "note": " Гараж ",
        "purchasePriceMinor": " 1250 ", "quantity": 2, "favorite": "yes", "unknownKey": 1})"));
    ASSERT_THAT(created, IsOk());
    json::Value const stored = item(stringVal(created->get("id")));
    EXPECT_EQ(stringVal(stored.get("name")), "Ящик Для Инструментов");
    EXPECT_EQ(stringVal(stored.get("note")), "Гараж");
    EXPECT_EQ(stringVal(stored.get("searchText")), "ящик для инструментов гараж");
    EXPECT_EQ(int64Val(stored.get("purchasePriceMinor")), 1250);
    EXPECT_EQ(int64Val(stored.get("quantity")), 2);
    EXPECT_TRUE(boolVal(stored.get("favorite")));
    EXPECT_TRUE(stored.get("parentId").isNull());
    EXPECT_FALSE(stored.has("unknownKey"));
    EXPECT_EQ(stringVal(stored.get("revisionDeviceId")), Device);
    EXPECT_GT(int64Val(stored.get("revisionCounter")), 0);
    EXPECT_EQ(int64Val(stored.get("createdAtMillis")), int64Val(stored.get("updatedAtMillis")));
    // The answer is the detail view.
    EXPECT_TRUE(created->get("photos").isArray());
    EXPECT_TRUE(created->get("ancestry").isArray());
}

// The record of a new item is written in normal form directly (an import makes a hundred thousand); the
// normaliser must find nothing to change in it, whatever the input holds.
TEST(NewItemRecordTest, IsAlreadyNormalised)
{
    NewItem const inputs[] = {
        { "a", "Коробка", "", "", std::nullopt, 1, false },
        { "b", "Лампа", "на столе\nу окна", "parent-1", 0, 999999999, true },
        { "c", "X", "note", "", 9223372036854775807, 7, false },
    };
    for (auto const& input : inputs) {
        json::Value const record = newItemRecord(input, 1700000000000, 1700000000005, "desktop-x");
        EXPECT_EQ(data::jsonKey(record), data::jsonKey(data::normalizeItem(record))) << input.id;
        EXPECT_EQ(record.get("searchText").text(), data::normalizedSearch(input.name, input.note));
    }
}

TEST_F(InventoryTest, CreateRefusesBadInputAndStoresNothing)
{
    std::string const trashed = create("Корзина");
    ASSERT_THAT(inventory().deleteItem(trashed), IsOk());
    struct Case {
        std::string input;
        std::string message;
    };
    std::vector<Case> const cases = {
        { R"({"name": "   "})", "Введите название объекта" },
        { R"({"name": "x", "parentId": "missing"})", "Родительский объект не найден" },
        { R"({"name": "x", "parentId": ")" + trashed + R"("})", "Родительский объект не найден" },
        { R"({"name": "x", "quantity": 0})", std::string(data::QuantityMessage) },
        { R"({"name": "x", "purchasePriceMinor": -1})", std::string(data::PriceMessage) },
        { R"({"name": ")" + std::string(101, 'a') + R"("})", std::string(data::NameTooLongMessage) },
    };
    for (Case const& c : cases) {
        EXPECT_THAT(inventory().create(parseJson(c.input)), FailsWithText(c.message)) << c.input;
    }
    EXPECT_EQ(state()->items.size(), 1U);
}

TEST_F(InventoryTest, UpdateKeepsWhatTheInputLeavesOut)
{
    std::string const room = create("Комната");
    std::string const box = create("Коробка", room, R"({"note": "n", "purchasePriceMinor": 100, "quantity": 3})");
    ASSERT_THAT(inventory().update(
                    box, parseJson(R"({"positionX": 0.5, "positionY": 0.25, "positionParentId": ")" + room + R"("})")),
        IsOk());
    EXPECT_DOUBLE_EQ(*numberAsDouble(item(box).get("positionX")), 0.5);

    ASSERT_THAT(inventory().update(box, parseJson(R"({"positionParentId": null})")), IsOk());
    json::Value const stored = item(box);
    EXPECT_EQ(stringVal(stored.get("name")), "Коробка");
    EXPECT_EQ(stringVal(stored.get("note")), "n");
    EXPECT_EQ(int64Val(stored.get("purchasePriceMinor")), 100);
    EXPECT_EQ(int64Val(stored.get("quantity")), 3);
    EXPECT_EQ(stringVal(stored.get("parentId")), room);
    EXPECT_TRUE(stored.get("positionX").isNull());
    EXPECT_TRUE(stored.get("positionParentId").isNull());

    // A note key with null clears the note.
    ASSERT_THAT(inventory().update(box, parseJson(R"({"note": null})")), IsOk());
    EXPECT_EQ(stringVal(item(box).get("note")), "");
}

TEST_F(InventoryTest, PositionMustLieOnTheNewParentWithinBounds)
{
    std::string const room = create("Комната");
    std::string const shelf = create("Полка");
    std::string const box = create("Коробка", room);
    auto const position = [&](std::string const& x, std::string const& y, std::string const& parent) {
        return parseJson(
            R"({"positionX": )" + x + R"(, "positionY": )" + y + R"(, "positionParentId": ")" + parent + R"("})");
    };
    EXPECT_THAT(inventory().update(box, position("1", "0", room)), IsOk());
    for (auto const& [x, y] : std::vector<std::pair<std::string, std::string>> {
             { "1.01", "0" }, { "0", "-0.1" }, { "\"0.5\"", "0.5" }, { "null", "0.5" } }) {
        EXPECT_THAT(inventory().update(box, position(x, y, room)), FailsWithText("Некорректное положение объекта"))
            << x << "," << y;
    }
    EXPECT_THAT(
        inventory().update(box, position("0.5", "0.5", shelf)), FailsWithText("Некорректное положение объекта"));
    EXPECT_DOUBLE_EQ(*numberAsDouble(item(box).get("positionX")), 1.0);

    // Moving clears the old position even without position keys.
    ASSERT_THAT(inventory().update(box, parseJson(R"({"parentId": ")" + shelf + R"("})")), IsOk());
    EXPECT_TRUE(item(box).get("positionX").isNull());
    // A position given with a move must name the new parent.
    json::Value moveBack = position("0.2", "0.3", room);
    moveBack.set("parentId", json::Value(room));
    ASSERT_THAT(inventory().update(box, moveBack), IsOk());
    EXPECT_EQ(stringVal(item(box).get("positionParentId")), room);
}

TEST_F(InventoryTest, UpdateRefusesLoopsAndMissingItems)
{
    std::string const box = create("Коробка");
    std::string const drawer = create("Ящик", box);
    EXPECT_THAT(inventory().update(box, parseJson(R"({"parentId": ")" + box + R"("})")),
        FailsWithText("Объект не может содержать сам себя"));
    EXPECT_THAT(inventory().update(box, parseJson(R"({"parentId": ")" + drawer + R"("})")),
        FailsWithText("Нельзя переместить объект внутрь его потомка"));
    EXPECT_THAT(inventory().update("missing", parseJson("{}")), FailsWithText("Объект не найден"));

    // In the Trash: still editable. Purged: gone.
    ASSERT_THAT(inventory().deleteItem(drawer), IsOk());
    EXPECT_THAT(inventory().update(drawer, parseJson(R"({"name": "Новый"})")), IsOk());
    setField(drawer, "purged", true);
    EXPECT_THAT(inventory().update(drawer, parseJson(R"({"name": "x"})")), FailsWithText("Объект не найден"));
    EXPECT_TRUE(item(box).get("parentId").isNull());
}

TEST_F(InventoryTest, ItemsUnderAParentInTheTrashStayEditable)
{
    std::string const box = create("Коробка");
    std::string const drawer = create("Ящик", box);
    std::string const shelf = create("Полка");
    ASSERT_THAT(inventory().deleteItem(box), IsOk());
    // A drawer inside the trashed box, then the same drawer restored alone: its parent is still in the Trash.
    EXPECT_THAT(inventory().update(drawer, parseJson(R"({"name": "В корзине"})")), IsOk());
    ASSERT_THAT(inventory().restore(drawer), IsOk());
    EXPECT_THAT(
        inventory().update(drawer, parseJson(R"({"name": "Восстановлен", "parentId": ")" + box + R"("})")), IsOk());
    EXPECT_EQ(stringVal(item(drawer).get("name")), "Восстановлен");
    EXPECT_EQ(stringVal(item(drawer).get("parentId")), box);
    // Moving into the Trash is still refused, and so is moving a trashed item under one of its descendants.
    EXPECT_THAT(inventory().update(shelf, parseJson(R"({"parentId": ")" + box + R"("})")),
        FailsWithText("Родительский объект не найден"));
    EXPECT_THAT(inventory().update(box, parseJson(R"({"parentId": ")" + drawer + R"("})")),
        FailsWithText("Нельзя переместить объект внутрь его потомка"));
}

TEST_F(InventoryTest, LocalOnlyReleaseIsBlockedInsideALocalOnlyBranch)
{
    std::string const box = create("Коробка");
    std::string const thing = create("Вещь", box);
    ASSERT_THAT(inventory().update(thing, parseJson(R"({"localOnly": true})")), IsOk());
    ASSERT_THAT(inventory().update(box, parseJson(R"({"localOnly": true})")), IsOk());
    EXPECT_THAT(inventory().update(thing, parseJson(R"({"localOnly": false})")),
        FailsWithText("Сначала включите синхронизацию родительского объекта"));
    EXPECT_THAT(inventory().update(thing, parseJson(R"({"localOnly": true})")), IsOk());

    // Releasing keeps the owner recorded when the branch was made local-only.
    seed([&](data::State& s) { s.exclusions[box].set("ownerDeviceId", json::Value("desktop-other")); });
    ASSERT_THAT(inventory().update(box, parseJson(R"({"localOnly": false})")), IsOk());
    json::Value const exclusion = state()->exclusions.at(box);
    EXPECT_FALSE(boolVal(exclusion.get("excluded")));
    EXPECT_EQ(stringVal(exclusion.get("ownerDeviceId")), "desktop-other");
    EXPECT_EQ(stringVal(exclusion.get("revisionDeviceId")), Device);
    EXPECT_GT(int64Val(exclusion.get("revisionCounter")), int64Val(item(box).get("revisionCounter")));
}

TEST_F(InventoryTest, MoveItemsChecksTheWholeSelectionFirst)
{
    std::string const room = create("Комната");
    std::string const box = create("Коробка", room);
    std::string const drawer = create("Ящик", box);
    std::string const lamp = create("Лампа");
    auto const move
        = [&](std::vector<std::string> ids, std::string const& target) { return inventory().moveItems(ids, target); };
    EXPECT_THAT(move({ " ", "" }, room), FailsWithText("Не выбраны объекты для перемещения"));
    EXPECT_THAT(move({ box }, drawer), FailsWithText("Нельзя переместить объект внутрь его потомка"));
    EXPECT_THAT(move({ lamp, box, drawer }, ""),
        FailsWithText("Нельзя одновременно перемещать вложенные друг в друга объекты"));
    // Each item is checked completely before the next: the first item's fault is the one reported.
    EXPECT_THAT(move({ box, "missing", drawer }, ""),
        FailsWithText("Нельзя одновременно перемещать вложенные друг в друга объекты"));
    EXPECT_THAT(move({ "missing", box, drawer }, ""), FailsWithText("Объект не найден"));
    EXPECT_THAT(
        move({ drawer, room }, lamp), FailsWithText("Нельзя одновременно перемещать вложенные друг в друга объекты"));
    EXPECT_THAT(move({ lamp, room }, room), FailsWithText("Объект не может содержать сам себя"));
    EXPECT_THAT(move({ lamp, "missing" }, room), FailsWithText("Объект не найден"));
    EXPECT_THAT(move({ lamp }, "missing"), FailsWithText("Родительский объект не найден"));
    EXPECT_EQ(stringVal(item(lamp).get("parentId")), "");

    std::int64_t const before = int64Val(item(box).get("revisionCounter"));
    auto moved = move({ lamp, " " + lamp, box }, room);
    ASSERT_THAT(moved, IsOk());
    EXPECT_EQ(*moved, 2);
    EXPECT_EQ(stringVal(item(lamp).get("parentId")), room);
    // Already under the room, still stamped anew.
    EXPECT_GT(int64Val(item(box).get("revisionCounter")), before);
}

TEST_F(InventoryTest, DeleteTakesTheBranchAndItsRemindersRestoreOnlyTheItems)
{
    std::string const box = create("Коробка");
    std::string const drawer = create("Ящик", box);
    std::string const thing = create("Вещь", drawer);
    ASSERT_THAT(inventory().saveReminder(box, parseJson(R"({"text": "a", "triggerAtMillis": 5})")), IsOk());
    ASSERT_THAT(inventory().saveReminder(thing, parseJson(R"({"text": "b", "triggerAtMillis": 5})")), IsOk());
    ASSERT_THAT(inventory().deleteItem(drawer), IsOk());
    setField(drawer, "deletedAtMillis", json::Value::integer(42));

    auto deleted = inventory().deleteItem(box);
    ASSERT_THAT(deleted, IsOk());
    EXPECT_EQ(*deleted, 3);
    EXPECT_EQ(int64Val(item(drawer).get("deletedAtMillis")), 42);
    EXPECT_GT(int64Val(item(box).get("deletedAtMillis")), 42);
    for (json::Value const& reminder : state()->reminders)
        EXPECT_TRUE(boolVal(reminder.get("deleted")));

    auto restored = inventory().restore(box);
    ASSERT_THAT(restored, IsOk());
    EXPECT_EQ(*restored, 3);
    EXPECT_FALSE(boolVal(item(thing).get("deleted")));
    EXPECT_TRUE(item(thing).get("deletedAtMillis").isNull());
    EXPECT_TRUE(inventory().reminders().empty());
    // The items' flags follow their deleted reminders, so a restored item claims none.
    EXPECT_FALSE(boolVal(item(box).get("reminder")));
    EXPECT_FALSE(boolVal(item(thing).get("reminder")));

    // Restoring a live item and deleting a purged one count nothing.
    EXPECT_EQ(*inventory().restore(box), 0);
    setField(thing, "purged", true);
    EXPECT_EQ(*inventory().deleteItem(thing), 0);
    EXPECT_THAT(inventory().deleteItem("missing"), FailsWithText("Объект не найден"));
    EXPECT_THAT(inventory().restore("missing"), FailsWithText("Объект не найден"));
}

TEST_F(InventoryTest, StampsOfOneTransactionIncrease)
{
    std::string const box = create("Коробка");
    std::string const a = create("A", box);
    std::string const b = create("B", box);
    ASSERT_THAT(inventory().deleteItem(box), IsOk());
    std::vector<std::int64_t> stamps;
    for (std::string const& id : { box, a, b })
        stamps.push_back(int64Val(item(id).get("revisionCounter")));
    std::sort(stamps.begin(), stamps.end());
    EXPECT_TRUE(std::adjacent_find(stamps.begin(), stamps.end()) == stamps.end()) << "stamps must be distinct";
}

} // namespace
} // namespace trovefold::inventory::testing
