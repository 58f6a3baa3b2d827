// records_test.cpp: the record normalisers and the item field rules.
#include "server/data/records.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/core/ids.h"
#include "server/core/json.h"
#include "tests/support/matchers.h"

namespace trovefold::data {
namespace {

using json::Value;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

Value parsed(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Value();
}

/// The compact text of one field of `record`, so expectations can tell 1 from "1" and null from "".
std::string field(Value const& record, std::string_view key)
{
    auto const* found = record.find(key);
    return found != nullptr ? json::toCompact(*found) : "<missing>";
}

TEST(RecordsTest, EmptyItemGetsEveryFieldWithItsDefault)
{
    std::int64_t const before = nowMillis();
    Value const item = normalizeItem(Value::newObject());
    std::int64_t const after = nowMillis();

    EXPECT_EQ(field(item, "id"), R"("")");
    EXPECT_EQ(field(item, "name"), R"("Без названия")");
    EXPECT_EQ(field(item, "note"), R"("")");
    EXPECT_EQ(field(item, "customCodes"), "[]");
    EXPECT_EQ(field(item, "purchasePriceMinor"), "null");
    EXPECT_EQ(field(item, "quantity"), "1");
    EXPECT_EQ(field(item, "searchText"), R"("без названия")");
    EXPECT_EQ(field(item, "parentId"), "null");
    for (char const* key : { "favorite", "deleted", "purged", "reminder" })
        EXPECT_EQ(field(item, key), "false") << key;
    for (char const* key : { "deletedAtMillis", "imageHash", "positionParentId", "positionX", "positionY",
             "legacyDataJson", "legacyDateCreated", "legacyDateUpdated", "legacyDateActive", "legacyDateRemind",
             "legacyRowChanged", "legacyImageChanged" })
        EXPECT_EQ(field(item, key), "null") << key;

    std::int64_t const created = std::stoll(field(item, "createdAtMillis"));
    EXPECT_GE(created, before);
    EXPECT_LE(created, after);
    EXPECT_EQ(field(item, "updatedAtMillis"), field(item, "createdAtMillis"));
    EXPECT_EQ(field(item, "revisionCounter"), field(item, "createdAtMillis"));
    EXPECT_EQ(field(item, "revisionDeviceId"), R"("legacy-local")");
    EXPECT_EQ(item.object().size(), 28u);
}

TEST(RecordsTest, ItemFieldsAreCoerced)
{
    struct Case {
        char const* key;
        char const* input; // JSON text of the field; nullptr leaves it out
        char const* expected;
    };
    Case const cases[] = {
        { "name", R"("  Шкаф  ")", R"("Шкаф")" },
        { "name", R"(" ")", R"("Без названия")" },
        { "name", "42", R"("42")" },
        { "id", R"(" a-1 ")", R"("a-1")" },
        { "note", R"("  spaced\n")", R"("  spaced\n")" },
        { "quantity", "0", "1" },
        { "quantity", "-5", "1" },
        { "quantity", "1000000000", "1" },
        { "quantity", "2.5", "1" },
        { "quantity", R"(" 7 ")", "7" },
        { "quantity", "999999999", "999999999" },
        { "quantity", "true", "1" },
        { "favorite", R"("Yes ")", "true" },
        { "favorite", R"("on")", "false" },
        { "favorite", "1", "false" },
        { "deleted", R"("TRUE")", "true" },
        { "purged", "true", "true" },
        { "reminder", "null", "false" },
        { "parentId", R"("  p-1 ")", R"("p-1")" },
        { "parentId", R"("")", "null" },
        { "parentId", R"("<nil>")", "null" },
        { "parentId", nullptr, "null" },
        { "imageHash", R"("ABCDEF ")", R"("abcdef ")" },
        { "imageHash", R"("   ")", "null" },
        { "imageHash", "null", "null" },
        { "deletedAtMillis", "0", "null" },
        { "deletedAtMillis", R"("1700000000000")", "1700000000000" },
        { "deletedAtMillis", "12.5", "null" },
        { "customCodes", R"("code")", "[]" },
        { "customCodes", R"([{"a":1},2])", "[]" },
        { "customCodes", R"([{"type":"qr","value":"X"},{}])", R"([{"type":"qr","value":"X"},{}])" },
        { "customCodes", "null", "[]" },
        { "positionX", R"("0.5")", R"("0.5")" },
        { "positionX", "0.50", "0.5" },
        { "positionX", "1", "1" },
        { "positionX", "null", "null" },
        { "positionY", "1e-7", "1e-7" },
        { "positionParentId", R"(" kept as is ")", R"(" kept as is ")" },
        { "legacyDataJson", R"({"old":1.50})", R"({"old":1.50})" },
        { "purchasePriceMinor", R"(" 1250 ")", "1250" },
        { "purchasePriceMinor", "1250", "1250" },
        { "purchasePriceMinor", "1250.0", "null" },
        { "purchasePriceMinor", R"("12.50")", "null" },
        { "purchasePriceMinor", "-1", "null" },
        { "purchasePriceMinor", R"("")", "null" },
        { "revisionDeviceId", R"("   ")", R"("legacy-local")" },
        { "revisionDeviceId", R"(" desktop-1 ")", R"("desktop-1")" },
    };
    for (Case const& c : cases) {
        Value record = Value::newObject();
        if (c.input != nullptr)
            record.set(c.key, parsed(c.input));
        EXPECT_EQ(field(normalizeItem(record), c.key), c.expected) << c.key << " = " << (c.input ? c.input : "-");
    }
}

TEST(RecordsTest, ItemStampsDefaultFromEachOther)
{
    struct Case {
        char const* input;
        char const* created;
        char const* updated;
        char const* revision;
    };
    Case const cases[] = {
        { R"({"createdAtMillis":1000})", "1000", "1000", "1000" },
        { R"({"createdAtMillis":1000,"updatedAtMillis":"2000"})", "1000", "2000", "2000" },
        { R"({"createdAtMillis":1000,"updatedAtMillis":2000,"revisionCounter":3000})", "1000", "2000", "3000" },
        { R"({"createdAtMillis":1000,"revisionCounter":5})", "1000", "1000", "5" },
        { R"({"createdAtMillis":"1000","updatedAtMillis":0,"revisionCounter":1.5})", "1000", "1000", "1000" },
    };
    for (Case const& c : cases) {
        Value const item = normalizeItem(parsed(c.input));
        EXPECT_EQ(field(item, "createdAtMillis"), c.created) << c.input;
        EXPECT_EQ(field(item, "updatedAtMillis"), c.updated) << c.input;
        EXPECT_EQ(field(item, "revisionCounter"), c.revision) << c.input;
    }
}

TEST(RecordsTest, SearchTextIsKeptOrDerivedFromNormalisedText)
{
    struct Case {
        char const* input;
        char const* expected;
    };
    Case const cases[] = {
        { R"({"name":"Box"})", R"("box")" },
        { R"({"name":"  Шкаф ","note":"Синий ЁЖ "})", R"("шкаф синий ёж")" },
        { R"({"note":"Note"})", R"("без названия note")" },
        { R"({"name":"Box","searchText":" Kept As Is "})", R"(" Kept As Is ")" },
        { R"({"name":"Box","searchText":" \u00a0"})", R"("box")" },
        { R"({"name":"Box","searchText":7})", R"("7")" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(field(normalizeItem(parsed(c.input)), "searchText"), c.expected) << c.input;
}

TEST(RecordsTest, NormaliserKeepsUnknownKeysAndLeavesItsInputAlone)
{
    Value const input = parsed(R"({"name":" x ","extra":{"n":1.50},"quantity":"3"})");
    std::string const before = jsonKey(input);
    Value const item = normalizeItem(input);
    EXPECT_EQ(jsonKey(input), before);
    EXPECT_EQ(field(item, "extra"), R"({"n":1.50})");
    EXPECT_EQ(field(item, "name"), R"("x")");

    // A normalised record is a fixed point: the store normalises again at every load.
    for (auto normalize : { &normalizeItem, &normalizePhoto, &normalizeExclusion, &normalizeRevisionRecord }) {
        Value const once = normalize(input);
        Value const reparsed = parsed(json::toCompact(once));
        EXPECT_EQ(jsonKey(normalize(reparsed)), jsonKey(once));
    }
}

TEST(RecordsTest, NormalisedRecordIsSharedNotCopied)
{
    // Loading 100,000 records normalises each again; one already in normal form must cost no copy.
    Value const once = normalizeItem(parsed(R"({"name":"Box","positionX":0.25,"purchasePriceMinor":"100"})"));
    Value const reloaded = parsed(json::toCompact(once));
    Value const again = normalizeItem(reloaded);
    EXPECT_EQ(again.identity(), reloaded.identity());

    Value const changed = normalizeItem(parsed(R"({"name":" Box "})"));
    EXPECT_EQ(field(changed, "name"), R"("Box")");

    // Something that is not an object at all still gives a complete item.
    Value const fromText = normalizeItem(Value("not a record"));
    EXPECT_EQ(field(fromText, "name"), R"("Без названия")");
    EXPECT_EQ(fromText.object().size(), 28u);
}

TEST(RecordsTest, PhotoFieldsAreCoerced)
{
    Value const photo = normalizePhoto(parsed(
        R"({"id":" p 1 ","itemId":7,"sortOrder":"3","imageHash":"AB ","deleted":"yes","createdAtMillis":1000,
            "revisionDeviceId":"   ","x":true})"));
    EXPECT_EQ(field(photo, "id"), R"(" p 1 ")");
    EXPECT_EQ(field(photo, "itemId"), R"("7")");
    EXPECT_EQ(field(photo, "sortOrder"), "3");
    EXPECT_EQ(field(photo, "imageHash"), R"("ab ")");
    EXPECT_EQ(field(photo, "deleted"), "true");
    EXPECT_EQ(field(photo, "updatedAtMillis"), "1000");
    EXPECT_EQ(field(photo, "revisionCounter"), "1000");
    EXPECT_EQ(field(photo, "revisionDeviceId"), R"("legacy-local")");
    EXPECT_EQ(field(photo, "x"), "true");

    Value const empty = normalizePhoto(Value::newObject());
    EXPECT_EQ(field(empty, "sortOrder"), "0");
    EXPECT_EQ(field(empty, "imageHash"), "null");
    EXPECT_EQ(field(empty, "id"), R"("")");
    EXPECT_EQ(field(empty, "updatedAtMillis"), field(empty, "createdAtMillis"));
}

TEST(RecordsTest, ExclusionHasNoCreationTime)
{
    Value const exclusion = normalizeExclusion(
        parsed(R"({"rootId":" r ","excluded":"1","ownerDeviceId":" d ","revisionDeviceId":"   "})"));
    EXPECT_EQ(field(exclusion, "rootId"), R"(" r ")");
    EXPECT_EQ(field(exclusion, "excluded"), "true");
    EXPECT_EQ(field(exclusion, "ownerDeviceId"), R"(" d ")");
    EXPECT_EQ(field(exclusion, "revisionDeviceId"), R"("legacy-local")");
    EXPECT_EQ(field(exclusion, "createdAtMillis"), "<missing>");
    EXPECT_GT(std::stoll(field(exclusion, "updatedAtMillis")), 0);
    EXPECT_EQ(field(exclusion, "revisionCounter"), field(exclusion, "updatedAtMillis"));

    Value const stamped = normalizeExclusion(parsed(R"({"updatedAtMillis":500})"));
    EXPECT_EQ(field(stamped, "updatedAtMillis"), "500");
    EXPECT_EQ(field(stamped, "revisionCounter"), "500");
}

TEST(RecordsTest, RevisionRecordGetsNoDefaults)
{
    Value const tag = normalizeRevisionRecord(
        parsed(R"({"name":" Red ","colorArgb":"12","revisionDeviceId":"   ","deleted":"yes"})"));
    EXPECT_EQ(field(tag, "updatedAtMillis"), "0");
    EXPECT_EQ(field(tag, "revisionCounter"), "0");
    EXPECT_EQ(field(tag, "revisionDeviceId"), R"("   ")");
    EXPECT_EQ(field(tag, "deleted"), "true");
    EXPECT_EQ(field(tag, "createdAtMillis"), "<missing>");
    EXPECT_EQ(field(tag, "name"), R"(" Red ")");
    EXPECT_EQ(field(tag, "colorArgb"), R"("12")");

    Value const link = normalizeRevisionRecord(parsed(R"({"createdAtMillis":"77x","updatedAtMillis":1.5})"));
    EXPECT_EQ(field(link, "createdAtMillis"), "77");
    EXPECT_EQ(field(link, "updatedAtMillis"), "0");
    EXPECT_EQ(field(normalizeRevisionRecord(parsed(R"({"createdAtMillis":null})")), "createdAtMillis"), "null");
}

TEST(RecordsTest, CustomCodesMustBeAnArrayOfObjects)
{
    EXPECT_THAT(normalizeCustomCodes(parsed(R"("x")")), FailsWithText("customCodes must be an array"));
    EXPECT_THAT(normalizeCustomCodes(parsed(R"({"a":1})")), FailsWithText("customCodes must be an array"));
    EXPECT_THAT(normalizeCustomCodes(parsed(R"([{},[]])")), FailsWithText("customCodes must contain objects"));
    EXPECT_THAT(normalizeCustomCodes(parsed("[null]")), FailsWithText("customCodes must contain objects"));
    auto const empty = normalizeCustomCodes(Value());
    ASSERT_THAT(empty, IsOk());
    EXPECT_EQ(json::toCompact(*empty), "[]");
    auto const codes = normalizeCustomCodes(parsed(R"([{"b":1,"a":2}])"));
    ASSERT_THAT(codes, IsOk());
    EXPECT_EQ(json::toCompact(*codes), R"([{"a":2,"b":1}])");
}

TEST(RecordsTest, NormalizedSearchTrimsAndLowers)
{
    EXPECT_EQ(normalizedSearch("Box", ""), "box");
    EXPECT_EQ(normalizedSearch("", ""), "");
    EXPECT_EQ(normalizedSearch(" Ящик", "Note\xC2\xA0"), "ящик note");
    EXPECT_EQ(normalizedSearch("A", "  B"), "a   b");
}

TEST(RecordsTest, JsonKeyIsTheCanonicalText)
{
    Value record = Value::newObject();
    record.set("b", Value::integer(1));
    record.set("a", "<");
    EXPECT_EQ(jsonKey(record), R"({"a":"\u003c","b":1})");
    EXPECT_EQ(
        jsonKey(parsed(R"({ "z" : [ 1.50 , "\u2028&" ] , "y" : null })")), R"({"y":null,"z":[1.50,"\u2028\u0026"]})");
}

TEST(RecordsTest, ItemTextLimitsCountUtf16Units)
{
    auto repeat = [](std::string_view unit, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += unit;
        return text;
    };
    EXPECT_THAT(validateItemText(repeat("a", 100), repeat("a", 5000)), IsOk());
    EXPECT_THAT(validateItemText(repeat("я", 100), ""), IsOk());
    EXPECT_THAT(validateItemText(repeat("😀", 50), ""), IsOk());
    EXPECT_THAT(validateItemText(repeat("😀", 100), ""), FailsWithText(std::string(NameTooLongMessage)));
    EXPECT_THAT(validateItemText(repeat("a", 101), ""), FailsWithText(std::string(NameTooLongMessage)));
    EXPECT_THAT(validateItemText("", repeat("a", 5001)), FailsWithText(std::string(NoteTooLongMessage)));
    EXPECT_THAT(validateItemText("", repeat("😀", 2501)), FailsWithText(std::string(NoteTooLongMessage)));
    // The name is checked first.
    EXPECT_THAT(validateItemText(repeat("a", 101), repeat("a", 5001)), FailsWithText(std::string(NameTooLongMessage)));
}

TEST(RecordsTest, PurchasePriceRule)
{
    std::string const refused(PriceMessage);
    struct Case {
        char const* label;
        Value value;
        std::optional<std::int64_t> price; // when accepted
        bool accepted;
    };
    Case const cases[] = {
        { "null", Value(), std::nullopt, true },
        { "empty text", Value(""), std::nullopt, true },
        { "blank text", Value(" \xC2\xA0"), std::nullopt, true },
        { "padded text", Value(" 1250 "), 1250, true },
        { "signed text", Value("+7"), 7, true },
        { "zero", Value("0"), 0, true },
        { "negative zero", Value("-0"), 0, true },
        { "largest", Value("9223372036854775807"), 9223372036854775807, true },
        { "fraction text", Value("12.50"), std::nullopt, false },
        { "negative text", Value("-1"), std::nullopt, false },
        { "exponent text", Value("1e3"), std::nullopt, false },
        { "letters", Value("12abc"), std::nullopt, false },
        { "inner blank", Value("1 2"), std::nullopt, false },
        { "beyond range", Value("9223372036854775808"), std::nullopt, false },
        { "literal integer", Value::numberText("1250"), 1250, true },
        { "literal whole fraction", Value::numberText("1250.0"), std::nullopt, false },
        { "literal exponent", Value::numberText("1e3"), std::nullopt, false },
        { "literal negative", Value::numberText("-5"), std::nullopt, false },
        { "literal beyond range", Value::numberText("9223372036854775808"), std::nullopt, false },
        { "program integer", Value::integer(99), 99, true },
        { "program float whole", Value::floating(1250.0), 1250, true },
        { "program float fraction", Value::floating(1250.5), std::nullopt, false },
        { "program float large", Value::floating(9.2e18), 9200000000000000000, true },
        { "program float 2^63", Value::floating(9223372036854775808.0), std::nullopt, false },
        { "program float 1e21", Value::floating(1e21), std::nullopt, false },
        { "program float negative", Value::floating(-1.0), std::nullopt, false },
        { "boolean", Value(true), std::nullopt, false },
        { "array", Value::newArray(), std::nullopt, false },
        { "object", Value::newObject(), std::nullopt, false },
    };
    for (Case const& c : cases) {
        auto const result = parsePurchasePriceMinor(c.value);
        if (!c.accepted) {
            EXPECT_THAT(result, FailsWithText(refused)) << c.label;
            continue;
        }
        ASSERT_THAT(result, IsOk()) << c.label;
        EXPECT_EQ(*result, c.price) << c.label;
    }
}

TEST(RecordsTest, QuantityRule)
{
    std::string const refused(QuantityMessage);
    struct Case {
        Value value;
        std::int64_t quantity; // 0: refused
    };
    Case const cases[] = {
        { Value(), 1 },
        { Value(""), 1 },
        { Value("  "), 1 },
        { Value(" 7 "), 7 },
        { Value::numberText("999999999"), 999999999 },
        { Value("1"), 1 },
        { Value("12 pieces"), 12 },
        { Value::numberText("0"), 0 },
        { Value("-3"), 0 },
        { Value::numberText("1000000000"), 0 },
        { Value::numberText("2.5"), 0 },
        { Value("abc"), 0 },
        { Value(true), 0 },
    };
    for (Case const& c : cases) {
        auto const result = parseItemQuantity(c.value);
        if (c.quantity == 0) {
            EXPECT_THAT(result, FailsWithText(refused)) << json::toCompact(c.value);
            continue;
        }
        ASSERT_THAT(result, IsOk()) << json::toCompact(c.value);
        EXPECT_EQ(*result, c.quantity);
    }
}

class BranchTest : public ::testing::Test {
protected:
    static Value item(std::string_view id, std::string_view parent)
    {
        Value record = Value::newObject();
        record.set("id", id);
        record.set("parentId", parent.empty() ? Value() : Value(parent));
        return record;
    }

    using IdSet = std::set<std::string, std::less<>>;

    // house ─ room ─ shelf ─ box
    //       └ garage        other (top level)
    std::vector<Value> m_items = { item("box", "shelf"), item("room", "house"), item("house", ""),
        item("shelf", "room"), item("garage", "house"), item("other", "") };
};

TEST_F(BranchTest, CollectsRootsAndEverythingBelow)
{
    EXPECT_EQ(collectBranchIds({ "room" }, m_items), (IdSet { "room", "shelf", "box" }));
    EXPECT_EQ(collectBranchIds({ "house" }, m_items), (IdSet { "house", "room", "shelf", "box", "garage" }));
    EXPECT_EQ(collectBranchIds({ "box", "garage" }, m_items), (IdSet { "box", "garage" }));
    EXPECT_EQ(collectBranchIds({}, m_items), IdSet {});
}

TEST_F(BranchTest, UnknownRootStaysAlone)
{
    EXPECT_EQ(collectBranchIds({ "ghost" }, m_items), (IdSet { "ghost" }));
    EXPECT_EQ(collectBranchIds({ "ghost" }, {}), (IdSet { "ghost" }));
}

TEST_F(BranchTest, CyclesEndTheWalk)
{
    std::vector<Value> const cycle = { item("A", "B"), item("B", "A"), item("C", "B"), item("D", "D") };
    EXPECT_EQ(collectBranchIds({ "A" }, cycle), (IdSet { "A", "B", "C" }));
    EXPECT_EQ(collectBranchIds({ "D" }, cycle), (IdSet { "D" }));
}

TEST_F(BranchTest, EmptyParentIsAKeyLikeAnyOther)
{
    // Top-level items have a null parent, which reads as the empty text.
    EXPECT_EQ(collectBranchIds({ "" }, m_items), (IdSet { "", "house", "room", "shelf", "box", "garage", "other" }));
    // Items without an id are never collected.
    std::vector<Value> const nameless = { item("", "house"), item("x", "") };
    EXPECT_EQ(collectBranchIds({ "house" }, nameless), (IdSet { "house" }));
}

// Deleting a branch stamps its members in this order, so it is part of the contract: roots first as given (each
// once), then level by level, children in the order of the links.
TEST(BranchOrderTest, BreadthFirstInLinkOrder)
{
    std::vector<ParentLink> const links
        = { { "b2", "b" }, { "a1", "a" }, { "b1", "b" }, { "a1x", "a1" }, { "b", "" }, { "a", "" } };
    std::string_view const roots[] = { "b", "a", "b" };
    EXPECT_EQ(branchesBelow(roots, links), (std::vector<std::string_view> { "b", "a", "b2", "b1", "a1", "a1x" }));
    EXPECT_TRUE(branchesBelow({}, links).empty());
}

TEST_F(BranchTest, DeepChainsNeedNoRecursion)
{
    std::vector<Value> chain;
    for (int i = 1; i <= 100000; ++i)
        chain.push_back(item(std::to_string(i), std::to_string(i - 1)));
    EXPECT_EQ(collectBranchIds({ "0" }, chain).size(), 100001u);
    EXPECT_EQ(collectBranchIds({ "99999" }, chain), (IdSet { "99999", "100000" }));
}

} // namespace
} // namespace trovefold::data
