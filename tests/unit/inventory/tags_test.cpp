// tags_test.cpp: tag names and ids, create / revive / rename / delete, and the tags of an item.
#include "server/inventory/tags.h"

#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

class TagsTest : public InventoryFixture {
protected:
    std::string createTag(std::string_view name, std::int64_t colour = 0)
    {
        json::Value input = json::Value::newObject();
        input.set("name", json::Value(name));
        input.set("colorArgb", json::Value::integer(colour));
        auto tag = inventory().createTag(input);
        EXPECT_THAT(tag, IsOk());
        return tag ? stringVal(tag->get("id")) : std::string();
    }
    std::vector<json::Value> linksOf(std::string_view itemId)
    {
        std::vector<json::Value> out;
        for (json::Value const& link : state()->itemTags) {
            if (link.get("itemId").text() == itemId)
                out.push_back(link);
        }
        return out;
    }
};

TEST(TagNameTest, IdIsAVersion3ShapedDigestOfTheName)
{
    std::string const id = namedTagId("зима");
    ASSERT_EQ(id.size(), 36U);
    EXPECT_EQ(id[14], '3');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id, namedTagId("зима"));
    EXPECT_NE(id, namedTagId("лето"));
    // Known answer computed independently with Python hashlib: MD5("trovefold-tag:"), version and variant bits set.
    EXPECT_EQ(namedTagId(""), "fbfcc643-76ad-3b81-9676-cdf514b8d923");
}

TEST(TagNameTest, Validation)
{
    EXPECT_THAT(validateTagName("  "), FailsWithText("Название тега не может быть пустым"));
    EXPECT_THAT(
        validateTagName(std::string(41, 'a')), FailsWithText("Название тега не может быть длиннее 40 символов"));
    EXPECT_THAT(validateTagName(" " + std::string(40, 'a') + " "), IsOk());
    EXPECT_THAT(validateTagName("a|b"), FailsWithText("Название тега не может содержать символ |"));
    EXPECT_EQ(normalizeTagName("  Зимние Вещи "), "зимние вещи");
}

TEST_F(TagsTest, CreatingAnExistingNameReturnsTheFirstTag)
{
    std::string const id = createTag("Зима", 5);
    auto again = inventory().createTag(parseJson(R"({"name": "  ЗИМА ", "colorArgb": 7})"));
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(stringVal(again->get("id")), id);
    EXPECT_EQ(int64Val(again->get("colorArgb")), 5);
    EXPECT_EQ(state()->tags.size(), 1U);
    EXPECT_EQ(id, namedTagId("зима"));
    // A missing colour becomes the default.
    auto other = inventory().createTag(parseJson(R"({"name": "Лето"})"));
    EXPECT_EQ(int64Val(other->get("colorArgb")), DefaultTagColor);
}

TEST_F(TagsTest, CreatingADeletedNameRevivesItButRenamingOntoItFails)
{
    std::string const winter = createTag("Зима", 5);
    std::string const summer = createTag("Лето");
    ASSERT_THAT(inventory().deleteTag(winter), IsOk());
    EXPECT_THAT(inventory().updateTag(summer, parseJson(R"({"name": "зима"})")),
        FailsWithText("Тег с таким названием уже существует"));
    auto revived = inventory().createTag(parseJson(R"({"name": "ЗИМА", "colorArgb": 9})"));
    ASSERT_THAT(revived, IsOk());
    EXPECT_EQ(stringVal(revived->get("id")), winter);
    EXPECT_EQ(stringVal(revived->get("name")), "ЗИМА");
    EXPECT_EQ(int64Val(revived->get("colorArgb")), 9);
    EXPECT_FALSE(boolVal(revived->get("deleted")));
    EXPECT_EQ(state()->tags.size(), 2U);
}

TEST_F(TagsTest, RenameKeepsIdAndARecreatedFormerNameGetsAnotherId)
{
    std::string const id = createTag("Зима");
    auto renamed = inventory().updateTag(id, parseJson(R"({"name": "Холод", "colorArgb": 0})"));
    ASSERT_THAT(renamed, IsOk());
    EXPECT_EQ(stringVal(renamed->get("id")), id);
    EXPECT_THAT(inventory().updateTag(id, parseJson(R"({"name": "ХОЛОД"})")), IsOk());

    // The former name derives the id the renamed tag still has; two records must not share it.
    std::string const again = createTag("Зима");
    EXPECT_NE(again, id);
    EXPECT_EQ(again, createTag("зима"));
    ASSERT_THAT(inventory().deleteTag(again), IsOk());
    EXPECT_THAT(names(inventory().tags()), ElementsAre("ХОЛОД"));

    EXPECT_THAT(inventory().updateTag("missing", parseJson(R"({"name": "x"})")), FailsWithText("Тег не найден"));
    EXPECT_THAT(inventory().deleteTag("missing"), FailsWithText("Тег не найден"));
}

TEST_F(TagsTest, SetItemTagsWritesOnlyWhatChanges)
{
    std::string const box = create("Коробка");
    std::string const b = createTag("b");
    std::string const a = createTag("A");
    auto tags = inventory().setItemTags(box, { b, " " + a, a, "" });
    ASSERT_THAT(tags, IsOk());
    EXPECT_THAT(names(*tags), ElementsAre("A", "b"));
    auto const before = linksOf(box);
    ASSERT_EQ(before.size(), 2U);
    ASSERT_THAT(inventory().setItemTags(box, { a, b }), IsOk());
    EXPECT_EQ(linksOf(box), before);

    auto cleared = inventory().setItemTags(box, {});
    ASSERT_THAT(cleared, IsOk());
    EXPECT_THAT(*cleared, IsEmpty());
    for (json::Value const& link : linksOf(box))
        EXPECT_TRUE(boolVal(link.get("deleted")));
    EXPECT_EQ(linksOf(box).size(), 2U);

    EXPECT_THAT(inventory().setItemTags(box, { "unknown" }), FailsWithText("Выбран неизвестный тег"));
    EXPECT_THAT(inventory().setItemTags("missing", { a }), FailsWithText("Объект не найден"));
}

TEST_F(TagsTest, ThirtyTagsAtMostCountedAfterDuplicatesAreDropped)
{
    std::vector<std::string> ids;
    for (int i = 0; i < 31; ++i)
        ids.push_back("tag-" + std::to_string(i));
    // Refused before the item is even looked up.
    EXPECT_THAT(inventory().setItemTags("missing", ids), FailsWithText("Нельзя назначить больше 30 тегов"));
    ids.resize(29);
    ids.push_back("tag-0");
    ids.push_back("tag-1");
    EXPECT_THAT(inventory().setItemTags("missing", ids), FailsWithText("Объект не найден"));
}

TEST_F(TagsTest, CountsAndItemsOfATag)
{
    std::string const tag = createTag("Зима");
    std::string const coat = create("пальто");
    std::string const boots = create("Ботинки");
    std::string const old = create("Старое");
    for (std::string const& id : { coat, boots, old })
        ASSERT_THAT(inventory().setItemTags(id, { tag }), IsOk());
    ASSERT_THAT(inventory().deleteItem(old), IsOk());
    json::Array const listed = inventory().tags();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(int64Val(listed.front().get("objectCount")), 3);
    auto items = inventory().tagItems(tag);
    ASSERT_THAT(items, IsOk());
    EXPECT_THAT(names(*items), ElementsAre("Ботинки", "пальто"));
    EXPECT_THAT(inventory().tagItems("missing"), FailsWithText("Тег не найден"));

    ASSERT_THAT(inventory().deleteTag(tag), IsOk());
    std::int64_t previous = 0;
    for (json::Value const& link : state()->itemTags) {
        EXPECT_TRUE(boolVal(link.get("deleted")));
        EXPECT_GT(int64Val(link.get("revisionCounter")), previous);
        previous = int64Val(link.get("revisionCounter"));
    }
    EXPECT_THAT(inventory().detail(coat)->get("tags").array(), IsEmpty());
}

} // namespace
} // namespace trovefold::inventory::testing
