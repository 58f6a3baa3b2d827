// store_test.cpp: the local store against real files: format, loading, transactions, clock.
#include "tests/unit/data/store_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <stop_token>

namespace trovefold::data {
namespace {

TEST_F(StoreTest, NewFolderGetsAFileWithSevenEmptyCollectionsAtOnce)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(readTextFile(statePath()), EmptyStateText);
    EXPECT_EQ(modeOf(statePath()), 0600u);
    EXPECT_TRUE(std::filesystem::is_directory(store->imagesDir()));
    EXPECT_TRUE(std::filesystem::is_directory(store->logsDir()));
    EXPECT_EQ(modeOf(store->imagesDir()), 0755u);
    EXPECT_TRUE(store->root().is_absolute());
    EXPECT_THAT(temporariesOf(statePath()), IsEmpty());
}

TEST_F(StoreTest, OpeningRemovesTemporaryFilesACrashLeftButNoneInUse)
{
    auto const old = statePath().string() + ".tmp-crash1";
    auto const fresh = statePath().string() + ".tmp-inuse1";
    writeTextFile(old, "half a state");
    writeTextFile(fresh, "a write in progress");
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    EXPECT_THAT(temporariesOf(statePath()), ElementsAre(std::filesystem::path(fresh)));
}

TEST_F(StoreTest, EmptyRootIsRefused) { EXPECT_THAT(Store::open("", {}), FailsWithText("empty data directory")); }

TEST_F(StoreTest, RootThatIsAFileFailsWithTheSystemError)
{
    writeTextFile(m_dir.path() / "workspace", "not a folder");
    EXPECT_FALSE(Store::open(m_dir.path() / "workspace", {}).has_value());
}

TEST_F(StoreTest, StateFileHasTheFixedLayout)
{
    State state;
    state.items["b"] = parsed(R"({"name":"Box <1>","note":"line\nbreak","customCodes":[{"k":1.50}],"z":null})");
    state.items["a"] = parsed(R"({"empty":{},"list":[]})");
    state.reminders.push_back(parsed(R"({"id":"r2"})"));
    state.reminders.push_back(parsed(R"({"id":"r1"})"));
    state.meta = parsed(R"({"max_revision":7,"device_id":"desktop-x"})");

    EXPECT_EQ(serializeState(state),
        "{\n"
        "  \"items\": {\n"
        "    \"a\": {\n"
        "      \"empty\": {},\n"
        "      \"list\": []\n"
        "    },\n"
        "    \"b\": {\n"
        "      \"customCodes\": [\n"
        "        {\n"
        "          \"k\": 1.50\n"
        "        }\n"
        "      ],\n"
        "      \"name\": \"Box \\u003c1\\u003e\",\n"
        "      \"note\": \"line\\nbreak\",\n"
        "      \"z\": null\n"
        "    }\n"
        "  },\n"
        "  \"photos\": {},\n"
        "  \"exclusions\": {},\n"
        "  \"reminders\": [\n"
        "    {\n"
        "      \"id\": \"r2\"\n"
        "    },\n"
        "    {\n"
        "      \"id\": \"r1\"\n"
        "    }\n"
        "  ],\n"
        "  \"tags\": [],\n"
        "  \"itemTags\": [],\n"
        "  \"meta\": {\n"
        "    \"device_id\": \"desktop-x\",\n"
        "    \"max_revision\": 7\n"
        "  }\n"
        "}");
}

TEST_F(StoreTest, LoadKeepsUnknownKeysAndNumberTextAndDropsExtraTopLevelKeys)
{
    writeState(R"({
        "items": {"key-1": {"id": "other-id", "name": "  Shelf ", "weight": 1.50, "extra": {"deep": [1.50, 2e3]}}},
        "photos": null,
        "reminders": null,
        "tags": [{"id": "t", "name": "Red", "colorArgb": 4294901760, "shade": 0.10}],
        "surprise": {"keep": false},
        "meta": {"device_id": "desktop-1", "custom": 1.0}
    } trailing text after the first value is ignored)");
    auto store = openStore();
    ASSERT_NE(store, nullptr);

    auto const state = store->snapshot();
    ASSERT_EQ(state->items.size(), 1u);
    // The key stays as read even though the record's id says otherwise.
    json::Value const& item = state->items.at("key-1");
    EXPECT_EQ(stringVal(item.get("id")), "other-id");
    EXPECT_EQ(stringVal(item.get("name")), "Shelf"); // normalised on load
    EXPECT_TRUE(item.has("revisionDeviceId"));
    EXPECT_THAT(state->photos, IsEmpty());
    EXPECT_THAT(state->reminders, IsEmpty());
    ASSERT_EQ(state->tags.size(), 1u);
    EXPECT_TRUE(state->tags[0].has("revisionCounter"));

    // Nothing is written back on load: the normalised form reaches the file with the next write.
    EXPECT_THAT(readTextFile(statePath()), HasSubstr("surprise"));
    ASSERT_THAT(store->update([](State&) -> Result<> { return {}; }), IsOk());
    std::string const text = readTextFile(statePath());
    EXPECT_THAT(text, Not(HasSubstr("surprise")));
    EXPECT_THAT(text, HasSubstr("\"weight\": 1.50"));
    EXPECT_THAT(text, HasSubstr("          1.50,\n          2e3\n"));
    EXPECT_THAT(text, HasSubstr("\"shade\": 0.10"));
    EXPECT_THAT(text, HasSubstr("\"custom\": 1.0"));
    EXPECT_THAT(text, HasSubstr("\"photos\": {},\n"));
    EXPECT_THAT(text, HasSubstr("\"reminders\": [],\n"));
    EXPECT_THAT(text, HasSubstr("\"key-1\": {"));
}

TEST_F(StoreTest, AFileThePreviousReaderWroteOpensWithNumbersBeyondADoubleKept)
{
    // As the previous build wrote it: that reader kept every number of valid syntax as its text, so fields no
    // normaliser reads may hold numbers beyond a double's range either way.
    writeState("{\n"
               "  \"items\": {\n"
               "    \"box\": {\n"
               "      \"id\": \"box\",\n"
               "      \"name\": \"Box\",\n"
               "      \"sensor\": {\"max\": 1.8e308, \"far\": 9e308, \"low\": -1e400, \"zero\": 0e400}\n"
               "    }\n"
               "  },\n"
               "  \"photos\": {},\n"
               "  \"exclusions\": {},\n"
               "  \"reminders\": [],\n"
               "  \"tags\": [],\n"
               "  \"itemTags\": [],\n"
               "  \"meta\": {\"device_id\": \"desktop-1\", \"calibration\": 1e999}\n"
               "}");
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->snapshot()->items.count("box"), 1u);
    ASSERT_THAT(putItem(*store, "other", "Other"), IsOk());
    std::string const text = readTextFile(statePath());
    for (char const* kept :
        { "\"max\": 1.8e308", "\"far\": 9e308", "\"low\": -1e400", "\"zero\": 0e400", "\"calibration\": 1e999" })
        EXPECT_THAT(text, HasSubstr(kept));
    auto reopened = openStore();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->snapshot()->items.size(), 2u);
}

TEST_F(StoreTest, WrittenStateLoadsBackUnchanged)
{
    {
        auto store = openStore();
        ASSERT_NE(store, nullptr);
        ASSERT_THAT(store->update([](State& state) -> Result<> {
            state.items["i1"] = normalizeItem(parsed(R"({"id":"i1","name":"Лампа","note":"\"quoted\"\ttab"})"));
            state.photos["p1"] = normalizePhoto(parsed(R"({"id":"p1","itemId":"i1","sortOrder":2})"));
            state.exclusions["i1"] = normalizeExclusion(parsed(R"({"rootId":"i1","excluded":true})"));
            state.reminders.push_back(normalizeRevisionRecord(parsed(R"({"id":"r","itemId":"i1","text":"x"})")));
            state.tags.push_back(normalizeRevisionRecord(parsed(R"({"id":"t","name":"T"})")));
            state.itemTags.push_back(normalizeRevisionRecord(parsed(R"({"itemId":"i1","tagId":"t"})")));
            state.meta.set("device_id", json::Value("desktop-a"));
            return {};
        }),
            IsOk());
    }
    std::string const written = readTextFile(statePath());
    auto reopened = openStore();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(serializeState(*reopened->snapshot()), written);
}

TEST_F(StoreTest, DamagedStateFileFailsOpenAndIsNeverOverwritten)
{
    std::string const valid = R"({"items": {"a": {"id": "a", "name": "Box"}}, "meta": {}})";
    struct Case {
        std::string name;
        std::string content;
    };
    std::vector<Case> const cases = {
        { "not JSON", "this is not json" },
        { "empty file", "" },
        { "truncated", valid.substr(0, valid.size() / 2) },
        { "document is an array", "[]" },
        { "document is null", "null" },
        { "items is an array", R"({"items": []})" },
        { "item is not an object", R"({"items": {"a": 5}})" },
        { "item is null", R"({"items": {"a": null}})" },
        { "photos is a string", R"({"photos": "x"})" },
        { "exclusions is a number", R"({"exclusions": 1})" },
        { "reminders is an object", R"({"reminders": {}})" },
        { "tag is not an object", R"({"tags": [{"id": "t"}, "oops"]})" },
        { "itemTags is true", R"({"itemTags": true})" },
        { "meta is an array", R"({"meta": []})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        writeState(c.content);
        auto store = Store::open(m_dir.path() / "workspace", {});
        ASSERT_FALSE(store.has_value());
        EXPECT_THAT(store.error().text(), StartsWith("cannot read local database: "));
        EXPECT_EQ(readTextFile(statePath()), c.content);
        EXPECT_THAT(temporariesOf(statePath()), IsEmpty());
    }
}

TEST_F(StoreTest, UnreadableStateFileFailsWithTheSystemError)
{
    std::filesystem::create_directories(statePath());
    auto store = Store::open(m_dir.path() / "workspace", {});
    ASSERT_FALSE(store.has_value());
    EXPECT_THAT(store.error().text(), Not(StartsWith("cannot read local database")));
    EXPECT_TRUE(std::filesystem::is_directory(statePath()));
}

TEST_F(StoreTest, RevisionClock)
{
    constexpr std::int64_t Top = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::string name;
        std::int64_t maxRevision; // 0: absent
        std::int64_t floor;
        std::int64_t now;
        std::int64_t expected;
    };
    std::vector<Case> const cases = {
        { "fresh store follows the clock", 0, 0, 1000, 1000 },
        { "same millisecond as the last stamp", 1000, 0, 1000, 1001 },
        { "floor ahead of the clock", 0, 5000, 1000, 5001 },
        { "floor behind the clock", 0, 10, 1000, 1000 },
        { "clock went backwards", 2'000'000'000'000, 0, 1000, 2'000'000'000'001 },
        { "floor and last both ahead", 3000, 7000, 1000, 7001 },
        // A counter at the top of the range (synced or imported) pins there instead of wrapping below.
        { "last at the top of the range", Top, 0, 1000, Top },
        { "floor at the top of the range", 0, Top, 1000, Top },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        if (c.maxRevision != 0)
            state.meta.set("max_revision", json::Value::integer(c.maxRevision));
        EXPECT_EQ(Store::nextRevisionAt(state, c.floor, c.now), c.expected);
        EXPECT_EQ(int64Val(state.meta.get("max_revision")), c.expected);
    }

    // Several stamps in one millisecond each get their own, increasing value.
    State state;
    EXPECT_EQ(Store::nextRevisionAt(state, 0, 500), 500);
    EXPECT_EQ(Store::nextRevisionAt(state, 0, 500), 501);
    EXPECT_EQ(Store::nextRevisionAt(state, 0, 499), 502);
}

TEST_F(StoreTest, RevisionStampsAreNeverBehindTheWallClockAndArePersisted)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    std::int64_t const before = nowMillis();
    std::int64_t first = 0;
    std::int64_t second = 0;
    ASSERT_THAT(store->update([&](State& state) -> Result<> {
        first = Store::nextRevisionLocked(state, 0);
        second = Store::nextRevisionLocked(state, first);
        return {};
    }),
        IsOk());
    EXPECT_GE(first, before);
    EXPECT_GT(second, first);
    auto reopened = openStore();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(int64Val(reopened->snapshot()->meta.get("max_revision")), second);
}

TEST_F(StoreTest, RefusedMutationChangesAndWritesNothing)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    ASSERT_THAT(putItem(*store, "a", "Box"), IsOk());
    auto const before = store->snapshot();
    std::string const text = readTextFile(statePath());
    ino_t const inode = inodeOf(statePath());

    auto refused = store->update([](State& state) -> Result<> {
        state.items["a"].set("name", json::Value("Changed"));
        state.items.erase("a");
        state.items["b"] = json::Value::newObject();
        state.tags.push_back(json::Value::newObject());
        Store::nextRevisionLocked(state, 0);
        return fail("Объект не найден");
    });
    EXPECT_THAT(refused, FailsWithText("Объект не найден"));

    EXPECT_EQ(store->snapshot(), before);
    EXPECT_EQ(stringVal(store->snapshot()->items.at("a").get("name")), "Box");
    EXPECT_EQ(readTextFile(statePath()), text);
    EXPECT_EQ(inodeOf(statePath()), inode); // not even rewritten with the same bytes
}

TEST_F(StoreTest, SnapshotsStayAsTheyWereWhileTheStoreMovesOn)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    ASSERT_THAT(putItem(*store, "a", "Old"), IsOk());
    auto const old = store->snapshot();
    EXPECT_EQ(store->snapshot(), old); // the same version is shared, not copied

    ASSERT_THAT(store->update([](State& state) -> Result<> {
        state.items["a"].set("name", json::Value("New"));
        state.items["a"].mutableObject().find("customCodes")->mutableArray().push_back(json::Value::newObject());
        state.meta.set("device_id", json::Value("desktop-z"));
        return {};
    }),
        IsOk());

    EXPECT_EQ(stringVal(old->items.at("a").get("name")), "Old");
    EXPECT_THAT(old->items.at("a").get("customCodes").array(), IsEmpty());
    EXPECT_FALSE(old->meta.has("device_id"));
    EXPECT_EQ(stringVal(store->snapshot()->items.at("a").get("name")), "New");
    EXPECT_EQ(store->snapshot()->items.at("a").get("customCodes").array().size(), 1u);
}

TEST_F(StoreTest, FailedWriteKeepsTheChangeAndTheNextWritePersistsIt)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    std::string const before = readTextFile(statePath());
    {
        FailingWrites const failing;
        EXPECT_FALSE(putItem(*store, "a", "Kept in memory").has_value());
    }
    EXPECT_EQ(store->snapshot()->items.count("a"), 1u);
    EXPECT_EQ(readTextFile(statePath()), before);
    EXPECT_THAT(temporariesOf(statePath()), IsEmpty());

    ASSERT_THAT(putItem(*store, "b", "Second"), IsOk());
    auto reopened = openStore();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->snapshot()->items.count("a"), 1u);
    EXPECT_EQ(reopened->snapshot()->items.count("b"), 1u);
}

TEST_F(StoreTest, RenameOverAnObstacleRemovesItAndRetries)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    // An empty folder named state.json makes the first rename fail (EISDIR); it is removed and the rename repeated.
    std::filesystem::remove(statePath());
    std::filesystem::create_directory(statePath());

    ASSERT_THAT(putItem(*store, "a", "Box"), IsOk());
    EXPECT_TRUE(std::filesystem::is_regular_file(statePath()));
    EXPECT_EQ(readTextFile(statePath()), serializeState(*store->snapshot()));
}

TEST_F(StoreTest, ConcurrentUpdatesAreSerialised)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    constexpr int Threads = 4;
    constexpr int PerThread = 15;
    std::atomic<int> failures { 0 };
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < Threads; ++t) {
            workers.emplace_back([&] {
                for (int i = 0; i < PerThread; ++i) {
                    auto done = store->update([](State& state) -> Result<> {
                        state.meta.set("counter", json::Value::integer(int64Val(state.meta.get("counter")) + 1));
                        return {};
                    });
                    if (!done)
                        ++failures;
                    static_cast<void>(store->snapshot()->meta.get("counter")); // readers run alongside
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(int64Val(store->snapshot()->meta.get("counter")), Threads * PerThread);
    auto reopened = openStore();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(int64Val(reopened->snapshot()->meta.get("counter")), Threads * PerThread);
}

TEST(MapsEqualTest, ComparesCanonicalText)
{
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    std::vector<Case> const cases = {
        { R"({"a":1,"b":"x"})", R"({"b":"x","a":1})", true },
        { R"({"a":1.50})", R"({"a":1.50})", true },
        { R"({"a":1.50})", R"({"a":1.5})", false }, // numbers compare by their text
        { R"({"a":null})", R"({})", false },
        { R"({"a":[1,2]})", R"({"a":[2,1]})", false },
        { R"({"a":{"x":true}})", R"({"a":{"x":true}})", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(recordsEqual(parsed(c.a), parsed(c.b)), c.equal);
    }
}

} // namespace
} // namespace trovefold::data
