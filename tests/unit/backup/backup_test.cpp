#include "server/backup/backup_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "server/backup/zip_archive.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_of.h"

namespace trovefold::backup {
namespace {

using testing::archiveBytes;
using testing::FailsWithText;
using testing::IsOk;
using testing::TempDir;
using testing::zipOf;

std::unique_ptr<data::Store> openStore(std::filesystem::path const& root)
{
    auto store = data::Store::open(root, [](auto const&) -> Result<> { return {}; });
    EXPECT_TRUE(store.has_value());
    return std::move(*store);
}

json::Value parsed(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

json::Value item(std::string id, std::string parent, std::string name)
{
    return parsed(R"({"id":")" + id + R"(","parentId":")" + parent + R"(","name":")" + name
        + R"(","createdAtMillis":1000,"updatedAtMillis":2000})");
}

// A rich workspace: a tree, photos (one deleted, one with a missing file), tags, links, reminders,
// a local-only branch and keys this version does not know.
void fillRichStore(data::Store& store)
{
    ASSERT_THAT(store.saveImage("p1", "photo-one"), IsOk());
    ASSERT_THAT(store.saveImage("p2", "photo-two"), IsOk());
    ASSERT_THAT(store.saveImage("p3", "photo-three"), IsOk());
    ASSERT_THAT(store.saveImage("gone", "deleted photo"), IsOk());
    ASSERT_THAT(store.update([](data::State& state) -> Result<> {
        state.items["room"] = item("room", "", "Room <A> & B");
        state.items["box"] = item("box", "room", "Box");
        state.items["thing/1"] = item("thing/1", "box", "Thing");
        state.items["attic"] = item("attic", "", "Attic");
        state.items["trashed"] = parsed(
            R"({"id":"trashed","name":"Old","deleted":true,"deletedAtMillis":5,"createdAtMillis":1,"updatedAtMillis":2})");
        state.photos["p1"]
            = parsed(R"({"id":"p1","itemId":"box","sortOrder":2,"createdAtMillis":7,"updatedAtMillis":8})");
        state.photos["p2"]
            = parsed(R"({"id":"p2","itemId":"box","sortOrder":0,"createdAtMillis":7,"updatedAtMillis":8})");
        state.photos["p3"]
            = parsed(R"({"id":"p3","itemId":"thing/1","sortOrder":0,"createdAtMillis":3,"updatedAtMillis":4})");
        state.photos["gone"] = parsed(R"({"id":"gone","itemId":"box","sortOrder":1,"deleted":true})");
        state.photos["nofile"] = parsed(R"({"id":"nofile","itemId":"attic","sortOrder":0})");
        state.exclusions["attic"] = parsed(R"({"rootId":"attic","excluded":true,"ownerDeviceId":"dev-a"})");
        state.tags.push_back(parsed(
            R"({"id":"t1","name":"Red","normalizedName":"red","color":"#f00","futureKey":1,"createdAtMillis":1,"updatedAtMillis":1})"));
        state.itemTags.push_back(
            parsed(R"({"itemId":"box","tagId":"t1","createdAtMillis":1,"updatedAtMillis":1,"extra":"x"})"));
        state.reminders.push_back(parsed(
            R"({"id":"r1","itemId":"room","text":"Water & feed","remindAtMillis":99,"createdAtMillis":1,"updatedAtMillis":1})"));
        return {};
    }),
        IsOk());
}

struct ArchiveFixture : ::testing::Test {
    TempDir dir;
    std::unique_ptr<data::Store> store = openStore(dir / "ws");
    BackupManager manager { *store, "dev-b" };
};

using ExportTest = ArchiveFixture;

TEST_F(ExportTest, LayoutEntriesManifestAndItemEntries)
{
    fillRichStore(*store);
    std::int64_t const at = 1'733'400'000'000;
    auto exported = manager.exportBackupAt(at);
    ASSERT_THAT(exported, IsOk());

    std::time_t seconds = at / 1000;
    std::tm local {};
    localtime_r(&seconds, &local);
    char expectedName[64];
    std::snprintf(expectedName, sizeof expectedName, "Trovefold_backup_%04d-%02d-%02d_%02d-%02d.zip",
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    EXPECT_EQ(exported->fileName, expectedName);

    std::string const archive = archiveBytes(*exported);
    auto reader = ZipReader::open(archive);
    ASSERT_THAT(reader, IsOk());
    std::vector<std::string> names;
    for (auto const& entry : (*reader)->entries())
        names.push_back(entry.name);
    EXPECT_THAT(names,
        ::testing::ElementsAre("manifest.json", "items.json", "reminders.json", "tags.json", "item_tags.json",
            "images/box-p1.bin", "images/box.bin", "images/thing_1.bin"));

    auto manifestText = (*reader)->read(0, MaxEntryBytes);
    ASSERT_THAT(manifestText, IsOk());
    EXPECT_EQ(*manifestText,
        R"({"createdAtMillis":1733400000000,"format":"trovefold-android","formatVersion":2,"imageCount":3,)"
        R"("localOnlyRootIds":["attic"],"objectCount":5,"reminderCount":1})"
        "\n");

    auto itemsText = (*reader)->read(1, MaxEntryBytes);
    ASSERT_THAT(itemsText, IsOk());
    EXPECT_THAT(*itemsText, ::testing::HasSubstr("Room <A> & B")); // not escaped
    EXPECT_EQ(itemsText->back(), '\n');
    json::Value items = parsed(*itemsText);
    ASSERT_EQ(items.array().size(), 5U);
    EXPECT_EQ(stringVal(items.array()[0].get("id")), "attic"); // sorted by id
    json::Value box = items.array()[1];
    EXPECT_EQ(box.object().size(), 27U); // the 25 record keys, imageEntry and photoEntries
    EXPECT_FALSE(box.has("revisionCounter"));
    EXPECT_FALSE(box.has("imageHash"));
    EXPECT_EQ(stringVal(box.get("imageEntry")), "images/box.bin");
    EXPECT_EQ(json::toCompact(box.get("photoEntries")),
        R"([{"createdAtMillis":7,"entry":"images/box.bin","id":"p2","sortOrder":0,"updatedAtMillis":8},)"
        R"({"createdAtMillis":7,"entry":"images/box-p1.bin","id":"p1","sortOrder":1,"updatedAtMillis":8}])");
    json::Value attic = items.array()[0];
    EXPECT_TRUE(attic.get("imageEntry").isNull()); // its only photo has no file
    EXPECT_TRUE(attic.get("photoEntries").array().empty());
    EXPECT_EQ(*(*reader)->read((*reader)->find("images/box.bin"), MaxEntryBytes), "photo-two");
}

// The archive's bytes are a format the phone apps read and users keep for years: they must not change with how the
// archive is produced. The digest was taken from the archive of this fixture as the export built it in memory.
TEST_F(ExportTest, ArchiveBytesStayTheSame)
{
    char const* const zone = std::getenv("TZ");
    std::string const savedZone = zone == nullptr ? "" : zone;
    ::setenv("TZ", "UTC", 1); // entry times are stored in local time
    ::tzset();
    fillRichStore(*store);
    std::string large(300'000, '\0'); // several deflate buffers of barely compressible bytes
    std::uint32_t seed = 12345;
    for (char& c : large) {
        seed = seed * 1103515245U + 12345U;
        c = static_cast<char>(seed >> 24);
    }
    ASSERT_THAT(store->saveImage("p4", large), IsOk());
    ASSERT_THAT(store->update([](data::State& state) -> Result<> {
        state.photos["p4"]
            = parsed(R"({"id":"p4","itemId":"room","sortOrder":0,"createdAtMillis":9,"updatedAtMillis":9})");
        return {};
    }),
        IsOk());
    auto exported = manager.exportBackupAt(1'733'400'000'000);
    if (zone == nullptr)
        ::unsetenv("TZ");
    else
        ::setenv("TZ", savedZone.c_str(), 1);
    ::tzset();
    ASSERT_THAT(exported, IsOk());
    std::string const bytes = archiveBytes(*exported);
    EXPECT_EQ(bytes.size(), 301'870U);
    EXPECT_EQ(sha256Hex(bytes), "b5c2b499e5cf7aac67090bc5a225491e813be0d149f151a905c4c649ff527676");
}

TEST_F(ExportTest, EmptyStore)
{
    auto exported = manager.exportBackupAt(1000);
    ASSERT_THAT(exported, IsOk());
    std::string const archive = archiveBytes(*exported);
    auto reader = ZipReader::open(archive);
    ASSERT_THAT(reader, IsOk());
    EXPECT_THAT(*(*reader)->read(0, MaxEntryBytes),
        ::testing::HasSubstr(R"("imageCount":0,"localOnlyRootIds":[],"objectCount":0)"));
    EXPECT_EQ(*(*reader)->read(1, MaxEntryBytes), "[]\n");
    EXPECT_EQ(*(*reader)->read(2, MaxEntryBytes), "null\n");
}

TEST_F(ExportTest, AnArchiveTheImportWouldRefuseIsReportedAsSuch)
{
    // The export counts what the import checks: files, the largest file, photo bytes, the archive.
    ASSERT_THAT(store->saveImage("p", std::string(1000, 'x')), IsOk());
    ASSERT_THAT(store->update([](data::State& state) -> Result<> {
        state.items["a"] = item("a", "", "A");
        state.photos["p"] = parsed(R"({"id":"p","itemId":"a","sortOrder":0})");
        return {};
    }),
        IsOk());
    auto exported = manager.exportBackupAt(1000);
    ASSERT_THAT(exported, IsOk());
    EXPECT_EQ(exported->sizes.entries, 6U);
    EXPECT_EQ(exported->sizes.largestEntry, 1000U);
    EXPECT_EQ(exported->sizes.photoBytes, 1000U);
    EXPECT_EQ(exported->sizes.archiveBytes, archiveBytes(*exported).size());
    EXPECT_THAT(checkImportLimits(exported->sizes), IsOk());

    std::string const refused(BeyondImportLimitsMessage);
    ArchiveSizes const atTheLimits { MaxEntries, MaxEntryBytes, MaxPhotoBytes, MaxArchiveBytes };
    EXPECT_THAT(checkImportLimits(atTheLimits), IsOk());
    for (std::size_t ArchiveSizes::* field : { &ArchiveSizes::entries, &ArchiveSizes::largestEntry,
             &ArchiveSizes::photoBytes, &ArchiveSizes::archiveBytes }) {
        ArchiveSizes beyond = atTheLimits;
        ++(beyond.*field);
        EXPECT_THAT(checkImportLimits(beyond), FailsWithText(refused));
    }
}

// Records after an import, with the stamps an import changes removed.
json::Value withoutStamp(json::Value record)
{
    for (std::string_view key : { "revisionCounter", "revisionDeviceId", "updatedAtMillis" })
        record.erase(key);
    return record;
}

TEST(BackupRoundTrip, FreshWorkspaceGetsTheSameRecordsAndASecondImportOnlyRaisesStamps)
{
    TempDir dir;
    auto source = openStore(dir / "a");
    fillRichStore(*source);
    auto exported = BackupManager(*source, "dev-a").exportBackup();
    ASSERT_THAT(exported, IsOk());

    auto target = openStore(dir / "b");
    BackupManager importer(*target, "dev-b");
    auto summary = importer.importBackup(archiveBytes(*exported));
    ASSERT_THAT(summary, IsOk());
    EXPECT_EQ(json::toCompact(*summary), R"({"images":3,"objects":5,"reminders":1,"tags":1})");

    auto before = source->snapshot();
    auto after = target->snapshot();
    ASSERT_EQ(after->items.size(), before->items.size());
    for (auto const& [id, original] : before->items) {
        json::Value copy = after->items.at(id);
        EXPECT_EQ(stringVal(copy.get("revisionDeviceId")), "dev-b");
        copy.erase("imageHash");
        json::Value expected = data::normalizeItem(original);
        expected.erase("imageHash");
        EXPECT_EQ(json::toCompact(withoutStamp(copy)), json::toCompact(withoutStamp(expected))) << id;
    }
    EXPECT_EQ(stringVal(after->items.at("box").get("imageHash")), sha256Hex("photo-two"));
    EXPECT_EQ(*target->readImage("p1"), "photo-one");
    EXPECT_EQ(int64Val(after->photos.at("p1").get("sortOrder")), 1);
    EXPECT_FALSE(after->photos.contains("gone"));
    EXPECT_TRUE(boolVal(after->exclusions.at("attic").get("excluded")));
    EXPECT_FALSE(boolVal(after->exclusions.at("room").get("excluded")));
    ASSERT_EQ(after->tags.size(), 1U);
    EXPECT_EQ(int64Val(after->tags[0].get("futureKey")), 1); // unknown keys travel
    ASSERT_EQ(after->itemTags.size(), 1U);
    EXPECT_EQ(stringVal(after->itemTags[0].get("extra")), "x");
    ASSERT_EQ(after->reminders.size(), 1U);
    EXPECT_EQ(stringVal(after->reminders[0].get("text")), "Water & feed");

    ASSERT_THAT(importer.importBackup(archiveBytes(*exported)), IsOk());
    auto again = target->snapshot();
    auto sameExceptStamp = [](json::Value const& a, json::Value const& b) {
        EXPECT_GT(int64Val(b.get("revisionCounter")), int64Val(a.get("revisionCounter")));
        EXPECT_EQ(json::toCompact(withoutStamp(a)), json::toCompact(withoutStamp(b)));
    };
    for (auto const& [id, record] : after->items)
        sameExceptStamp(record, again->items.at(id));
    for (auto const& [id, record] : after->photos)
        sameExceptStamp(record, again->photos.at(id));
    ASSERT_EQ(again->tags.size(), 1U);
    sameExceptStamp(after->tags[0], again->tags[0]);
    ASSERT_EQ(again->itemTags.size(), 1U);
    sameExceptStamp(after->itemTags[0], again->itemTags[0]);
    ASSERT_EQ(again->reminders.size(), 1U);
    sameExceptStamp(after->reminders[0], again->reminders[0]);
    EXPECT_GE(int64Val(again->meta.get("max_revision")), int64Val(again->items.at("room").get("revisionCounter")));
}

TEST_F(ArchiveFixture, ImportTombstonesWhatTheArchiveLacksForItsItemsOnly)
{
    fillRichStore(*store);
    ASSERT_THAT(store->saveImage("extra", "x"), IsOk());
    ASSERT_THAT(store->update([](data::State& state) -> Result<> {
        state.items["other"] = item("other", "", "Other");
        state.photos["extra"] = parsed(R"({"id":"extra","itemId":"box","sortOrder":5})");
        state.reminders.push_back(parsed(R"({"id":"r2","itemId":"box","text":"x"})"));
        state.reminders.push_back(parsed(R"({"id":"r3","itemId":"other","text":"y"})"));
        return {};
    }),
        IsOk());
    auto exported = manager.exportBackup();
    ASSERT_THAT(exported, IsOk());
    // Export, then drop the extra photo and reminder r2 from the archive by editing the store copy in between.
    TempDir other;
    auto clean = openStore(other / "c");
    fillRichStore(*clean);
    auto archive = BackupManager(*clean, "dev-c").exportBackup();
    ASSERT_THAT(archive, IsOk());
    ASSERT_THAT(manager.importBackup(archiveBytes(*archive)), IsOk());
    auto state = store->snapshot();
    EXPECT_TRUE(boolVal(state->photos.at("extra").get("deleted")));
    EXPECT_FALSE(boolVal(state->photos.at("p1").get("deleted")));
    for (json::Value const& reminder : state->reminders) {
        std::string id = stringVal(reminder.get("id"));
        EXPECT_EQ(boolVal(reminder.get("deleted")), id == "r2") << id; // r3 belongs to an item not imported
    }
    EXPECT_TRUE(state->items.contains("other"));
}

// ---- refusals ----------------------------------------------------------------------------------------------

constexpr std::string_view GoodManifest = R"({"format":"trovefold-android","formatVersion":2})";

std::string withItems(std::string items, std::vector<std::pair<std::string, std::string>> more = {})
{
    more.insert(more.begin(), { { "manifest.json", std::string(GoodManifest) }, { "items.json", std::move(items) } });
    return zipOf(more);
}

// Replaces every occurrence of `from` by `to` (same length) in the raw archive, headers included.
std::string patched(std::string bytes, std::string_view from, std::string_view to)
{
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
        bytes.replace(at, from.size(), to);
    return bytes;
}

std::string duplicateNames()
{
    return patched(withItems("[]", { { "itemsXjson", "[]" } }), "itemsXjson", "items.json");
}

// A photo entry that inflates to 100 MiB while both its headers claim 1000 bytes.
std::string lyingBomb()
{
    std::string bytes = withItems(R"([{"id":"a","name":"A","imageEntry":"images/a.bin"}])",
        { { "images/a.bin", std::string(100U << 20U, '\0') } });
    auto putSize = [&bytes](std::size_t at) {
        std::uint32_t const small = 1000;
        std::memcpy(bytes.data() + at, &small, sizeof small); // little-endian host, as ZIP wants
    };
    for (auto at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4))
        putSize(at + 22);
    for (auto at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4))
        putSize(at + 24);
    return bytes;
}

// 5,001 items of ten photos each, all naming the same empty entry: no bytes, but 50,010 files to write.
std::string emptyEntryReadTooOften()
{
    std::string items = "[";
    for (int i = 0; i < 5001; ++i) {
        items += std::string(i ? "," : "") + R"({"id":"i)" + std::to_string(i) + R"(","name":"I","photoEntries":[)";
        for (int k = 0; k < 10; ++k)
            items += std::string(k ? "," : "") + R"({"id":"p)" + std::to_string(i) + "-" + std::to_string(k)
                + R"(","sortOrder":)" + std::to_string(k) + R"(,"entry":"images/empty.bin"})";
        items += "]}";
    }
    items += "]";
    return withItems(std::move(items), { { "images/empty.bin", "" } });
}

struct Refusal {
    std::string name;
    std::string archive;
    std::string message;
};

TEST_F(ArchiveFixture, RefusedArchivesChangeNothing)
{
    std::string const oneItem = R"([{"id":"a","name":"A"}])";
    std::string linkItems = R"([{"id":"a","name":"A"}])";
    std::string manyLinks = "[";
    std::string manyTags = "[";
    for (int i = 0; i < 31; ++i) {
        manyLinks += std::string(i ? "," : "") + R"({"itemId":"a","tagId":"t)" + std::to_string(i) + R"("})";
        manyTags += std::string(i ? "," : "") + R"({"id":"t)" + std::to_string(i) + R"(","name":"T)" + std::to_string(i)
            + R"("})";
    }
    manyLinks += "]";
    manyTags += "]";
    std::vector<Refusal> cases = {
        { "not a zip", "plain text", "Выбранный файл не является корректным ZIP-архивом" },
        { "wrong format",
            zipOf({ { "manifest.json", R"({"format":"trovefold-sync","formatVersion":2})" }, { "items.json", "[]" } }),
            "Неподдерживаемый формат резервной копии Trovefold" },
        { "old version",
            zipOf(
                { { "manifest.json", R"({"format":"trovefold-android","formatVersion":1})" }, { "items.json", "[]" } }),
            "Неподдерживаемый формат резервной копии Trovefold" },
        { "climbing entry", withItems(oneItem, { { "../evil.bin", "x" } }),
            "Небезопасная или слишком большая запись ZIP: ../evil.bin" },
        { "climbing inner entry", withItems(oneItem, { { "images/../../evil.bin", "x" } }),
            "Небезопасная или слишком большая запись ZIP: images/../../evil.bin" },
        { "absolute entry", withItems(oneItem, { { "/etc/evil", "x" } }),
            "Небезопасная или слишком большая запись ZIP: /etc/evil" },
        { "missing items", zipOf({ { "manifest.json", std::string(GoodManifest) } }),
            "ZIP-копия не содержит items.json" },
        { "missing photo", withItems(R"([{"id":"a","name":"A","imageEntry":"images/a.bin"}])"),
            "В ZIP-копии отсутствует images/a.bin" },
        { "link to missing tag",
            withItems(oneItem, { { "tags.json", "[]" }, { "item_tags.json", R"([{"itemId":"a","tagId":"t"}])" } }),
            "ZIP-копия содержит связь с отсутствующим объектом или тегом" },
        { "reminder for missing item", withItems(oneItem, { { "reminders.json", R"([{"id":"r","itemId":"zz"}])" } }),
            "ZIP-копия содержит некорректные напоминания" },
        { "missing parent", withItems(R"([{"id":"a","name":"A","parentId":"nowhere"}])"),
            "Родитель объекта a отсутствует в текущей базе и ZIP-копии" },
        { "cycle",
            withItems(
                R"([{"id":"a","name":"A","parentId":"c"},{"id":"b","name":"B","parentId":"a"},{"id":"c","name":"C","parentId":"b"}])"),
            "ZIP-копия содержит цикл вложенности у объекта a" },
        { "31 live links", withItems(linkItems, { { "tags.json", manyTags }, { "item_tags.json", manyLinks } }),
            "Объект a содержит больше 30 тегов" },
        { "duplicate entry names", duplicateNames(), "Повторяющаяся запись ZIP: items.json" },
        { "lying zip bomb", lyingBomb(), "Небезопасная или слишком большая запись ZIP: images/a.bin" },
        { "duplicate item", withItems(R"([{"id":"a","name":"A"},{"id":"a","name":"B"}])"),
            "Повторяющийся ID объекта в копии: a" },
        { "duplicate tag ids",
            withItems(oneItem, { { "tags.json", R"([{"id":"t","name":"X"},{"id":"t","name":"Y"}])" } }),
            "ZIP-копия содержит некорректные или повторяющиеся ID тегов" },
        { "empty upload", "", "Выбранный файл не является корректным ZIP-архивом" },
        { "one empty entry read as 50,001 photos", emptyEntryReadTooOften(),
            "ZIP-копия содержит слишком много файлов" },
    };
    std::string const stateBefore = testing::readTextFile(store->statePath());
    for (auto const& refusal : cases) {
        EXPECT_THAT(manager.importBackup(refusal.archive), FailsWithText(refusal.message)) << refusal.name;
    }
    EXPECT_EQ(testing::readTextFile(store->statePath()), stateBefore);
    EXPECT_TRUE(store->snapshot()->items.empty());
}

TEST_F(ArchiveFixture, PhotoIdsNeverReachPhotosOutsideTheArchive)
{
    // Stored: photo "p" of an item the archive does not bring, and "a/b", whose file is named like "a_b".
    ASSERT_THAT(store->saveImage("p", "outside photo"), IsOk());
    ASSERT_THAT(store->saveImage("a/b", "other outside photo"), IsOk());
    ASSERT_THAT(store->update([](data::State& state) -> Result<> {
        state.items["outside"] = item("outside", "", "Outside");
        state.photos["p"] = parsed(R"({"id":"p","itemId":"outside","sortOrder":0})");
        state.photos["a/b"] = parsed(R"({"id":"a/b","itemId":"outside","sortOrder":1})");
        return {};
    }),
        IsOk());
    auto const storedBefore = store->snapshot()->photos;

    // The archive reuses "p", names "a_b", and holds "x/y" and "x_y", which share one file name.
    std::string const items
        = R"([{"id":"a","name":"A","photoEntries":[)"
          R"({"id":"p","sortOrder":0,"entry":"images/0.bin"},{"id":"a_b","sortOrder":1,"entry":"images/1.bin"},)"
          R"({"id":"x/y","sortOrder":2,"entry":"images/2.bin"},{"id":"x_y","sortOrder":3,"entry":"images/3.bin"}]}])";
    auto summary = manager.importBackup(withItems(items,
        { { "images/0.bin", "zero" }, { "images/1.bin", "one" }, { "images/2.bin", "two" },
            { "images/3.bin", "three" } }));
    ASSERT_THAT(summary, IsOk());

    auto const state = store->snapshot();
    for (auto const& [id, photo] : storedBefore)
        EXPECT_TRUE(data::recordsEqual(state->photos.at(id), photo)) << id;
    EXPECT_EQ(*store->readImage("p"), "outside photo");
    EXPECT_EQ(*store->readImage("a/b"), "other outside photo");

    std::map<std::int64_t, std::string> imported; // sort order -> id
    std::set<std::string> files;
    for (auto const& [id, photo] : state->photos) {
        if (stringVal(photo.get("itemId")) != "a")
            continue;
        imported[int64Val(photo.get("sortOrder"))] = id;
        files.insert(store->imagePath(id).filename().string());
    }
    ASSERT_EQ(imported.size(), 4U);
    EXPECT_EQ(files.size(), 4U) << "two imported photos share a file";
    EXPECT_NE(imported[0], "p");
    EXPECT_NE(imported[1], "a_b");
    EXPECT_EQ(imported[2], "x/y");
    EXPECT_NE(imported[3], "x_y");
    std::string const bytes[] = { "zero", "one", "two", "three" };
    for (auto const& [order, id] : imported)
        EXPECT_EQ(*store->readImage(id), bytes[order]) << id;
}

TEST_F(ArchiveFixture, ArchiveOfTheZipCommandImports)
{
    if (std::system("command -v zip >/dev/null") != 0)
        GTEST_SKIP() << "zip is not installed (scripts/install-deps.sh installs it)";
    std::filesystem::path folder = dir / "src";
    testing::writeTextFile(folder / "manifest.json", GoodManifest);
    testing::writeTextFile(folder / "items.json",
        R"([{"id":"a","name":"A","photoEntries":[{"id":"ph","sortOrder":0,"entry":"images/a.bin"}]}])");
    testing::writeTextFile(folder / "images" / "a.bin", "bytes of a photo");
    std::string command
        = "cd '" + folder.string() + "' && zip -q -X -9 -r ../other.zip manifest.json items.json images";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto summary = manager.importBackup(testing::readTextFile(dir / "other.zip"));
    ASSERT_THAT(summary, IsOk());
    EXPECT_EQ(json::toCompact(*summary), R"({"images":1,"objects":1,"reminders":0,"tags":0})");
    EXPECT_EQ(*store->readImage("ph"), "bytes of a photo");
}

TEST_F(ArchiveFixture, TwelvePhotosKeepTheTenLowestSortOrders)
{
    std::string entries;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 11; i >= 0; --i) {
        std::string n = std::to_string(i);
        entries += std::string(entries.empty() ? "" : ",") + R"({"id":"p)" + n + R"(","sortOrder":)" + n
            + R"(,"entry":"images/)" + n + R"(.bin"})";
        files.emplace_back("images/" + n + ".bin", "photo " + n);
    }
    ASSERT_THAT(
        manager.importBackup(withItems(R"([{"id":"a","name":"A","photoEntries":[)" + entries + "]}]", files)), IsOk());
    auto state = store->snapshot();
    EXPECT_EQ(state->photos.size(), 10U);
    EXPECT_FALSE(state->photos.contains("p10"));
    EXPECT_EQ(int64Val(state->photos.at("p9").get("sortOrder")), 9);
}

} // namespace
} // namespace trovefold::backup
