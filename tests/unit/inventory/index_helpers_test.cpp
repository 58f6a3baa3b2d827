// index_helpers_test.cpp: the index's small pieces that the views rely on: the search buffer's find and the
// member-by-member merge of the listed form.
#include <string>
#include <string_view>
#include <vector>

#include "server/inventory/inventory_index.h"
#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

// The search buffer's own find must give what string_view::find gives, wherever the needle's rarest byte lies.
TEST(FindText, AgreesWithStringFind)
{
    using namespace std::string_view_literals;
    std::string_view const text = "шуруп\0винт №123\0abcabcab шурупы\0ппп\0"sv;
    for (std::string_view const needle : { "шуруп"sv, "п"sv, "пп"sv, "№123"sv, "123"sv, "abcab"sv, "cab"sv, "b ш"sv,
             "ы"sv, "x"sv, "упы\0"sv, "\0a"sv }) {
        for (std::size_t const from : { 0u, 1u, 10u, 24u, 40u, 60u, 80u }) {
            EXPECT_EQ(findText(text, needle, from), text.find(needle, from)) << needle << " from " << from;
        }
    }
}

// The listed form is merged member by member; it must give the very Value (and so the very text) that setting
// each member on a copy gives, wherever the record's own keys fall among the added ones.
TEST(WithMembers, EqualsSettingEachMemberOnACopy)
{
    struct Case {
        std::string_view name;
        std::string_view record;
    };
    Case const cases[] = {
        { "empty record", "{}" },
        { "not an object", "null" },
        { "keys before every added key", R"({"a": 1, "createdAtMillis": 2, "deleted": false})" },
        { "keys between added keys", R"({"directX": 1, "e": "x", "localOnlx": 2, "note": "n", "photoCountZ": 3})" },
        { "keys after every added key", R"({"tagsX": [1], "updatedAtMillis": 5, "zzz": {"b": 1, "a": 2}})" },
        { "added keys already present", R"({"tags": [{"id": "t"}], "photoCount": 99, "descendantCount": "x"})" },
        { "own primary photo", R"({"name": "Dose", "primaryPhotoId": "p1", "purged": false})" },
        { "prefixes and case", R"({"Tags": 1, "tag": 2, "photo": 3, "localonly": 4, "": 5})" },
        { "unicode and escapes",
            R"({"имя": "Коробка <1> & \"2\"", "é": "\u00e9", "z\u0000": 1, "😀": "\ud83d\ude00"})" },
        { "numbers kept as written", R"({"purchasePriceMinor": 1.50, "quantity": 1e3, "name": "Vis"})" },
    };
    auto const added = [] {
        return std::vector<json::Member> {
            { "descendantCount", json::Value::integer(3) },
            { "directChildCount", json::Value::integer(1) },
            { "directlyExcluded", true },
            { "hasExcludedDescendant", false },
            { "inheritedExclusion", false },
            { "localOnly", true },
            { "photoCount", json::Value::integer(0) },
            { "primaryPhotoId", json::Value() },
            { "tags", parseJson(R"([{"id": "b", "name": "<Б>"}])") },
        };
    };
    for (Case const& c : cases) {
        // As the listing adds its members, and as the search does when an item has no photo file: without its
        // own "primaryPhotoId" and the record's left out.
        for (std::string_view const omit : { std::string_view(), std::string_view("primaryPhotoId") }) {
            SCOPED_TRACE(std::string(c.name) + (omit.empty() ? "" : ", leaving out primaryPhotoId"));
            std::vector<json::Member> extra = added();
            if (!omit.empty())
                std::erase_if(extra, [&](json::Member const& member) { return member.key == omit; });
            json::Value const record = parseJson(c.record);
            json::Value expected = record;
            if (!omit.empty())
                expected.erase(omit);
            for (json::Member const& member : extra)
                expected.set(member.key, member.value);
            std::string written = "[";
            appendWithMembers(written, record, extra, omit);
            EXPECT_EQ(written, "[" + json::toCompact(expected)) << "written straight";
            json::Value const merged = withMembers(record, extra, omit); // moves the values out of `extra`
            EXPECT_EQ(merged, expected);
            EXPECT_EQ(json::toCompact(merged), json::toCompact(expected));
            EXPECT_EQ(json::toCompact(record), json::toCompact(parseJson(c.record))) << "the record changed";
        }
    }
}

} // namespace
} // namespace trovefold::inventory::testing
