// inventory_views_test.cpp: listing, search, Trash, sort orders, tree, detail and content photos.
#include "server/inventory/inventory.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

class InventoryViewsTest : public InventoryFixture {
protected:
    json::Array list(std::string_view parent, ListOptions const& options = {})
    {
        return inventory().listSorted(parent, "", false, options);
    }
};

TEST_F(InventoryViewsTest, UpdatedOrderLooksInsideContainers)
{
    std::string const first = create("Первая коробка");
    std::string const second = create("Вторая коробка");
    std::string const drawer = create("Ящик", first);
    setField(first, "updatedAtMillis", json::Value::integer(1000)); // changed last week
    setField(second, "updatedAtMillis", json::Value::integer(5000));
    setField(drawer, "updatedAtMillis", json::Value::integer(9000)); // changed a minute ago
    for (bool ascending : { true, false }) {
        ListOptions const options { "updated", ascending, true };
        EXPECT_THAT(names(list("", options)), ElementsAre("Первая коробка", "Вторая коробка")) << ascending;
    }
}

TEST_F(InventoryViewsTest, FavouritesFirstAndFixedTieBreaks)
{
    std::string const zebra = create("Zebra", "", R"({"favorite": true})");
    std::string const apple = create("apple");
    std::string const banana = create("Banana");
    EXPECT_THAT(names(list("", { "name", true, true })), ElementsAre("Zebra", "apple", "Banana"));
    EXPECT_THAT(names(list("", { "name", false, true })), ElementsAre("Zebra", "Banana", "apple"));
    EXPECT_THAT(names(list("", { "name", true, false })), ElementsAre("apple", "Banana", "Zebra"));

    // Equal creation times: name, then id, ascending even in a descending list.
    for (std::string const& id : { zebra, apple, banana })
        setField(id, "createdAtMillis", json::Value::integer(7));
    EXPECT_THAT(names(list("", { "created", false, false })), ElementsAre("apple", "Banana", "Zebra"));
    // An unknown mode sorts by name.
    EXPECT_THAT(names(list("", { "bogus", true, false })), ElementsAre("apple", "Banana", "Zebra"));
}

TEST_F(InventoryViewsTest, NamesSortByCodePointOfLowerCasedText)
{
    create("Ёлка");
    create("Яблоко");
    create("Ель");
    EXPECT_THAT(names(list("", { "name", true, true })), ElementsAre("Ель", "Яблоко", "Ёлка"));
}

// The sort settles most comparisons on the first bytes of the names; names that begin alike, one the beginning of
// another, still sort by their whole text.
TEST_F(InventoryViewsTest, NamesThatBeginAlikeSortByTheirWholeText)
{
    for (std::string_view const name : { "Коробка с инструментами 2", "Коробка", "коробка с инструментами 10",
             "Коробка с инструментами", "Коробка с инструментами 1", "Коробка с инструментами 10а" })
        create(name);
    EXPECT_THAT(names(list("", { "name", true, false })),
        ElementsAre("Коробка", "Коробка с инструментами", "Коробка с инструментами 1", "коробка с инструментами 10",
            "Коробка с инструментами 10а", "Коробка с инструментами 2"));
    EXPECT_THAT(names(list("", { "name", false, false })),
        ElementsAre("Коробка с инструментами 2", "Коробка с инструментами 10а", "коробка с инструментами 10",
            "Коробка с инструментами 1", "Коробка с инструментами", "Коробка"));
}

TEST_F(InventoryViewsTest, SearchFindsAnyLevelAndIgnoresTheUserOrder)
{
    std::string const room = create("Комната");
    std::string const box = create("Коробка", room, R"({"favorite": true})");
    create("КОРОБОК спичек", box);
    create("Лампа", "", R"({"note": "в коробке"})");
    json::Array found = inventory().listSorted("", "  коро ", false, { "name", false, false });
    EXPECT_THAT(names(found), ElementsAre("Коробка", "КОРОБОК спичек", "Лампа"));

    ASSERT_THAT(inventory().deleteItem(box), IsOk());
    EXPECT_THAT(names(inventory().listSorted("", "коро", true, {})), ElementsAre("Коробка", "КОРОБОК спичек"));
    EXPECT_THAT(names(inventory().listSorted("", "коро", false, {})), ElementsAre("Лампа"));
    EXPECT_THAT(list("no-such-parent"), IsEmpty());
}

TEST_F(InventoryViewsTest, TrashIsFlatNewestDeletionFirstWithDeletedChildCounts)
{
    std::string const old = create("Старое");
    std::string const box = create("Коробка");
    std::string const inner = create("Внутри", box);
    create("Живое", inner);
    ASSERT_THAT(inventory().deleteItem(old), IsOk());
    ASSERT_THAT(inventory().deleteItem(box), IsOk());
    setField(old, "deletedAtMillis", json::Value::integer(10));
    json::Array const trash = inventory().listSorted("", "", true, {});
    ASSERT_EQ(trash.size(), 4U);
    EXPECT_EQ(stringVal(trash.back().get("name")), "Старое");
    for (json::Value const& entry : trash) {
        if (stringVal(entry.get("id")) == box) {
            EXPECT_EQ(int64Val(entry.get("directChildCount")), 1);
            EXPECT_EQ(int64Val(entry.get("descendantCount")), 2);
        }
    }
}

// An item restored alone stays under its trashed parent: the search, the level and the detail say so, at any depth.
TEST_F(InventoryViewsTest, ItemsUnderATrashedBranchAreMarkedWhereverTheyShow)
{
    std::string const room = create("Кладовка");
    std::string const shelf = create("Полка", room);
    std::string const box = create("Коробка", shelf);
    create("Коробка в гараже");
    ASSERT_THAT(inventory().deleteItem(room), IsOk());
    ASSERT_THAT(inventory().restore(box), IsOk());

    json::Array const found = inventory().listSorted("", "коробка", false, {});
    ASSERT_EQ(found.size(), 2U);
    for (json::Value const& entry : found)
        EXPECT_EQ(boolVal(entry.get("trashedAncestor")), stringVal(entry.get("id")) == box)
            << stringVal(entry.get("id"));
    EXPECT_TRUE(boolVal(list(shelf).front().get("trashedAncestor")));
    EXPECT_FALSE(boolVal(list("").front().get("trashedAncestor")));
    EXPECT_FALSE(boolVal(inventory().listSorted("", "", true, {}).front().get("trashedAncestor")));

    auto const detail = inventory().detail(box);
    ASSERT_THAT(detail, IsOk());
    json::Array const& ancestry = detail->get("ancestry").array();
    ASSERT_EQ(ancestry.size(), 2U);
    EXPECT_EQ(stringVal(ancestry[0].get("name")), "Кладовка");
    EXPECT_TRUE(boolVal(ancestry[0].get("deleted")));
    EXPECT_TRUE(boolVal(ancestry[1].get("deleted")));
    ASSERT_THAT(inventory().restore(room), IsOk());
    EXPECT_FALSE(boolVal(inventory().detail(box)->get("ancestry").array()[0].get("deleted")));
    for (json::Value const& entry : inventory().listSorted("", "коробка", false, {}))
        EXPECT_FALSE(boolVal(entry.get("trashedAncestor")));
}

// The views remember what they found of each photo file while the images folder stays as it was; a file that
// another program removes or puts back is seen by the next view, whether the folder changed a moment ago (then
// every file is looked up) or a while ago (then the folder's new times say that what was found is out of date).
TEST_F(InventoryViewsTest, PhotoFilesRemovedOrAddedOutsideAreSeenByTheNextView)
{
    std::string const room = create("Комната");
    std::string const box = create("Коробка", room);
    addPhoto(box, "p-a", 0, true);
    addPhoto(box, "p-b", 1, true);
    auto const settle
        = [] { std::this_thread::sleep_for(std::chrono::nanoseconds(2 * PhotoFiles::RecentChangeNanos)); };
    auto const shown = [&] {
        json::Value const entry = list(room).front();
        auto const detail = inventory().detail(box);
        EXPECT_THAT(detail, IsOk());
        std::string available;
        for (json::Value const& photo : detail->get("photos").array())
            available += boolVal(photo.get("available")) ? "+" : "-";
        return std::to_string(int64Val(entry.get("photoCount"))) + " " + stringVal(entry.get("primaryPhotoId")) + " "
            + available;
    };
    auto const file = store().imagePath("p-a");
    std::string const bytes = trovefold::testing::readTextFile(file);

    settle();
    EXPECT_EQ(shown(), "2 p-a ++");
    EXPECT_EQ(shown(), "2 p-a ++"); // asked again of the same folder
    std::filesystem::remove(file);
    EXPECT_EQ(shown(), "1 p-b -+");
    settle();
    EXPECT_EQ(shown(), "1 p-b -+");
    trovefold::testing::writeTextFile(file, bytes);
    settle();
    EXPECT_EQ(shown(), "2 p-a ++");
    std::filesystem::remove(store().imagePath("p-b"));
    settle();
    EXPECT_EQ(shown(), "1 p-a +-");
}

TEST_F(InventoryViewsTest, ListingDecorations)
{
    std::string const room = create("Комната");
    std::string const box = create("Коробка", room);
    std::string const drawer = create("Ящик", box);
    create("Вещь", drawer);
    std::string const gone = create("Удалено", box);
    ASSERT_THAT(inventory().deleteItem(gone), IsOk());
    addPhoto(box, "p-missing", 0, false);
    addPhoto(box, "p-b", 1, true);
    addPhoto(box, "p-a", 1, true);
    ASSERT_THAT(inventory().update(drawer, parseJson(R"({"localOnly": true})")), IsOk());

    json::Array const level = list(room);
    ASSERT_EQ(level.size(), 1U);
    json::Value const& entry = level.front();
    EXPECT_EQ(int64Val(entry.get("directChildCount")), 1);
    EXPECT_EQ(int64Val(entry.get("descendantCount")), 2);
    EXPECT_EQ(int64Val(entry.get("photoCount")), 2);
    EXPECT_EQ(stringVal(entry.get("primaryPhotoId")), "p-a");
    EXPECT_TRUE(entry.get("tags").isNull());
    EXPECT_FALSE(boolVal(entry.get("localOnly")));
    EXPECT_TRUE(boolVal(entry.get("hasExcludedDescendant")));

    json::Value const inner = list(box).front();
    EXPECT_TRUE(boolVal(inner.get("directlyExcluded")));
    EXPECT_FALSE(boolVal(inner.get("inheritedExclusion")));
    json::Value const thing = list(drawer).front();
    EXPECT_TRUE(boolVal(thing.get("localOnly")));
    EXPECT_TRUE(boolVal(thing.get("inheritedExclusion")));
}

TEST_F(InventoryViewsTest, LoopsInParentLinksStayFinite)
{
    std::string const a = create("Петля A");
    std::string const b = create("Петля B", a);
    setField(a, "parentId", json::Value(b));
    json::Array const found = inventory().listSorted("", "петля", false, {});
    ASSERT_EQ(found.size(), 2U);
    for (json::Value const& entry : found)
        EXPECT_EQ(int64Val(entry.get("descendantCount")), 1);
    EXPECT_EQ(inventory().treeText(), R"({"items":[]})");
    EXPECT_THAT(inventory().detail(a), IsOk());
    EXPECT_EQ(inventory().advancedSearch(parseJson("{}")).size(), 2U);
    ListOptions const updated { "updated", true, true };
    EXPECT_EQ(inventory().listSorted("", "петля", false, updated).size(), 2U);
}

TEST_F(InventoryViewsTest, TreeHoldsLiveItemsFavouritesFirst)
{
    std::string const room = create("комната");
    create("Б", room);
    create("Я", room, R"({"favorite": true})");
    std::string const trashed = create("В корзине", room);
    create("Под корзиной", trashed);
    ASSERT_THAT(inventory().deleteItem(trashed), IsOk());
    std::string const text = inventory().treeText();
    EXPECT_EQ(text.find("корзин"), std::string::npos);
    json::Array const tree = parseJson(text).get("items").array();
    ASSERT_EQ(tree.size(), 1U);
    json::Array const children = tree.front().get("children").array();
    EXPECT_THAT(names(children), ElementsAre("Я", "Б"));
    EXPECT_TRUE(children.front().get("children").isArray());
}

// An item whose id is empty has the top level as its children: the walk must still end and name every item once.
TEST_F(InventoryViewsTest, TreeWithAnItemOfEmptyIdNamesEveryItemOnce)
{
    std::string const first = create("первый");
    json::Value const model = item(first);
    seed([&](data::State& s) {
        json::Value record = model;
        record.set("id", json::Value(""));
        record.set("name", json::Value("пустой"));
        s.items.insert_or_assign("", std::move(record));
    });
    create("последний");
    std::string const text = inventory().treeText();
    for (std::string_view const name : { "первый", "пустой", "последний" }) {
        std::size_t const at = text.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        EXPECT_EQ(text.find(name, at + 1), std::string::npos) << name;
    }
}

TEST_F(InventoryViewsTest, TreeOfAnyDepthIsWrittenWithoutRecursion)
{
    // 100,000 nested items, as a sync or an import may bring them: a recursive walk overflows the stack here.
    constexpr int Depth = 100'000;
    json::Value const model = item(create("модель"));
    seed([&](data::State& s) {
        std::string parent;
        for (int i = 0; i < Depth; ++i) {
            json::Value record = model;
            std::string const id = "deep-" + std::to_string(i);
            record.set("id", json::Value(id));
            record.set("name", json::Value("n" + std::to_string(i)));
            record.set("parentId", parent.empty() ? json::Value() : json::Value(parent));
            s.items.insert_or_assign(id, std::move(record));
            parent = id;
        }
    });
    std::string const text = inventory().treeText();
    std::size_t opened = 0;
    for (std::size_t at = 0; (at = text.find(R"({"children":[)", at)) != std::string::npos; ++at)
        ++opened;
    EXPECT_EQ(opened, static_cast<std::size_t>(Depth) + 1); // the chain and the model item
    EXPECT_NE(text.find(R"({"children":[],"id":"deep-99999","name":"n99999"})"), std::string::npos);
    EXPECT_NE(text.find(R"(],"id":"deep-0","name":"n0"})"), std::string::npos);
}

TEST_F(InventoryViewsTest, DetailDecorations)
{
    std::string const room = create("Комната");
    std::string const shelf = create("Полка", room, R"({"favorite": true})");
    std::string const box = create("Коробка", shelf);
    addPhoto(shelf, "shelf-photo", 0, true);
    addPhoto(box, "box-missing", 0, false);
    ASSERT_THAT(inventory().update(room, parseJson(R"({"localOnly": true})")), IsOk());
    ASSERT_THAT(inventory().saveReminder(box, parseJson(R"({"text": "t", "triggerAtMillis": 9})")), IsOk());

    auto detail = inventory().detail(box);
    ASSERT_THAT(detail, IsOk());
    json::Array const ancestry = detail->get("ancestry").array();
    ASSERT_EQ(ancestry.size(), 2U);
    EXPECT_EQ(stringVal(ancestry[0].get("name")), "Комната");
    EXPECT_FALSE(ancestry[0].has("primaryPhotoId"));
    EXPECT_EQ(stringVal(ancestry[1].get("primaryPhotoId")), "shelf-photo");
    EXPECT_TRUE(boolVal(ancestry[1].get("favorite")));
    EXPECT_EQ(stringVal(detail->get("positionParent").get("photoId")), "shelf-photo");
    json::Array const photos = detail->get("photos").array();
    ASSERT_EQ(photos.size(), 1U);
    EXPECT_FALSE(boolVal(photos.front().get("available")));
    EXPECT_THAT(detail->get("tags").array(), IsEmpty());
    EXPECT_EQ(stringVal(detail->get("activeReminder").get("text")), "t");
    EXPECT_TRUE(boolVal(detail->get("inheritedExclusion")));
    EXPECT_TRUE(boolVal(detail->get("localOnly")));
    EXPECT_EQ(stringVal(detail->get("blockingExclusionAncestor").get("id")), room);

    ASSERT_THAT(inventory().deleteItem(box), IsOk());
    EXPECT_THAT(inventory().detail(box), IsOk());
    setField(box, "purged", true);
    EXPECT_THAT(inventory().detail(box), FailsWithText("Объект не найден"));
}

TEST_F(InventoryViewsTest, ContentPhotosGoNearestFirst)
{
    std::string const room = create("Комната");
    std::string const shelfA = create("Полка A", room);
    std::string const shelfB = create("Полка B", room);
    std::string const box = create("Коробка", shelfA);
    std::string const blind = create("Без файла", shelfB);
    addPhoto(box, "box-photo", 0, true);
    addPhoto(shelfB, "shelf-b", 0, true);
    addPhoto(shelfA, "shelf-a", 0, true);
    addPhoto(blind, "blind-first", 0, false);
    addPhoto(blind, "blind-second", 1, true);
    auto detail = inventory().detail(room);
    ASSERT_THAT(detail, IsOk());
    json::Array const content = detail->get("contentPhotos").array();
    std::vector<std::string> got;
    for (json::Value const& photo : content)
        got.push_back(stringVal(photo.get("id")) + "@" + stringVal(photo.get("depth")));
    EXPECT_THAT(got, ElementsAre("shelf-a@1", "shelf-b@1", "box-photo@2"));
    EXPECT_EQ(stringVal(content.back().get("itemName")), "Коробка");
}

} // namespace
} // namespace trovefold::inventory::testing
