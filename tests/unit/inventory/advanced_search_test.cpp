// advanced_search_test.cpp: the search dialog's filters, result records and order, and the favourites view.
#include "server/inventory/advanced_search.h"

#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using trovefold::testing::IsOk;

class AdvancedSearchTest : public InventoryFixture {
protected:
    std::vector<std::string> search(std::string_view request)
    {
        return names(inventory().advancedSearch(parseJson(request)));
    }
    std::string tag(std::string_view name)
    {
        json::Value input = json::Value::newObject();
        input.set("name", json::Value(name));
        return stringVal(inventory().createTag(input)->get("id"));
    }
};

TEST(AdvancedSearchFiltersTest, ParsingFallsBackToDefaults)
{
    AdvancedSearchFilters const f = parseAdvancedSearchFilters(parseJson(R"({"query": "  Красная КОРОБКА ",
        "tagMode": "ALL", "photos": "YES", "contents": "no", "sync": "mixed", "includedTagIds": ["a", "", 5],
        "excludedTagIds": "a", "createdFrom": "17"})"));
    EXPECT_EQ(f.query, "красная коробка");
    EXPECT_FALSE(f.tagModeAll);
    EXPECT_EQ(f.photos, "any");
    EXPECT_EQ(f.contents, "no");
    EXPECT_EQ(f.sync, "mixed");
    EXPECT_THAT(f.includedTagIds, ElementsAre("5", "a"));
    EXPECT_THAT(f.excludedTagIds, IsEmpty());
    EXPECT_EQ(f.createdFrom, 17);
    EXPECT_TRUE(containsAllTokens("abc def", { "def", "ab" }));
    EXPECT_FALSE(containsAllTokens("abc def", { "def", "x" }));
}

TEST_F(AdvancedSearchTest, EmptyRequestGivesEveryLiveItemNewestFirst)
{
    std::string const old = create("Старое");
    std::string const fresh = create("Новое");
    std::string const gone = create("Удалённое");
    setField(old, "updatedAtMillis", json::Value::integer(10));
    setField(fresh, "updatedAtMillis", json::Value::integer(20));
    ASSERT_THAT(inventory().deleteItem(gone), IsOk());
    EXPECT_THAT(search("{}"), ElementsAre("Новое", "Старое"));

    // A photo added later raises the effective time of its item.
    addPhoto(old, "p", 0, false, 30);
    EXPECT_THAT(search("{}"), ElementsAre("Старое", "Новое"));
    // Equal effective times: lower-cased names, then ids.
    setField(old, "name", json::Value("b"));
    setField(fresh, "name", json::Value("A"));
    addPhoto(fresh, "q", 0, false, 30);
    addPhoto(old, "p", 0, false, 30);
    setField(old, "updatedAtMillis", json::Value::integer(10));
    setField(fresh, "updatedAtMillis", json::Value::integer(20));
    EXPECT_THAT(search("{}"), ElementsAre("A", "b"));
}

TEST_F(AdvancedSearchTest, TextSearchOverChosenFields)
{
    std::string const room = create("Спальня");
    std::string const box = create("коробка красная", room, R"({"note": "зимние вещи"})");
    std::string const winter = tag("Зимнее");
    ASSERT_THAT(inventory().setItemTags(box, { winter }), IsOk());
    EXPECT_THAT(search(R"({"query": "КРАСНАЯ КОРОБКА"})"), IsEmpty());
    EXPECT_THAT(search(R"({"query": "КРАСНАЯ КОРОБКА", "inName": true})"), ElementsAre("коробка красная"));
    EXPECT_THAT(search(R"({"query": "вещи", "inName": true})"), IsEmpty());
    EXPECT_THAT(search(R"({"query": "вещи", "inNote": true})"), ElementsAre("коробка красная"));
    EXPECT_THAT(search(R"({"query": "красная", "inNote": true})"), IsEmpty());
    EXPECT_THAT(search(R"({"query": "красная вещи", "inName": true, "inNote": true})"), ElementsAre("коробка красная"));
    EXPECT_THAT(search(R"({"query": "зимнее", "inTags": true})"), ElementsAre("коробка красная"));
    EXPECT_THAT(search(R"({"query": "спальня", "inPath": true})"), ElementsAre("коробка красная"));
}

TEST_F(AdvancedSearchTest, TagFilters)
{
    std::string const a = tag("a");
    std::string const b = tag("b");
    std::string const gone = tag("gone");
    std::string const onlyA = create("только a");
    std::string const both = create("оба");
    ASSERT_THAT(inventory().setItemTags(onlyA, { a, gone }), IsOk());
    ASSERT_THAT(inventory().setItemTags(both, { a, b }), IsOk());
    ASSERT_THAT(inventory().deleteTag(gone), IsOk());
    std::string const ids = R"(")" + a + R"(", ")" + b + R"(")";
    EXPECT_THAT(search(R"({"includedTagIds": [)" + ids + R"(], "tagMode": "all"})"), ElementsAre("оба"));
    EXPECT_THAT(
        search(R"({"includedTagIds": [)" + ids + R"(], "tagMode": "ANY"})"), UnorderedElementsAre("оба", "только a"));
    EXPECT_THAT(search(R"({"excludedTagIds": [")" + b + R"("]})"), ElementsAre("только a"));
    // A link to a deleted tag counts nowhere.
    EXPECT_THAT(search(R"({"includedTagIds": [")" + gone + R"("]})"), IsEmpty());
    json::Array const results = inventory().advancedSearch(parseJson(R"({"query": "только", "inName": true})"));
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results.front().get("tags").array().size(), 1U);
}

TEST_F(AdvancedSearchTest, ScopeLocationTrashAndDates)
{
    std::string const room = create("Комната");
    std::string const box = create("Коробка", room);
    std::string const thing = create("Вещь", box);
    std::string const other = create("Другое");
    ASSERT_THAT(inventory().update(box, parseJson(R"({"localOnly": true})")), IsOk());
    EXPECT_THAT(search(R"({"sync": "localOnly"})"), UnorderedElementsAre("Коробка", "Вещь"));
    EXPECT_THAT(search(R"({"sync": "mixed"})"), ElementsAre("Комната"));
    EXPECT_THAT(search(R"({"sync": "synced"})"), ElementsAre("Другое"));
    EXPECT_THAT(search(R"({"withinCurrentLocation": true, "currentParentId": ")" + room + R"("})"),
        UnorderedElementsAre("Коробка", "Вещь"));

    std::string const trashed = create("Корзина");
    std::string const child = create("Внутри", trashed);
    ASSERT_THAT(inventory().deleteItem(trashed), IsOk());
    EXPECT_THAT(
        search(R"({"includeTrash": true, "contents": "yes"})"), UnorderedElementsAre("Комната", "Коробка", "Корзина"));
    EXPECT_THAT(search(R"({"includeTrash": true, "sync": "synced"})"), ElementsAre("Другое"));
    json::Array const deleted
        = inventory().advancedSearch(parseJson(R"({"includeTrash": true, "query": "корзина", "inName": true})"));
    EXPECT_EQ(int64Val(deleted.front().get("directChildCount")), 0);

    std::int64_t const created = int64Val(item(other).get("createdAtMillis"));
    EXPECT_THAT(
        search(R"({"createdFrom": )" + std::to_string(created) + R"(, "createdTo": )" + std::to_string(created) + "}"),
        ::testing::Contains("Другое"));
    EXPECT_THAT(search(R"({"createdFrom": )" + std::to_string(created + 1) + "}"),
        ::testing::Not(::testing::Contains("Другое")));
    static_cast<void>(thing);
    static_cast<void>(child);
}

TEST_F(AdvancedSearchTest, ResultRecordsAndFavourites)
{
    std::string const room = create("Комната");
    std::string const box = create("Коробка", room, R"({"favorite": true})");
    create("Вещь", box);
    std::string const zeta = create("Zeta", "", R"({"favorite": true})");
    addPhoto(box, "missing-file", 0, false);
    ASSERT_THAT(inventory().saveReminder(box, parseJson(R"({"text": "t", "triggerAtMillis": 4})")), IsOk());
    json::Array const results = inventory().advancedSearch(parseJson(R"({"remindersOnly": true, "photos": "yes"})"));
    ASSERT_EQ(results.size(), 1U);
    json::Value const& hit = results.front();
    EXPECT_EQ(int64Val(hit.get("photoCount")), 1);
    EXPECT_FALSE(hit.has("primaryPhotoId"));
    EXPECT_EQ(int64Val(hit.get("directChildCount")), 1);
    EXPECT_EQ(int64Val(hit.get("descendantCount")), 1);
    EXPECT_THAT(hit.get("breadcrumbNames").array(), ElementsAre(json::Value("Комната")));
    EXPECT_GE(int64Val(hit.get("modifiedAtMillis")), int64Val(hit.get("updatedAtMillis")));

    EXPECT_THAT(names(inventory().favorites({ "name", true, true })), ElementsAre("Zeta", "Коробка"));
    EXPECT_THAT(names(inventory().favorites({ "name", false, true })), ElementsAre("Коробка", "Zeta"));
    static_cast<void>(zeta);
}

// The path a word is looked for in runs from the top down to the parent, however the parent links are damaged:
// a chain deeper than a shelf ever is, a loop, a parent that is gone.
TEST_F(AdvancedSearchTest, WordsInPathsOfDeepLoopedAndOrphanedBranches)
{
    std::string parent;
    for (int level = 0; level < 70; ++level)
        parent = create("ур" + std::to_string(level) + "я", parent);
    std::string const alpha = create("Альфа");
    std::string const beta = create("Бета", alpha);
    std::string const inLoop = create("Гамма", alpha);
    setField(alpha, "parentId", json::Value(beta)); // alpha and beta now hold each other
    std::string const orphan = create("Дельта");
    std::string const orphanChild = create("Эпсилон", orphan);
    setField(orphan, "parentId", json::Value("gone-parent"));

    auto const inPath = [&](std::string_view words) {
        return search(R"({"inPath": true, "query": ")" + std::string(words) + R"("})");
    };
    EXPECT_EQ(inPath("ур0я").size(), 69U);
    EXPECT_THAT(inPath("ур68я"), ElementsAre("ур69я"));
    EXPECT_THAT(inPath("ур0я ур67я"), UnorderedElementsAre("ур68я", "ур69я"));
    EXPECT_THAT(inPath("альфа"), UnorderedElementsAre("Альфа", "Бета", "Гамма"));
    EXPECT_THAT(inPath("дельта"), ElementsAre("Эпсилон"));
    // A word and a path word together; the separator of the shown path is found as the page shows it.
    EXPECT_THAT(search(R"({"inPath": true, "inName": true, "query": "гамма бета"})"), ElementsAre("Гамма"));
    EXPECT_THAT(inPath("\u203A"),
        ::testing::AllOf(::testing::Contains("Гамма"), ::testing::Not(::testing::Contains("Эпсилон"))));
    static_cast<void>(inLoop);
    static_cast<void>(orphanChild);
}

// The search dialog's answer is written straight from the records; it must be the same bytes as the value form.
TEST_F(AdvancedSearchTest, AnswerTextIsTheCompactFormOfTheResults)
{
    std::string const room = create("Комната");
    std::string const box = create("Коробка", room, R"({"favorite": true, "note": "<b>&"})");
    addPhoto(box, "missing-file", 0, false);
    addPhoto(box, "present", 1, true);
    ASSERT_THAT(inventory().setItemTags(box, { tag("Зима") }), IsOk());
    for (std::string_view const request : { "{}", R"({"query": "коробка", "inName": true})", R"({"photos": "no"})" }) {
        json::Value answer = json::Value::newObject();
        answer.set("items", json::Value(inventory().advancedSearch(parseJson(request))));
        EXPECT_EQ(inventory().advancedSearchText(parseJson(request)), json::toCompact(answer)) << request;
    }
}

} // namespace
} // namespace trovefold::inventory::testing
