// merge_test.cpp: the winner rules and the merge of record versions.
#include "server/sync/merge.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/core/json.h"

namespace trovefold::sync {
namespace {

json::Value record(std::string_view text)
{
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.has_value() ? *parsed : json::Value();
}

struct RuleCase {
    char const* name;
    WinnerRule rule;
    char const* a;
    char const* b;
    int expected; // rule(a, b)
};

// Stamps shared by the cases below, so that each case shows only the field it is about.
#define TF_STAMP R"("revisionCounter":7,"revisionDeviceId":"desktop-a","updatedAtMillis":100)"

std::vector<RuleCase> const& ruleCases()
{
    static std::vector<RuleCase> const cases = {
        // compareRevisionRecord
        { "counter beats everything after it", compareRevisionRecord,
            R"({"revisionCounter":8,"revisionDeviceId":"a","updatedAtMillis":1})",
            R"({"revisionCounter":7,"revisionDeviceId":"z","updatedAtMillis":9,"deleted":true})", 1 },
        { "counter written as text is read as a number", compareRevisionRecord, R"({"revisionCounter":"10"})",
            R"({"revisionCounter":9})", 1 },
        { "counters compare as numbers, not text", compareRevisionRecord, R"({"revisionCounter":9})",
            R"({"revisionCounter":10})", -1 },
        { "missing stamp counts as zero", compareRevisionRecord, R"({})", R"({"revisionCounter":1})", -1 },
        { "larger device id wins", compareRevisionRecord, R"({"revisionCounter":7,"revisionDeviceId":"desktop-b"})",
            R"({"revisionCounter":7,"revisionDeviceId":"desktop-a","updatedAtMillis":999})", 1 },
        { "device ids compare by byte, not by locale", compareRevisionRecord,
            R"({"revisionCounter":7,"revisionDeviceId":"Zeta"})", R"({"revisionCounter":7,"revisionDeviceId":"alpha"})",
            -1 },
        { "non-ASCII bytes sort above ASCII", compareRevisionRecord, R"({"revisionCounter":7,"revisionDeviceId":"é"})",
            R"({"revisionCounter":7,"revisionDeviceId":"z"})", 1 },
        { "later update time wins", compareRevisionRecord,
            R"({"revisionCounter":7,"revisionDeviceId":"d","updatedAtMillis":101})",
            R"({"revisionCounter":7,"revisionDeviceId":"d","updatedAtMillis":100,"deleted":true})", 1 },
        { "deleted tag beats live one with same stamp", compareRevisionRecord,
            "{" TF_STAMP R"(,"id":"t","name":"zzz","deleted":false})",
            "{" TF_STAMP R"(,"id":"t","name":"aaa","deleted":true})", -1 },
        { "deleted given as text counts", compareRevisionRecord, "{" TF_STAMP R"(,"deleted":"yes"})",
            "{" TF_STAMP R"(,"name":"z"})", 1 },
        { "equal stamps fall back to canonical text", compareRevisionRecord, "{" TF_STAMP R"(,"name":"b"})",
            "{" TF_STAMP R"(,"name":"a"})", 1 },
        { "key order in the source does not matter", compareRevisionRecord, R"({"name":"x","revisionCounter":7})",
            R"({"revisionCounter":7,"name":"x"})", 0 },

        // compareItems
        { "purged item beats a larger counter", compareItems, R"({"revisionCounter":1,"purged":true})",
            R"({"revisionCounter":99,"imageHash":"ff"})", 1 },
        { "two purged items fall back to the stamp", compareItems, R"({"revisionCounter":1,"purged":true})",
            R"({"revisionCounter":2,"purged":true})", -1 },
        { "item counter", compareItems, R"({"revisionCounter":3})", R"({"revisionCounter":2})", 1 },
        { "item device", compareItems, R"({"revisionCounter":3,"revisionDeviceId":"a"})",
            R"({"revisionCounter":3,"revisionDeviceId":"b"})", -1 },
        { "item with image hash beats one without", compareItems, "{" TF_STAMP R"(,"imageHash":"aa","name":"a"})",
            "{" TF_STAMP R"(,"imageHash":null,"name":"z"})", 1 },
        { "empty hash counts as none", compareItems, "{" TF_STAMP R"(,"imageHash":""})",
            "{" TF_STAMP R"(,"imageHash":"01"})", -1 },
        { "larger of two hashes wins", compareItems, "{" TF_STAMP R"(,"imageHash":"b0","name":"a"})",
            "{" TF_STAMP R"(,"imageHash":"a0","name":"z"})", 1 },
        { "null and empty hash are equal, canonical text decides", compareItems, "{" TF_STAMP R"(,"imageHash":null})",
            "{" TF_STAMP R"(,"imageHash":""})", 1 },
        { "items have no deletion step", compareItems, "{" TF_STAMP R"(,"deleted":false,"a":"z"})",
            "{" TF_STAMP R"(,"deleted":true,"a":"a"})", 1 },
        { "identical items tie", compareItems, "{" TF_STAMP R"(,"id":"i"})", "{" TF_STAMP R"(,"id":"i"})", 0 },

        // comparePhotos
        { "photo counter", comparePhotos, R"({"revisionCounter":5})", R"({"revisionCounter":4,"deleted":true})", 1 },
        { "photo update time", comparePhotos, "{" TF_STAMP R"(})",
            R"({"revisionCounter":7,"revisionDeviceId":"desktop-a","updatedAtMillis":101})", -1 },
        { "photos have no deletion step", comparePhotos, "{" TF_STAMP R"(,"a":"z","deleted":false})",
            "{" TF_STAMP R"(,"a":"a","deleted":true})", 1 },
        { "identical photos tie", comparePhotos, "{" TF_STAMP "}", "{" TF_STAMP "}", 0 },

        // compareExclusions
        { "exclusion counter", compareExclusions, R"({"revisionCounter":5,"excluded":false})",
            R"({"revisionCounter":4,"excluded":true})", 1 },
        { "excluded beats released with same stamp", compareExclusions,
            "{" TF_STAMP R"(,"excluded":true,"ownerDeviceId":"a"})",
            "{" TF_STAMP R"(,"excluded":false,"ownerDeviceId":"z"})", 1 },
        { "larger owner wins with same excluded value", compareExclusions,
            "{" TF_STAMP R"(,"excluded":true,"ownerDeviceId":"desktop-a"})",
            "{" TF_STAMP R"(,"excluded":true,"ownerDeviceId":"desktop-b"})", -1 },
        { "equal owners tie without looking at the text", compareExclusions,
            "{" TF_STAMP R"(,"excluded":false,"ownerDeviceId":"o","note":"a"})",
            "{" TF_STAMP R"(,"excluded":false,"ownerDeviceId":"o","note":"b"})", 0 },
    };
    return cases;
}

#undef TF_STAMP

TEST(WinnerRuleTest, TableOfCases)
{
    for (auto const& c : ruleCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rule(record(c.a), record(c.b)), c.expected);
    }
}

// Every device must pick the same winner whichever version it saw first.
TEST(WinnerRuleTest, EveryRuleIsSymmetric)
{
    for (auto const& c : ruleCases()) {
        SCOPED_TRACE(c.name);
        json::Value const a = record(c.a);
        json::Value const b = record(c.b);
        EXPECT_EQ(c.rule(b, a), -c.rule(a, b));
        EXPECT_EQ(c.rule(a, a), 0);
    }
}

// merge(a, b) and merge(b, a) keep the same version whenever the rule tells them apart; on a tie the first stays.
TEST(WinnerRuleTest, MergeOrderDoesNotChangeTheWinner)
{
    for (auto const& c : ruleCases()) {
        SCOPED_TRACE(c.name);
        json::Value a = record(c.a);
        json::Value b = record(c.b);
        a.set("key", "same");
        b.set("key", "same");
        std::vector<json::Value> const ab = { a, b };
        std::vector<json::Value> const ba = { b, a };
        json::Value const keptAB = mergeById(ab, "key", c.rule).at("same");
        json::Value const keptBA = mergeById(ba, "key", c.rule).at("same");
        int const order = c.rule(a, b);
        if (order > 0) {
            EXPECT_EQ(keptAB.identity(), a.identity());
            EXPECT_EQ(keptBA.identity(), a.identity());
        } else if (order < 0) {
            EXPECT_EQ(keptAB.identity(), b.identity());
            EXPECT_EQ(keptBA.identity(), b.identity());
        } else {
            EXPECT_EQ(keptAB.identity(), a.identity());
            EXPECT_EQ(keptBA.identity(), b.identity());
        }
    }
}

/// Versions of one record drawn from small domains, so that every step of the rules gets ties and differences.
json::Value randomVersion(std::mt19937& random)
{
    auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
    json::Value version = json::Value::newObject();
    version.set("id", "x");
    version.set("revisionCounter", json::Value::integer(pick(3)));
    version.set("revisionDeviceId", std::string(1, static_cast<char>('a' + pick(2))));
    version.set("updatedAtMillis", json::Value::integer(pick(2)));
    if (pick(2) != 0)
        version.set("deleted", pick(2) != 0);
    if (pick(3) == 0)
        version.set("purged", true);
    static char const* const hashes[] = { "", "aa", "bb" };
    version.set("imageHash", hashes[pick(3)]);
    version.set("excluded", pick(2) != 0);
    version.set("ownerDeviceId", std::string(1, static_cast<char>('m' + pick(2))));
    version.set("name", std::string(1, static_cast<char>('p' + pick(3))));
    return version;
}

// Antisymmetry and transitivity over many random triples: a total order is what makes the merge converge.
TEST(WinnerRuleTest, RulesAreTotalOrders)
{
    std::uint32_t const seed = 20261215;
    std::mt19937 random(seed);
    struct Named {
        char const* name;
        WinnerRule rule;
    };
    Named const rules[] = { { "revision", compareRevisionRecord }, { "items", compareItems },
        { "photos", comparePhotos }, { "exclusions", compareExclusions } };
    for (int round = 0; round < 3000; ++round) {
        json::Value const a = randomVersion(random);
        json::Value const b = randomVersion(random);
        json::Value const c = randomVersion(random);
        for (auto const& [name, rule] : rules) {
            SCOPED_TRACE(testing::Message() << name << " seed " << seed << " round " << round);
            ASSERT_EQ(rule(a, b), -rule(b, a)) << json::toCompact(a) << " " << json::toCompact(b);
            if (rule(a, b) >= 0 && rule(b, c) >= 0) {
                ASSERT_GE(rule(a, c), 0) << json::toCompact(a) << " " << json::toCompact(b) << " "
                                         << json::toCompact(c);
            }
            if (rule(a, b) == 0 && rule(b, c) == 0) {
                ASSERT_EQ(rule(a, c), 0);
            }
        }
    }
}

// Whatever order a device receives the versions in, the merge settles on the same canonical record.
TEST(MergeByIdTest, AnyPermutationGivesTheSameRecords)
{
    std::uint32_t const seed = 7;
    std::mt19937 random(seed);
    std::vector<json::Value> versions;
    for (int i = 0; i < 60; ++i) {
        json::Value version = randomVersion(random);
        version.set("id", std::string(1, static_cast<char>('a' + i % 5)));
        versions.push_back(version);
    }
    for (WinnerRule const rule : { compareRevisionRecord, compareItems, comparePhotos }) {
        auto const expected = mergeById(versions, "id", rule);
        ASSERT_EQ(expected.size(), 5U);
        for (int shuffle = 0; shuffle < 20; ++shuffle) {
            std::ranges::shuffle(versions, random);
            auto const merged = mergeById(versions, "id", rule);
            ASSERT_EQ(merged.size(), expected.size());
            for (auto const& [id, winner] : expected)
                EXPECT_EQ(json::toCompact(merged.at(id)), json::toCompact(winner)) << "seed " << seed << " id " << id;
        }
    }
}

TEST(MergeByIdTest, KeepsOneWinnerPerIdentityAndSkipsEmptyIdentities)
{
    std::vector<json::Value> const records = {
        record(R"({"id":"a","revisionCounter":1})"),
        record(R"({"id":"b","revisionCounter":5})"),
        record(R"({"id":"a","revisionCounter":3})"),
        record(R"({"id":"","revisionCounter":9})"),
        record(R"({"revisionCounter":9})"),
        record(R"({"id":null,"revisionCounter":9})"),
        record(R"({"id":12,"revisionCounter":1})"),
        record(R"({"id":"a","revisionCounter":2})"),
    };
    auto const merged = mergeById(records, "id", compareRevisionRecord);
    ASSERT_EQ(merged.size(), 3U);
    EXPECT_EQ(json::toCompact(merged.at("a")), R"({"id":"a","revisionCounter":3})");
    EXPECT_EQ(json::toCompact(merged.at("b")), R"({"id":"b","revisionCounter":5})");
    EXPECT_EQ(json::toCompact(merged.at("12")), R"({"id":12,"revisionCounter":1})");
}

// Downloaded versions are put first, so on a tie the remote one stays.
TEST(MergeByIdTest, TiesKeepTheFirstVersion)
{
    json::Value const remote = record(R"({"id":"t","revisionCounter":4,"name":"n"})");
    json::Value const local = record(R"({"id":"t","revisionCounter":4,"name":"n"})");
    ASSERT_NE(remote.identity(), local.identity());
    std::vector<json::Value> const tags = { remote, local };
    EXPECT_EQ(mergeById(tags, "id", compareRevisionRecord).at("t").identity(), remote.identity());

    json::Value const first = record(R"({"rootId":"r","revisionCounter":4,"excluded":true,"ownerDeviceId":"o","x":1})");
    json::Value const second
        = record(R"({"rootId":"r","revisionCounter":4,"excluded":true,"ownerDeviceId":"o","x":2})");
    std::vector<json::Value> const exclusions = { first, second };
    EXPECT_EQ(mergeById(exclusions, "rootId", compareExclusions).at("r").identity(), first.identity());
    std::vector<json::Value> const reversed = { second, first };
    EXPECT_EQ(mergeById(reversed, "rootId", compareExclusions).at("r").identity(), second.identity());
}

TEST(MergeByKeyTest, ItemTagLinksNeedBothParts)
{
    struct Case {
        char const* link;
        std::string key;
    };
    Case const cases[] = {
        { R"({"itemId":"i","tagId":"t"})", std::string("i\0t", 3) },
        { R"({"itemId":"a","tagId":"bc"})", std::string("a\0bc", 4) },
        { R"({"itemId":"ab","tagId":"c"})", std::string("ab\0c", 4) },
        { R"({"itemId":"i"})", "" },
        { R"({"itemId":"i","tagId":""})", "" },
        { R"({"tagId":"t"})", "" },
        { R"({"itemId":null,"tagId":"t"})", "" },
    };
    std::vector<json::Value> links;
    std::size_t expectedCount = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(itemTagKey(record(c.link)), c.key);
        links.push_back(record(c.link));
        expectedCount += c.key.empty() ? 0 : 1;
    }
    auto const merged = mergeByKey(links, itemTagKey, compareRevisionRecord);
    EXPECT_EQ(merged.size(), expectedCount);
    EXPECT_FALSE(merged.contains(""));
    EXPECT_TRUE(merged.contains(std::string("a\0bc", 4)));
    EXPECT_TRUE(merged.contains(std::string("ab\0c", 4)));
}

TEST(MergeByKeyTest, LaterDeletionOfALinkWins)
{
    std::vector<json::Value> const links = {
        record(R"({"itemId":"i","tagId":"t","revisionCounter":5,"deleted":false})"),
        record(R"({"itemId":"i","tagId":"t","revisionCounter":6,"deleted":true})"),
        record(R"({"itemId":"i","tagId":"u","revisionCounter":6,"deleted":false})"),
    };
    auto const merged = mergeByKey(links, itemTagKey, compareRevisionRecord);
    ASSERT_EQ(merged.size(), 2U);
    EXPECT_TRUE(merged.at(std::string("i\0t", 3)).get("deleted").boolean());
    EXPECT_FALSE(merged.at(std::string("i\0u", 3)).get("deleted").boolean());
}

} // namespace
} // namespace trovefold::sync
