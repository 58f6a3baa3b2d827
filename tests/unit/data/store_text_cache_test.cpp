// store_text_cache_test.cpp: the store's text cache: every write is the text a fresh serialisation gives, warm or
// cold, for small and large collections, whatever another program did to the file it copies from.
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

// The text cache must never hand out the text of a record that has changed since it was written.
TEST_F(StoreTest, EveryWriteMatchesAFreshSerialisation)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    json::Value removed;
    std::vector<std::function<Result<>(State&)>> const steps = {
        [](State& state) -> Result<> {
            for (int i = 0; i < 20; ++i) {
                auto const id = "item-" + std::to_string(i);
                state.items[id] = normalizeItem(parsed(R"({"id":")" + id + R"(","name":"n"})"));
                state.tags.push_back(normalizeRevisionRecord(parsed(R"({"id":"t)" + std::to_string(i) + R"("})")));
            }
            return {};
        },
        [](State& state) -> Result<> {
            state.items["item-3"].set("name", json::Value("renamed"));
            return {};
        },
        [](State& state) -> Result<> {
            // A change deep inside a record: the record's own container must be copied too.
            auto& codes = state.items["item-4"].mutableObject().find("customCodes")->mutableArray();
            codes.push_back(parsed(R"({"code":"X1"})"));
            return {};
        },
        [&removed](State& state) -> Result<> {
            removed = state.items["item-5"];
            state.items.erase("item-5");
            std::swap(state.tags[0], state.tags[19]);
            state.tags.pop_back();
            return {};
        },
        [&removed](State& state) -> Result<> {
            state.items["item-5"] = removed; // a record that left and came back under the same container
            state.items["item-6"] = removed;
            state.tags[1].erase("deleted");
            return {};
        },
        [](State& state) -> Result<> {
            state.items["item-4"].mutableObject().find("customCodes")->mutableArray()[0].set("code", json::Value("Y"));
            Store::nextRevisionLocked(state, 0);
            return {};
        },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        ASSERT_THAT(store->update(steps[i]), IsOk());
        EXPECT_EQ(readTextFile(statePath()), serializeState(*store->snapshot()));
    }
    EXPECT_THAT(readTextFile(statePath()), HasSubstr("\"code\": \"Y\""));
    EXPECT_THAT(readTextFile(statePath()), HasSubstr("\"name\": \"renamed\""));
}

// Collections big enough to span many of the map's leaves, changed at random (edits, inserts that split a leaf,
// erasures that empty one, appends, a reopened store): every write must still be the fresh serialisation.
TEST_F(StoreTest, WritesOfLargeCollectionsMatchAFreshSerialisation)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    auto const item = [](std::string const& id, std::string const& name) {
        return normalizeItem(parsed(R"({"id":")" + id + R"(","name":")" + name + R"("})"));
    };
    ASSERT_THAT(store->update([&](State& state) -> Result<> {
        for (int i = 0; i < 600; ++i) {
            auto const id = "item-" + std::to_string(1000 + 2 * i);
            state.items[id] = item(id, "n");
            state.photos[id] = normalizePhoto(parsed(R"({"id":")" + id + R"(","itemId":")" + id + R"("})"));
        }
        return {};
    }),
        IsOk());
    std::mt19937 random(5);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round == 20) { // a fresh store writes from texts it has never seen
            store.reset();
            store = openStore();
            ASSERT_NE(store, nullptr);
        }
        ASSERT_THAT(store->update([&](State& state) -> Result<> {
            for (int change = 0; change < 1 + static_cast<int>(random() % 5); ++change) {
                auto const id = "item-" + std::to_string(1000 + random() % 1300);
                switch (random() % 4) {
                case 0: state.items[id] = item(id, "r" + std::to_string(round)); break;
                case 1:
                    state.items.erase(id);
                    state.photos.erase(id);
                    break;
                case 2:
                    state.items.emplace_hint(state.items.end(), "item-9" + std::to_string(round), item(id, "z"));
                    break;
                default:
                    for (int k = 0; k < 70; ++k) // empties whole leaves
                        state.items.erase("item-" + std::to_string(1000 + (random() % 1300)));
                    break;
                }
            }
            return {};
        }),
            IsOk());
        ASSERT_EQ(readTextFile(statePath()), serializeState(*store->snapshot()));
    }
}

// A store warmed ahead of its first change writes what a cold one would, and a warm-up stopped before it began
// leaves nothing half made behind.
TEST_F(StoreTest, WarmedTextCacheWritesWhatAColdOneWould)
{
    {
        auto store = openStore();
        ASSERT_NE(store, nullptr);
        ASSERT_THAT(store->update([](State& state) -> Result<> {
            for (int i = 0; i < 600; ++i) {
                auto const id = "item-" + std::to_string(1000 + i);
                state.items[id] = normalizeItem(parsed(R"({"id":")" + id + R"(","name":"n"})"));
                state.photos[id] = normalizePhoto(parsed(R"({"id":")" + id + R"(","itemId":")" + id + R"("})"));
            }
            return {};
        }),
            IsOk());
    }
    for (bool const stopAtOnce : { false, true }) {
        SCOPED_TRACE(stopAtOnce ? "stopped" : "warmed");
        auto store = openStore();
        ASSERT_NE(store, nullptr);
        std::stop_source stop;
        if (stopAtOnce)
            stop.request_stop();
        store->warmTextCache(stop.get_token());
        ASSERT_THAT(store->update([&](State& state) -> Result<> {
            state.items["item-1010"].set("name", json::Value(stopAtOnce ? "s" : "w"));
            state.items.erase("item-1020");
            state.photos.erase("item-1500");
            return {};
        }),
            IsOk());
        EXPECT_EQ(readTextFile(statePath()), serializeState(*store->snapshot()));
    }
}

// Unchanged records are copied from the last state.json written, or from the one opened once the warm-up found
// them there. Whatever happened to that file in between, each write must still be the fresh serialisation.
TEST_F(StoreTest, WritesStayFreshWhateverHappenedToTheFileTheyCopyFrom)
{
    auto const fill = [](State& state) -> Result<> {
        for (int i = 0; i < 600; ++i) {
            auto const id = "item-" + std::to_string(1000 + i);
            state.items[id] = normalizeItem(parsed(R"({"id":")" + id + R"(","name":"n"})"));
            state.photos[id] = normalizePhoto(parsed(R"({"id":")" + id + R"(","itemId":")" + id + R"("})"));
            state.itemTags.push_back(normalizeRevisionRecord(parsed(R"({"itemId":")" + id + R"(","tagId":"t"})")));
        }
        return {};
    };
    auto const rename = [](std::string_view name) {
        return [name = std::string(name)](State& state) -> Result<> {
            state.items["item-1300"].set("name", json::Value(name));
            state.itemTags[300].set("tagId", json::Value(name));
            state.itemTags.erase(state.itemTags.begin() + 100); // its neighbours meet
            return {};
        };
    };
    struct Case {
        std::string_view name;
        std::function<void(std::filesystem::path const&)> meddle; // between the first write and the next
    };
    auto const rewriteInPlace = [](std::filesystem::path const& path) {
        std::string text = readTextFile(path);
        std::ranges::replace(text, 'n', 'm');
        std::FILE* file = std::fopen(path.c_str(), "r+");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    };
    std::vector<Case> const cases = {
        { "left alone", [](std::filesystem::path const&) {} },
        { "overwritten in place with other bytes of the same size", rewriteInPlace },
        { "overwritten in place with the same size and its modification time set back, as a restore tool does",
            [&rewriteInPlace](std::filesystem::path const& path) {
                struct stat before {};
                ASSERT_EQ(::stat(path.c_str(), &before), 0);
                rewriteInPlace(path);
                timespec const times[2] = { before.st_atim, before.st_mtim };
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            } },
        { "shortened in place", [](std::filesystem::path const& path) { std::filesystem::resize_file(path, 100); } },
        { "replaced by another file", [](std::filesystem::path const& path) { writeTextFile(path, "{}"); } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(statePath().parent_path());
        auto store = openStore();
        ASSERT_NE(store, nullptr);
        ASSERT_THAT(store->update(fill), IsOk());
        c.meddle(statePath());
        ASSERT_THAT(store->update(rename("changed")), IsOk());
        EXPECT_EQ(readTextFile(statePath()), serializeState(*store->snapshot()));
        ASSERT_THAT(store->update(rename("again")), IsOk());
        EXPECT_EQ(readTextFile(statePath()), serializeState(*store->snapshot()));
    }

    // A file in another layout (compact, as another program may write it) or one whose first record the reader
    // normalises (so everything after it sits elsewhere than a write would put it) is checked, not trusted.
    State state;
    ASSERT_THAT(fill(state), IsOk());
    std::string const pretty = serializeState(state);
    std::string shifted = pretty;
    shifted.replace(shifted.find("\"name\": \"n\""), 11, "\"name\": \"  n  \"");
    for (std::string const& text : { json::toCompact(json::parse(pretty).value()), shifted }) {
        writeState(text);
        auto store = openStore();
        ASSERT_NE(store, nullptr);
        store->warmTextCache(std::stop_source().get_token());
        ASSERT_THAT(store->update(rename("checked")), IsOk());
        EXPECT_EQ(readTextFile(statePath()), serializeState(*store->snapshot()));
    }
}

} // namespace
} // namespace trovefold::data
