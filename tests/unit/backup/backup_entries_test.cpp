// backup_entries_test.cpp: the photo entry names of an item with several photos, archives of older exports that
// name one picture per item, and archives that carry no tag list.
#include "server/backup/backup_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "server/backup/zip_archive.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_of.h"

namespace trovefold::backup {
namespace {

using testing::archiveBytes;
using ::testing::ElementsAre;
using testing::IsOk;
using testing::TempDir;
using testing::zipOf;

json::Value parsed(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

std::unique_ptr<data::Store> openStore(std::filesystem::path const& root)
{
    auto store = data::Store::open(root, [](auto const&) -> Result<> { return {}; });
    EXPECT_THAT(store, IsOk());
    return store ? std::move(*store) : nullptr;
}

constexpr std::string_view Manifest = R"({"format":"trovefold-android","formatVersion":2})";

struct BackupEntriesTest : ::testing::Test {
    TempDir dir;
    std::unique_ptr<data::Store> store = openStore(dir / "ws");
    BackupManager manager { *store, "dev-b" };
};

// Photos stored with sortOrder 2, 0 and 1 (one id with a slash): the first is images/<item>.bin, the others
// images/<item>-<photo>.bin in sortOrder, and a fresh workspace gets all three back in that order.
TEST_F(BackupEntriesTest, ItemWithThreePhotosGetsOneEntryPerPhotoInSortOrder)
{
    ASSERT_THAT(store->saveImage("ph-late", "late bytes"), IsOk());
    ASSERT_THAT(store->saveImage("ph-first", "first bytes"), IsOk());
    ASSERT_THAT(store->saveImage("ph/mid", "middle bytes"), IsOk());
    ASSERT_THAT(store->update([](data::State& state) -> Result<> {
        state.items["shelf"] = parsed(R"({"id":"shelf","name":"Shelf","createdAtMillis":1,"updatedAtMillis":2})");
        state.photos["ph-late"] = parsed(R"({"id":"ph-late","itemId":"shelf","sortOrder":2,"createdAtMillis":5})");
        state.photos["ph-first"] = parsed(R"({"id":"ph-first","itemId":"shelf","sortOrder":0})");
        state.photos["ph/mid"] = parsed(R"({"id":"ph/mid","itemId":"shelf","sortOrder":1})");
        return {};
    }),
        IsOk());
    auto const exported = manager.exportBackup();
    ASSERT_THAT(exported, IsOk());

    std::string const archive = archiveBytes(*exported);
    auto reader = ZipReader::open(archive);
    ASSERT_THAT(reader, IsOk());
    std::vector<std::string> images;
    for (auto const& entry : (*reader)->entries()) {
        if (entry.name.starts_with("images/"))
            images.push_back(entry.name);
    }
    EXPECT_THAT(images, ElementsAre("images/shelf-ph-late.bin", "images/shelf-ph_mid.bin", "images/shelf.bin"));
    auto const contentOf = [&](std::string const& name) {
        auto bytes = (*reader)->read((*reader)->find(name), 1024);
        return bytes.value_or("<unreadable>");
    };
    EXPECT_EQ(contentOf("images/shelf.bin"), "first bytes");
    EXPECT_EQ(contentOf("images/shelf-ph_mid.bin"), "middle bytes");
    EXPECT_EQ(contentOf("images/shelf-ph-late.bin"), "late bytes");

    auto const items = readZipJSON(**reader, "items.json");
    ASSERT_THAT(items, IsOk());
    ASSERT_EQ(items->array().size(), 1U);
    json::Value const& shelf = items->array()[0];
    EXPECT_EQ(stringVal(shelf.get("imageEntry")), "images/shelf.bin");
    EXPECT_EQ(json::toCompact(shelf.get("photoEntries")),
        R"([{"createdAtMillis":0,"entry":"images/shelf.bin","id":"ph-first","sortOrder":0,"updatedAtMillis":0},)"
        R"({"createdAtMillis":0,"entry":"images/shelf-ph_mid.bin","id":"ph/mid","sortOrder":1,"updatedAtMillis":0},)"
        R"({"createdAtMillis":5,"entry":"images/shelf-ph-late.bin","id":"ph-late","sortOrder":2,"updatedAtMillis":0}])");

    TempDir other;
    auto fresh = openStore(other / "fresh");
    ASSERT_THAT(BackupManager(*fresh, "dev-c").importBackup(archiveBytes(*exported)), IsOk());
    auto const state = fresh->snapshot();
    std::vector<std::string> photos;
    for (auto const& id : { "ph-first", "ph/mid", "ph-late" }) {
        ASSERT_TRUE(state->photos.contains(id)) << id;
        photos.push_back(std::to_string(int64Val(state->photos.at(id).get("sortOrder"))) + " "
            + fresh->readImage(id).value_or("<missing>"));
    }
    EXPECT_THAT(photos, ElementsAre("0 first bytes", "1 middle bytes", "2 late bytes"));
}

// An export of an older version names one picture per item through "imageEntry" and has no photo list.
TEST_F(BackupEntriesTest, OldExportWithOnlyImageEntryGetsOneLegacyPhoto)
{
    std::string const archive = zipOf({ { "manifest.json", std::string(Manifest) },
        { "items.json",
            R"([{"id":"lamp","name":"Lamp","imageEntry":"images/lamp.bin","createdAtMillis":111,"updatedAtMillis":222},)"
            R"({"id":"bare","name":"Bare","imageEntry":null}])" },
        { "images/lamp.bin", "old lamp picture" } });
    auto const summary = manager.importBackup(archive);
    ASSERT_THAT(summary, IsOk());
    EXPECT_EQ(json::toCompact(*summary), R"({"images":1,"objects":2,"reminders":0,"tags":0})");
    auto const state = store->snapshot();
    ASSERT_EQ(state->photos.size(), 1U);
    ASSERT_TRUE(state->photos.contains("legacy-photo-lamp"));
    json::Value const& photo = state->photos.at("legacy-photo-lamp");
    EXPECT_EQ(stringVal(photo.get("itemId")), "lamp");
    EXPECT_EQ(int64Val(photo.get("sortOrder")), 0);
    EXPECT_EQ(stringVal(photo.get("imageHash")), sha256Hex("old lamp picture"));
    EXPECT_EQ(int64Val(photo.get("createdAtMillis")), 111);
    EXPECT_EQ(int64Val(photo.get("updatedAtMillis")), 222);
    EXPECT_FALSE(boolVal(photo.get("deleted")));
    EXPECT_EQ(*store->readImage("legacy-photo-lamp"), "old lamp picture");
    EXPECT_EQ(stringVal(state->items.at("lamp").get("imageHash")), sha256Hex("old lamp picture"));
}

// Tags are never tombstoned by an import, and links only when the archive brings a link list for the item.
TEST_F(BackupEntriesTest, ArchiveWithoutTagListsLeavesTheStoredTagsAlone)
{
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> extraEntries;
        bool linkDeleted;
    };
    std::vector<Case> const cases = {
        { "no tags.json, no item_tags.json", {}, false },
        { "empty tags.json", { { "tags.json", "[]" } }, false },
        { "empty item_tags.json", { { "item_tags.json", "[]" } }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        auto target = openStore(caseDir / "ws");
        ASSERT_THAT(target->update([](data::State& state) -> Result<> {
            state.items["box"] = parsed(R"({"id":"box","name":"Box","revisionCounter":5,"revisionDeviceId":"dev-a"})");
            state.tags.push_back(parsed(
                R"({"id":"t1","name":"Red","normalizedName":"red","revisionCounter":5,"revisionDeviceId":"dev-a"})"));
            state.itemTags.push_back(
                parsed(R"({"itemId":"box","tagId":"t1","revisionCounter":5,"revisionDeviceId":"dev-a"})"));
            return {};
        }),
            IsOk());
        std::string const tagBefore = json::toCompact(target->snapshot()->tags.at(0));
        std::string const linkBefore = json::toCompact(target->snapshot()->itemTags.at(0));

        std::vector<std::pair<std::string, std::string>> entries = { { "manifest.json", std::string(Manifest) },
            { "items.json", R"([{"id":"box","name":"Box from the archive"}])" } };
        entries.insert(entries.end(), c.extraEntries.begin(), c.extraEntries.end());
        auto const summary = BackupManager(*target, "dev-b").importBackup(zipOf(entries));
        ASSERT_THAT(summary, IsOk());

        auto const state = target->snapshot();
        EXPECT_EQ(stringVal(state->items.at("box").get("name")), "Box from the archive");
        ASSERT_EQ(state->tags.size(), 1U);
        EXPECT_EQ(json::toCompact(state->tags[0]), tagBefore);
        ASSERT_EQ(state->itemTags.size(), 1U);
        EXPECT_EQ(boolVal(state->itemTags[0].get("deleted")), c.linkDeleted);
        if (!c.linkDeleted) {
            EXPECT_EQ(json::toCompact(state->itemTags[0]), linkBefore);
        }
    }
}

} // namespace
} // namespace trovefold::backup
