// sync_engine_convergence_test.cpp: random histories of several devices, in memory and over real WebDAV servers,
// always end with every device holding the same records.
#include "tests/unit/sync/sync_engine_fixture.h"

namespace trovefold::sync {
namespace {

TEST_F(SyncEngineTest, RandomEditsConverge)
{
    // A fixed seed keeps CI repeatable; TROVEFOLD_SYNC_SEED explores others (the trace prints the one used).
    char const* seedText = std::getenv("TROVEFOLD_SYNC_SEED");
    std::uint32_t const seed
        = seedText != nullptr ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10)) : 20261215U;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    auto pick = [&random](std::size_t count) { return random() % count; };
    std::vector<Device*> devices = { &device("desktop-a"), &device("desktop-b"), &device("desktop-c") };
    std::vector<std::string> items;
    int photos = 0;
    std::set<std::string> everSynced;
    auto sync = [&](Device& d) {
        auto const result = d.sync();
        std::lock_guard const lock(m_folder->mutex);
        for (auto const& [owner, document] : m_folder->snapshots) {
            auto const snapshot = mapToSnapshot(document);
            EXPECT_THAT(snapshot, IsOk());
            if (!snapshot)
                continue;
            for (auto const& item : snapshot->items)
                everSynced.insert(stringVal(item.get("id")));
        }
        return result;
    };
    auto exclusion = [](Device const& d, bool excluded) {
        return R"({"ownerDeviceId":")" + d.id() + R"(","excluded":)" + (excluded ? "true" : "false") + "}";
    };

    for (int step = 0; step < 80; ++step) {
        std::size_t const who = pick(devices.size());
        Device& d = *devices[who];
        std::size_t const action = items.empty() ? 0 : pick(10);
        std::size_t const itemIndex = items.empty() ? 0 : pick(items.size());
        std::string const item = items.empty() ? std::string() : items[itemIndex];
        switch (action) {
        case 0: {
            std::string const id = "item-" + std::to_string(items.size());
            std::string const parent = items.empty() || pick(2) == 0 ? "null" : "\"" + items[pick(items.size())] + "\"";
            d.put("item", id, R"({"name":")" + id + R"(","parentId":)" + parent + "}");
            items.push_back(id);
            break;
        }
        case 1: d.put("item", item, R"({"name":"renamed )" + std::to_string(step) + R"("})"); break;
        case 2: d.put("item", item, R"({"deleted":true})"); break;
        case 3:
            d.addPhoto("photo-" + std::to_string(photos), item, "bytes " + std::to_string(photos));
            ++photos;
            break;
        case 4:
            if (photos > 0)
                d.put("photo", "photo-" + std::to_string(pick(static_cast<std::size_t>(photos))),
                    R"({"deleted":true,"imageHash":null})");
            break;
        case 5:
            d.put("itemTag", "",
                R"({"itemId":")" + item + R"(","tagId":"tag-)" + std::to_string(pick(3)) + R"(","deleted":)"
                    + (pick(2) == 0 ? "true" : "false") + "}");
            break;
        case 6:
            d.put("reminder", "rem-" + item,
                R"({"itemId":")" + item + R"(","text":"step )" + std::to_string(step) + "\"}");
            break;
        case 7:
        case 8:
            // A branch is claimed by one device only (two devices claiming the same one is a conflict of its own):
            // the device whose turn the item's number is marks it, or releases its mark.
            if (itemIndex % devices.size() == who)
                d.put("exclusion", item, exclusion(d, action == 7));
            break;
        default:
            if (pick(6) == 0) {
                d.put("item", item, R"({"purged":true})");
            } else {
                ASSERT_THAT(sync(d), IsOk()) << "step " << step;
            }
            break;
        }
        if (pick(4) == 0) {
            ASSERT_THAT(sync(*devices[pick(devices.size())]), IsOk()) << "step " << step;
        }
    }
    // Every mark released by its owner, then rounds until the releases and the branches they free have travelled.
    for (Device* d : devices)
        ASSERT_THAT(sync(*d), IsOk());
    for (Device* d : devices) {
        auto const state = d->store().snapshot();
        for (auto const& [root, record] : state->exclusions) {
            if (boolVal(record.get("excluded")) && stringVal(record.get("ownerDeviceId")) == d->id())
                d->put("exclusion", root, exclusion(*d, false));
        }
    }
    std::ranges::shuffle(devices, random);
    for (int round = 0; round < 3; ++round) {
        for (Device* d : devices)
            ASSERT_THAT(sync(*d), IsOk());
    }
    auto const finalState = devices[0]->store().snapshot();
    EXPECT_GT(finalState->items.size(), 5U) << "the random walk must leave something to compare";
    for (auto const& id : everSynced)
        EXPECT_TRUE(finalState->items.contains(id)) << id << " reached the cloud once and is lost";
    for (Device* d : devices) {
        EXPECT_EQ(d->records(), devices[0]->records()) << d->id() << " differs from " << devices[0]->id();
        for (auto const& [id, photo] : d->store().snapshot()->photos) {
            if (!boolVal(photo.get("deleted"))) {
                EXPECT_TRUE(d->store().imageExists(id)) << d->id() << " lacks the file of " << id;
            }
        }
    }
}

// Three devices against a real WebDAV server: edits on every side, syncs in turn, identical records and files.
class SyncOverWebDAVTest : public SyncEngineTest,
                           public ::testing::WithParamInterface<trovefold::testing::WebDAVKind> { };

TEST_P(SyncOverWebDAVTest, ThreeDevicesConverge)
{
    if (!trovefold::testing::webDAVAvailable(GetParam()))
        GTEST_SKIP() << trovefold::testing::webDAVName(GetParam()) << " is not installed";
    std::unique_ptr<trovefold::testing::WebDAVServer> server = trovefold::testing::startWebDAV(GetParam(), m_dir);
    ASSERT_NE(server, nullptr);
    std::vector<Device*> devices = { &device("desktop-a"), &device("desktop-b"), &device("phone-c") };
    for (Device* d : devices) {
        d->realCloud
            = [&server](std::shared_ptr<cloud::EventLog> log) -> Result<std::shared_ptr<cloud::CloudTransport>> {
            return TF_TRY(cloud::newWebDAV("webdav", server->url, server->user, server->password, std::move(log)));
        };
    }
    Device& a = *devices[0];
    Device& b = *devices[1];
    Device& c = *devices[2];
    a.put("item", "garage", R"({"name":"Garage"})");
    a.put("item", "drill", R"({"name":"Drill","parentId":"garage"})");
    a.addPhoto("drill-1", "drill", std::string(300000, 'd'));
    a.addPhoto("drill-2", "drill", "second drill photo");
    ASSERT_THAT(a.sync(), IsOk());

    b.put("item", "attic", R"({"name":"Attic"})");
    b.addPhoto("attic-1", "attic", "attic photo");
    ASSERT_THAT(b.sync(), IsOk());
    c.put("item", "drill", R"({"note":"older edit that loses"})");
    // Stamps are milliseconds: let the clock pass C's stamp so that B's edit is the later one (an equal stamp
    // would rightly go to the larger device id, "phone-c").
    std::int64_t const cStamp = int64Val(c.store().snapshot()->items.at("drill").get("revisionCounter"));
    while (nowMillis() <= cStamp)
        std::this_thread::yield();
    b.put("item", "drill", R"({"name":"Cordless drill"})");
    b.put("photo", "drill-2", R"({"deleted":true,"imageHash":null})");

    c.put("itemTag", "", R"({"itemId":"attic","tagId":"tag-dusty"})");
    ASSERT_THAT(c.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    for (int round = 0; round < 2; ++round) {
        for (Device* d : devices)
            ASSERT_THAT(d->sync(), IsOk()) << d->id();
    }
    for (Device* d : devices) {
        SCOPED_TRACE(d->id());
        EXPECT_EQ(d->records(), a.records());
        auto const state = d->store().snapshot();
        EXPECT_EQ(stringVal(state->items.at("drill").get("name")), "Cordless drill");
        EXPECT_TRUE(boolVal(state->photos.at("drill-2").get("deleted")));
        EXPECT_EQ(*d->store().readImage("drill-1"), std::string(300000, 'd'));
        EXPECT_EQ(*d->store().readImage("attic-1"), "attic photo");
        EXPECT_FALSE(d->store().imageExists("drill-2"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncOverWebDAVTest, ::testing::ValuesIn(trovefold::testing::AllWebDAVKinds),
    [](auto const& param) { return trovefold::testing::webDAVName(param.param); });

} // namespace
} // namespace trovefold::sync
