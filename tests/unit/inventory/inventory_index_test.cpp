// inventory_index_test.cpp: the index moved forward change by change answers exactly like one built from scratch.
//
// A random inventory goes through random operations: the page's own (create, edit, move, delete, restore,
// local-only, tags, reminders) and the record changes a sync or import makes (photos, purges, parent loops, link
// and time edits). After every step the tables of a patched index are compared with a fresh build, and every view
// of an Inventory that keeps its index is compared with the same view of a new Inventory over the same store.
// The seed is fixed; TROVEFOLD_INVENTORY_SEED picks another, and a failure prints the seed and the step.
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stop_token>

#include "server/inventory/inventory_index.h"
#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

using trovefold::testing::IsOk;

std::uint64_t seedFromEnvironment()
{
    char const* text = std::getenv("TROVEFOLD_INVENTORY_SEED");
    if (text == nullptr || *text == '\0')
        return 20261215;
    return std::strtoull(text, nullptr, 10);
}

// Every table of an index in one canonical text (slot numbers and hash-map order left out, ids shown instead),
// so two indexes compare as strings.
std::string describe(StateIndex const& index)
{
    std::ostringstream out;
    auto const ids = [&](SlotList const& list) {
        std::string text;
        for (Slot const slot : list)
            text.append(index.ids[slot]).append(",");
        return text;
    };
    auto const recordIds = [](std::vector<json::Value const*> const& list) {
        std::string text;
        for (json::Value const* record : list)
            text.append(json::toCompact(*record)).append(",");
        return text;
    };
    auto const section = [&](std::string_view name, auto const& table, auto const& show) {
        std::map<std::string, std::string> sorted;
        for (auto const& [key, value] : table) {
            std::string shown = show(value);
            if (!shown.empty())
                sorted[std::string(key)] = std::move(shown);
        }
        out << "[" << name << "]\n";
        for (auto const& [key, value] : sorted)
            out << key << " = " << value << "\n";
    };
    // One per-slot table as id → value, for the slots `keep` selects.
    auto const bySlot = [&](auto const& table, auto const& keep) {
        std::map<std::string_view, typename std::decay_t<decltype(table)>::value_type const*> selected;
        for (Slot slot = 0; slot < index.size(); ++slot) {
            if (keep(slot))
                selected[index.ids[slot]] = &table[slot];
        }
        return selected;
    };
    auto const every = [](Slot) { return true; };
    auto const items = [&](Slot slot) { return index.isItem(slot); };
    auto const live = [&](Slot slot) { return index.isLive(slot); };
    auto const deleted = [&](Slot slot) { return index.isItem(slot) && index.isDeleted(slot); };
    auto const number = [](std::int64_t const* value) { return std::to_string(*value); };
    auto const attached = [&](auto const& member) {
        std::map<std::string_view, std::string> shown;
        for (Slot slot = 0; slot < index.size(); ++slot) {
            if (index.attached[slot])
                shown[index.ids[slot]] = member(*index.attached[slot]);
        }
        return shown;
    };
    auto const shownAsIs = [](std::string const& value) { return value; };
    auto const set = [&](std::string_view name, node::Flags bit) {
        std::set<std::string_view> sorted;
        for (Slot slot = 0; slot < index.size(); ++slot) {
            if (index.has(slot, bit))
                sorted.insert(index.ids[slot]);
        }
        out << "[" << name << "] ";
        for (std::string_view const id : sorted)
            out << id << ",";
        out << "\n";
    };
    section("items", bySlot(index.facts, items), [&](ItemFacts const* facts) {
        auto const slot = static_cast<Slot>(facts - index.facts.data());
        return json::toCompact(facts->record) + " parent=" + std::string(index.ids[index.parents[slot]])
            + " name=" + facts->lowerName + " note=" + facts->lowerNote + (index.isDeleted(slot) ? " deleted" : "")
            + (index.has(slot, node::Favorite) ? " favorite" : "");
    });
    auto const list = [&](SlotList const* children) { return ids(*children); };
    section("liveChildren", bySlot(index.liveChildren, every), list);
    section("trashChildren", bySlot(index.trashChildren, every), list);
    section("allChildren", bySlot(index.allChildren, every), list);
    section("liveDescendants", bySlot(index.liveDescendants, live), number);
    section("trashDescendants", bySlot(index.trashDescendants, deleted), number);
    auto const photoRecords = [&](std::vector<PhotoFacts const*> const& photos) {
        std::vector<json::Value const*> records;
        for (PhotoFacts const* photo : photos)
            records.push_back(&photo->record);
        return recordIds(records);
    };
    section("photos", attached([&](AttachedRecords const& a) { return photoRecords(a.photos); }), shownAsIs);
    section("shownPhotos", attached([&](AttachedRecords const& a) { return photoRecords(a.shownPhotos); }), shownAsIs);
    section("activeReminder", attached([](AttachedRecords const& a) {
        return a.activeReminder == nullptr ? std::string() : json::toCompact(*a.activeReminder);
    }),
        shownAsIs);
    section("tags", attached([&](AttachedRecords const& a) { return recordIds(a.tags); }), shownAsIs);
    section("liveTags", index.liveTags, [](json::Value const* t) { return json::toCompact(*t); });
    section("tagLowerNames", index.tagLowerNames, [](std::string const& name) { return name; });
    set("directlyExcluded", node::DirectlyExcluded);
    set("localOnly", node::LocalOnly);
    set("hasExcludedDescendant", node::HasExcludedDescendant);
    set("withReminder", node::WithReminder);
    set("withPhotos", node::WithPhotos);
    std::map<std::string_view, std::string_view> searchSlots;
    for (Slot slot = 0; slot < index.size(); ++slot) {
        std::size_t const entry = index.searchText.entryOf[slot];
        if (entry == StateIndex::SearchText::NoEntry)
            continue;
        std::size_t const end = entry + 1 < index.searchText.starts.size() ? index.searchText.starts[entry + 1]
                                                                           : index.searchText.text.size();
        searchSlots[index.ids[slot]]
            = std::string_view(index.searchText.text)
                  .substr(index.searchText.starts[entry], end - index.searchText.starts[entry]);
    }
    section("searchText", searchSlots, [](std::string_view text) { return std::string(text); });
    section("effectiveUpdated", bySlot(index.effectiveUpdated, items), number);
    section("searchModified", bySlot(index.searchModified, items), number);
    return out.str();
}

// The index's "updated" sort keys as the table the listing sort computes from a state.
EffectiveTimes effectiveTimesOf(StateIndex const& index)
{
    EffectiveTimes times;
    for (Slot slot = 0; slot < index.size(); ++slot) {
        if (index.isItem(slot))
            times.emplace(std::string(index.ids[slot]), index.effectiveUpdated[slot]);
    }
    return times;
}

std::string compact(json::Array const& list) { return json::toCompact(json::Value(list)); }

std::string compact(Result<json::Value> const& result)
{
    return result ? json::toCompact(*result) : "error: " + result.error().text();
}

class InventoryIndexTest : public InventoryFixture {
protected:
    static constexpr std::array<std::string_view, 7> Words
        = { "Коробка", "коробка", "Полка", "Кабель", "шуруп", "Ящик", "Box" };

    std::mt19937_64 m_random { seedFromEnvironment() };
    int m_photoCounter = 0;

    std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random); }
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
    std::string word() { return std::string(Words[below(Words.size())]); }

    std::vector<std::string> itemIds(bool wantDeleted, bool any = false)
    {
        std::vector<std::string> out;
        for (auto const& [id, item] : state()->items) {
            if (boolVal(item.get("purged")))
                continue;
            if (any || boolVal(item.get("deleted")) == wantDeleted)
                out.push_back(id);
        }
        return out;
    }
    std::string pick(std::vector<std::string> const& ids)
    {
        return ids.empty() ? std::string() : ids[below(ids.size())];
    }

    // A starting tree: rooms, shelves, boxes, with some of everything.
    void createStartingTree()
    {
        for (int i = 0; i < 40; ++i) {
            std::vector<std::string> const live = itemIds(false);
            create(word(), i < 4 || live.empty() ? std::string() : pick(live));
        }
    }

    std::vector<std::string> liveTagIds()
    {
        std::vector<std::string> out;
        for (json::Value const& tag : state()->tags) {
            if (!boolVal(tag.get("deleted")))
                out.push_back(stringVal(tag.get("id")));
        }
        return out;
    }

    // One random change; returns its name for the failure trace.
    std::string step()
    {
        std::vector<std::string> const live = itemIds(false);
        std::string const someLive = pick(live);
        switch (below(16)) {
        case 0:
        case 1: {
            std::string const parent = chance(20) ? std::string() : someLive;
            std::string extra = R"({"note": ")" + word() + R"("})";
            if (chance(50))
                extra = R"({"purchasePriceMinor": )" + std::to_string(below(5000)) + R"(, "quantity": )"
                    + std::to_string(1 + below(4)) + "}";
            create(word() + " " + std::to_string(below(20)), parent, extra);
            return "create";
        }
        case 2: {
            if (someLive.empty())
                return "edit (none)";
            json::Value input = json::Value::newObject();
            input.set("name", json::Value(word()));
            input.set("favorite", chance(40));
            static_cast<void>(inventory().update(someLive, input));
            return "edit " + someLive;
        }
        case 3: {
            std::string const target = chance(25) ? std::string() : pick(live);
            static_cast<void>(inventory().moveItems({ pick(live), pick(live) }, target)); // refusals are fine too
            return "move under " + target;
        }
        case 4: static_cast<void>(inventory().deleteItem(someLive)); return "delete " + someLive;
        case 5: {
            std::string const trashed = pick(itemIds(true));
            static_cast<void>(inventory().restore(trashed));
            return "restore " + trashed;
        }
        case 6: {
            json::Value input = json::Value::newObject();
            input.set("localOnly", chance(60));
            static_cast<void>(inventory().update(someLive, input));
            return "local-only " + someLive;
        }
        case 7: {
            if (chance(30) || liveTagIds().empty()) {
                json::Value input = json::Value::newObject();
                input.set("name", json::Value(word()));
                static_cast<void>(inventory().createTag(input));
            }
            std::vector<std::string> chosen;
            for (std::string const& tag : liveTagIds()) {
                if (chance(40))
                    chosen.push_back(tag);
            }
            static_cast<void>(inventory().setItemTags(someLive, chosen));
            return "tags of " + someLive;
        }
        case 8: {
            std::string const tag = pick(liveTagIds());
            if (chance(50)) {
                json::Value input = json::Value::newObject();
                input.set("name", json::Value(word() + std::to_string(below(3))));
                static_cast<void>(inventory().updateTag(tag, input));
                return "rename tag " + tag;
            }
            static_cast<void>(inventory().deleteTag(tag));
            return "delete tag " + tag;
        }
        case 9: {
            std::string const owner = pick(itemIds(false, true));
            if (owner.empty())
                return "photo (none)";
            std::string const photoId = "photo-" + std::to_string(++m_photoCounter);
            addPhoto(owner, photoId, static_cast<std::int64_t>(below(3)), chance(70),
                static_cast<std::int64_t>(1000 + below(5)));
            return "photo " + photoId + " for " + owner;
        }
        case 10: {
            if (state()->photos.empty())
                return "photo change (none)";
            auto const& photos = state()->photos;
            std::string const photoId
                = std::next(photos.begin(), static_cast<std::ptrdiff_t>(below(photos.size())))->first;
            std::string const field = chance(50) ? "deleted" : (chance(50) ? "purged" : "sortOrder");
            seed([&](data::State& s) {
                auto& photo = s.photos.find(photoId)->second;
                if (field == "sortOrder")
                    photo.set("sortOrder", json::Value::integer(static_cast<std::int64_t>(below(3))));
                else
                    photo.set(field, true);
                photo.set("updatedAtMillis", json::Value::integer(static_cast<std::int64_t>(2000 + below(5))));
            });
            return "photo " + field + " " + photoId;
        }
        case 11: {
            std::string const owner = pick(live);
            if (chance(60)) {
                auto const input = parseJson(
                    R"({"text": "Проверить", "triggerAtMillis": )" + std::to_string(1000 + below(100)) + "}");
                static_cast<void>(inventory().saveReminder(owner, input));
                return "reminder for " + owner;
            }
            if (chance(50))
                static_cast<void>(inventory().deleteReminder(owner));
            else if (!state()->reminders.empty())
                static_cast<void>(inventory().updateReminderStatus(
                    stringVal(state()->reminders[below(state()->reminders.size())].get("id")),
                    chance(50) ? "complete" : "reactivate"));
            return "reminder change for " + owner;
        }
        case 12: {
            std::string const victim = pick(itemIds(false, true));
            if (victim.empty())
                return "purge (none)";
            seed([&](data::State& s) {
                auto& record = s.items.find(victim)->second;
                record.set("deleted", true);
                record.set("purged", true);
            });
            return "purge " + victim;
        }
        case 13: {
            // A sync can bring parent links that form a loop; the views must still agree.
            std::string const child = pick(live);
            std::string const parent = pick(live);
            if (child.empty() || !chance(30))
                return "loop (skipped)";
            setField(parent, "parentId", json::Value(child));
            return "parent of " + parent + " set to " + child;
        }
        case 14: {
            if (someLive.empty())
                return "time (none)";
            setField(someLive, "updatedAtMillis", json::Value::integer(static_cast<std::int64_t>(below(4000))));
            return "time of " + someLive;
        }
        default: {
            if (state()->itemTags.empty())
                return "link (none)";
            std::size_t const at = below(state()->itemTags.size());
            bool const remove = chance(30);
            seed([&](data::State& s) {
                if (remove)
                    s.itemTags.erase(s.itemTags.begin() + static_cast<std::ptrdiff_t>(at));
                else
                    s.itemTags[at].set("deleted", true);
            });
            return remove ? "link removed" : "link deleted";
        }
        }
    }

    // Every view of the inventory that keeps its index against a new inventory over the same store.
    void expectSameViews(Inventory const& fresh)
    {
        std::vector<std::string> parents = { "" };
        for (int i = 0; i < 4; ++i)
            parents.push_back(pick(itemIds(false, true)));
        for (std::string_view const mode : { "name", "created", "updated" }) {
            ListOptions const options { std::string(mode), chance(50), chance(70) };
            for (std::string const& parent : parents) {
                std::string const level = compact(fresh.listSorted(parent, "", false, options));
                EXPECT_EQ(compact(inventory().listSorted(parent, "", false, options)), level)
                    << "level " << parent << " by " << mode;
                EXPECT_EQ(inventory().listingText(parent, "", false, options), R"({"items":)" + level + "}")
                    << "written level " << parent << " by " << mode;
            }
            EXPECT_EQ(compact(inventory().favorites(options)), compact(fresh.favorites(options))) << mode;
        }
        std::string const query = chance(50) ? word() : "о";
        EXPECT_EQ(
            compact(inventory().listSorted("", query, false, {})), compact(fresh.listSorted("", query, false, {})))
            << "search " << query;
        EXPECT_EQ(inventory().listingText("", query, false, {}),
            R"({"items":)" + compact(fresh.listSorted("", query, false, {})) + "}")
            << "written search " << query;
        EXPECT_EQ(compact(inventory().listSorted("", "", true, {})), compact(fresh.listSorted("", "", true, {})));
        EXPECT_EQ(inventory().listingText("", "", true, {}),
            R"({"items":)" + compact(fresh.listSorted("", "", true, {})) + "}");
        EXPECT_EQ(compact(inventory().listSorted("", query, true, {})), compact(fresh.listSorted("", query, true, {})));
        for (std::string const& id : itemIds(false, true))
            EXPECT_EQ(compact(inventory().detail(id)), compact(fresh.detail(id))) << "detail " << id;
        EXPECT_EQ(inventory().treeText(), fresh.treeText());
        EXPECT_EQ(json::toCompact(inventory().costSummary()), json::toCompact(fresh.costSummary()));
        // The inventory sums over its index; the plain state walk must agree, parent loops included.
        EXPECT_EQ(json::toCompact(inventory().costSummary()), json::toCompact(costSummary(*state())));
        EXPECT_EQ(compact(inventory().tags()), compact(fresh.tags()));
        for (std::string const& tag : liveTagIds()) {
            auto const mine = inventory().tagItems(tag);
            auto const theirs = fresh.tagItems(tag);
            EXPECT_EQ(mine ? compact(*mine) : mine.error().text(), theirs ? compact(*theirs) : theirs.error().text());
        }
        std::vector<std::string> const requests = {
            R"({"query": ")" + word() + R"(", "inName": true, "inNote": true, "inTags": true, "inPath": true})",
            R"({"query": "о ›", "inPath": true, "includeTrash": true, "photos": "yes"})",
            R"({"favoriteOnly": true, "contents": "no", "sync": "synced"})",
            R"({"sync": "mixed", "remindersOnly": false, "includeTrash": true})",
            R"({"sync": "localOnly", "contents": "yes", "photos": "no"})",
            R"({"remindersOnly": true, "modifiedFrom": 1500})",
            R"({"withinCurrentLocation": true, "currentParentId": ")" + pick(itemIds(false)) + R"("})",
            R"({"includedTagIds": [")" + pick(liveTagIds()) + R"("], "tagMode": "all", "includeTrash": true})",
            R"({"excludedTagIds": [")" + pick(liveTagIds()) + R"("]})",
        };
        for (std::string const& text : requests) {
            json::Value const request = parseJson(text);
            EXPECT_EQ(compact(inventory().advancedSearch(request)), compact(fresh.advancedSearch(request))) << text;
        }
    }
};

TEST_F(InventoryIndexTest, PatchedIndexAndCachedViewsMatchAFreshBuildAfterEveryChange)
{
    std::uint64_t const seed = seedFromEnvironment();
    SCOPED_TRACE("TROVEFOLD_INVENTORY_SEED=" + std::to_string(seed));
    createStartingTree();

    auto patched = buildStateIndex(state());
    int patches = 0;
    int rebuilds = 0;
    constexpr int Steps = 160;
    for (int i = 0; i < Steps; ++i) {
        std::string const what = step();
        SCOPED_TRACE("step " + std::to_string(i) + ": " + what);
        if (patchStateIndex(*patched, state())) {
            ++patches;
        } else {
            ++rebuilds;
            patched = buildStateIndex(state());
        }
        ASSERT_EQ(describe(*patched), describe(*buildStateIndex(state())));

        Inventory const fresh(store(), std::string(Device));
        expectSameViews(fresh);
        if (HasFailure())
            return;
    }
    // Only loops the random steps make may force a full build; the test must mostly exercise the patch.
    EXPECT_GT(patches, Steps * 3 / 4) << rebuilds << " rebuilds";
}

// A photo record that changes its item or leaves the state (which the random steps never do) moves between the
// photo lists of a patched index exactly as a build would place it; a photo that comes back gets its old number.
TEST_F(InventoryIndexTest, PhotoMovedRemovedOrBackIsPatchedLikeABuild)
{
    std::string const shelf = create("Полка");
    std::string const box = create("Коробка", shelf);
    addPhoto(shelf, "p1", 0, false);
    addPhoto(shelf, "p2", 1, false);
    addPhoto(box, "p3", 0, false);
    auto patched = buildStateIndex(state());
    json::Value const removed = state()->photos.find("p2")->second;
    for (auto const& change : std::vector<std::function<void(data::State&)>> {
             [&](data::State& s) { s.photos.find("p1")->second.set("itemId", json::Value(box)); },
             [&](data::State& s) { s.photos.erase("p2"); },
             [&](data::State& s) { s.photos.find("p3")->second.set("itemId", json::Value("ghost")); },
             [&](data::State& s) { s.photos.insert_or_assign("p2", removed); },
         }) {
        seed(change);
        ASSERT_TRUE(patchStateIndex(*patched, state()));
        ASSERT_EQ(describe(*patched), describe(*buildStateIndex(state())));
    }
    EXPECT_EQ(patched->photosOf(patched->slotOf(box)).size(), 1u);
    EXPECT_EQ(patched->photosOf(patched->slotOf(shelf)).size(), 1u);
}

// The build derives the "updated" sort key from its own tables; through the same random changes (parent loops
// included) it must equal the table the listing sort computes from the state.
TEST_F(InventoryIndexTest, BuiltEffectiveTimesEqualTheStateWalk)
{
    std::uint64_t const seed = seedFromEnvironment();
    SCOPED_TRACE("TROVEFOLD_INVENTORY_SEED=" + std::to_string(seed));
    createStartingTree();
    for (int i = 0; i < 120; ++i) {
        std::string const what = step();
        SCOPED_TRACE("step " + std::to_string(i) + ": " + what);
        ASSERT_EQ(effectiveTimesOf(*buildStateIndex(state())), effectiveUpdatedAtByItem(state()->items));
    }
}

// A reader that still holds the index when a change arrives must not see it patched under its feet.
TEST_F(InventoryIndexTest, IndexHeldByAReaderIsNotPatched)
{
    std::string const box = create("Коробка");
    auto const held = inventory().indexFor(state());
    std::string const before = describe(*held);
    create("Винт", box);
    auto const current = inventory().indexFor(state());
    EXPECT_NE(current.get(), held.get());
    EXPECT_EQ(describe(*held), before);
    EXPECT_EQ(current->children(current->liveChildren, box).size(), 1u);
}

// A build that is asked to stop gives up instead of finishing, so closing a workspace never waits for it.
TEST_F(InventoryIndexTest, StoppedBuildGivesUp)
{
    for (int i = 0; i < 50; ++i)
        create("Teil " + std::to_string(i));
    std::stop_source stop;
    EXPECT_NE(buildStateIndex(state(), stop.get_token()), nullptr);
    stop.request_stop();
    EXPECT_EQ(buildStateIndex(state(), stop.get_token()), nullptr);
}

// The warm-up's index is the one readers get, it is patched forward like any other, and an inventory destroyed
// while its warm-up runs leaves no thread behind (the sanitizers would see one reading a freed store).
TEST_F(InventoryIndexTest, WarmUpIndexServesReadersAndIsPatchedForward)
{
    std::string const box = create("Kiste");
    for (int i = 0; i < 200; ++i)
        create("Schraube " + std::to_string(i), i % 2 == 0 ? box : std::string());

    Inventory warmed(store(), std::string(Device));
    warmed.startWarmUp();
    warmed.startWarmUp(); // a second call is harmless
    StateIndex const* address = nullptr;
    {
        auto const first = warmed.indexFor(state());
        EXPECT_EQ(first->state, state());
        EXPECT_EQ(describe(*first), describe(*buildStateIndex(state())));
        EXPECT_EQ(warmed.indexFor(state()).get(), first.get()) << "built twice";
        address = first.get();
    }
    create("Mutter", box); // nobody holds the index now, so this change is patched into it
    auto const patched = warmed.indexFor(state());
    EXPECT_EQ(patched.get(), address) << "rebuilt instead of patched";
    EXPECT_EQ(describe(*patched), describe(*buildStateIndex(state())));
    EXPECT_EQ(compact(warmed.listSorted(box, "", false, ListOptions {})),
        compact(inventory().listSorted(box, "", false, ListOptions {})));

    for (int i = 0; i < 20; ++i) {
        Inventory closing(store(), std::string(Device));
        closing.startWarmUp();
    }
}

} // namespace
} // namespace trovefold::inventory::testing
