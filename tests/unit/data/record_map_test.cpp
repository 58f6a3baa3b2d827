// record_map_test.cpp: the shared-leaf record map against std::map, and the independence of its copies.
#include "server/data/record_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace trovefold::data {
namespace {

json::Value record(int n)
{
    json::Value value = json::Value::newObject();
    value.set("n", json::Value::integer(n));
    return value;
}

std::vector<std::pair<std::string, std::string>> contentOf(RecordMap const& map)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (auto const& [key, value] : map)
        out.emplace_back(key, json::toCompact(value));
    return out;
}

std::vector<std::pair<std::string, std::string>> contentOf(std::map<std::string, json::Value> const& map)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (auto const& [key, value] : map)
        out.emplace_back(key, json::toCompact(value));
    return out;
}

// Random inserts, overwrites, erasures (by key and by iterator) and ordered appends, enough to split leaves
// many times and to empty some; after every step the map must hold what std::map holds, in the same order.
TEST(RecordMapTest, BehavesLikeASortedMapThroughRandomChanges)
{
    std::mt19937 random(24);
    RecordMap map;
    std::map<std::string, json::Value> expected;
    std::vector<RecordMap> copies; // earlier versions must keep their content while this one changes
    std::vector<std::vector<std::pair<std::string, std::string>>> copyContents;
    for (int step = 0; step < 6000; ++step) {
        std::string const key = "k" + std::to_string(random() % 900);
        int const value = static_cast<int>(random() % 1000);
        switch (random() % 6) {
        case 0:
            map[key] = record(value);
            expected[key] = record(value);
            break;
        case 1: {
            auto const [it, inserted] = map.emplace(key, record(value));
            EXPECT_EQ(inserted, expected.emplace(key, record(value)).second);
            EXPECT_EQ(it->first, key);
            break;
        }
        case 2:
            map.insert_or_assign(key, record(value));
            expected.insert_or_assign(key, record(value));
            break;
        case 3: EXPECT_EQ(map.erase(key), expected.erase(key)); break;
        case 4: {
            auto const it = map.find(key);
            ASSERT_EQ(it == map.end(), !expected.contains(key));
            if (it != map.end()) {
                auto const next = map.erase(it);
                auto const expectedNext = expected.erase(expected.find(key));
                ASSERT_EQ(next == map.end(), expectedNext == expected.end());
                if (next != map.end()) {
                    EXPECT_EQ(next->first, expectedNext->first);
                }
            }
            break;
        }
        default: {
            std::string const last = expected.empty() ? "k" : expected.rbegin()->first;
            map.emplace_hint(map.end(), last + "z", record(value));
            expected.emplace_hint(expected.end(), last + "z", record(value));
            break;
        }
        }
        ASSERT_EQ(map.size(), expected.size()) << "step " << step;
        if (step % 500 == 0) {
            ASSERT_EQ(contentOf(map), contentOf(expected)) << "step " << step;
            copies.push_back(map);
            copyContents.push_back(contentOf(map));
        }
    }
    EXPECT_EQ(contentOf(map), contentOf(expected));
    for (std::size_t i = 0; i < copies.size(); ++i)
        EXPECT_EQ(contentOf(copies[i]), copyContents[i]) << "copy " << i;
}

TEST(RecordMapTest, ChangesThroughACopyNeverReachTheOriginal)
{
    RecordMap original;
    for (int i = 0; i < 1000; ++i)
        original.emplace_hint(original.end(), "id" + std::to_string(1000 + i), record(i));
    auto const before = contentOf(original);

    RecordMap copy = original;
    copy["id1500"].set("n", json::Value::integer(-1));              // through operator[]
    copy.find("id1501")->second.set("n", json::Value::integer(-2)); // through a mutable iterator
    for (auto& [key, value] : copy) {                               // through iteration
        if (key == "id1502")
            value = record(-3);
    }
    copy.erase("id1000");
    copy.emplace("id0", record(-4));
    copy.insert_or_assign("id1999", record(-5));
    EXPECT_EQ(copy.eraseIf([](auto const& entry) { return entry.first.ends_with("7"); }), 100u); // id1007 ... id1997

    EXPECT_EQ(contentOf(original), before);
    EXPECT_EQ(copy.find("id1500")->second.get("n").text(), "-1");
    EXPECT_EQ(copy.find("id1501")->second.get("n").text(), "-2");
    EXPECT_EQ(copy.find("id1502")->second.get("n").text(), "-3");
    EXPECT_FALSE(copy.contains("id1000"));
    EXPECT_EQ(copy.size(), original.size() - 100);
    EXPECT_FALSE(copy.contains("id1777"));
    EXPECT_FALSE(copy == original);

    // Records nobody changed are still the same shared containers (the store's text cache keys on them).
    EXPECT_EQ(copy.find("id1700")->second.identity(), original.find("id1700")->second.identity());
}

TEST(RecordMapTest, ReferencesSurviveOtherInsertionsAndErasures)
{
    RecordMap map;
    for (int i = 0; i < 300; i += 2)
        map.emplace("id" + std::to_string(1000 + i), record(i));
    json::Value& kept = map["id1100"];
    json::Value const* keptAddress = &kept;
    for (int i = 1; i < 300; i += 2) // every odd key lands between existing ones and splits leaves
        map.emplace("id" + std::to_string(1000 + i), record(i));
    map.erase("id1002");
    kept.set("n", json::Value::integer(77));
    EXPECT_EQ(&map["id1100"], keptAddress);
    EXPECT_EQ(map.find("id1100")->second.get("n").text(), "77");
    EXPECT_EQ(map.size(), 299u);
}

// Two versions of a map that share most leaves: the difference walk must report every key whose record or presence
// changed, and nothing the changes did not name, whatever splits, emptied leaves and appends happened.
TEST(RecordMapTest, DifferenceWalkFindsEveryChangeAndSkipsWhatBothVersionsShare)
{
    std::mt19937 random(7);
    RecordMap current;
    for (int i = 0; i < 3000; ++i)
        current.emplace_hint(current.end(), "id" + std::to_string(10000 + 3 * i), record(i));
    for (int round = 0; round < 300; ++round) {
        RecordMap next = current;
        std::set<std::string> named; // keys the changes of this round touched, even without changing them
        int const changes = 1 + static_cast<int>(random() % (round % 10 == 0 ? 200 : 4));
        for (int c = 0; c < changes; ++c) {
            std::string const key = "id" + std::to_string(10000 + random() % 9100);
            named.insert(key);
            switch (random() % 5) {
            case 0: next.insert_or_assign(key, record(round)); break;
            case 1: next.erase(key); break;
            case 2:
                if (auto found = next.find(key); found != next.end())
                    static_cast<void>(found->second); // a mutable look that changes nothing
                break;
            case 3: {
                auto const listed = contentOf(next);
                std::string const last = listed.empty() ? "id" : listed.back().first;
                named.insert(last + "z");
                next.emplace_hint(next.end(), last + "z", record(round));
                break;
            }
            default: next[key].set("n", json::Value::integer(-round)); break;
            }
        }
        auto const beforeList = contentOf(current);
        auto const afterList = contentOf(next);
        std::map<std::string, std::string> const before(beforeList.begin(), beforeList.end());
        std::map<std::string, std::string> const after(afterList.begin(), afterList.end());
        std::vector<std::string> visited;
        bool const finished = RecordMap::forEachDifference(
            current, next, [&](std::string_view key, json::Value const* left, json::Value const* right) {
                EXPECT_EQ(left != nullptr, before.contains(std::string(key))) << key;
                EXPECT_EQ(right != nullptr, after.contains(std::string(key))) << key;
                visited.emplace_back(key);
                return true;
            });
        ASSERT_TRUE(finished);
        ASSERT_TRUE(std::is_sorted(visited.begin(), visited.end())) << "round " << round;
        ASSERT_EQ(std::adjacent_find(visited.begin(), visited.end()), visited.end()) << "round " << round;
        std::set<std::string> keys;
        for (auto const* side : { &before, &after }) {
            for (auto const& [key, text] : *side)
                keys.insert(key);
        }
        for (std::string const& key : keys) {
            auto const left = before.find(key);
            auto const right = after.find(key);
            bool const differs = (left == before.end()) != (right == after.end())
                || (left != before.end() && left->second != right->second);
            bool const wasVisited = std::binary_search(visited.begin(), visited.end(), key);
            if (differs) {
                EXPECT_TRUE(wasVisited) << "round " << round << ": missed " << key;
            }
            if (wasVisited) {
                EXPECT_TRUE(named.contains(key)) << "round " << round << ": visited untouched " << key;
            }
        }
        if (HasFailure())
            return;
        current = std::move(next);
    }
}

// The walk stops as soon as the visitor says so.
TEST(RecordMapTest, DifferenceWalkStopsWhenAsked)
{
    RecordMap before;
    for (int i = 0; i < 500; ++i)
        before.emplace_hint(before.end(), "id" + std::to_string(1000 + i), record(i));
    RecordMap after = before;
    for (int i = 0; i < 500; i += 50)
        after.insert_or_assign("id" + std::to_string(1000 + i), record(-i));
    int visits = 0;
    EXPECT_FALSE(RecordMap::forEachDifference(before, after, [&](auto, auto, auto) { return ++visits < 3; }));
    EXPECT_EQ(visits, 3);
}

} // namespace
} // namespace trovefold::data
