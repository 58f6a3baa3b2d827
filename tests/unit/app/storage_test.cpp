// storage_test.cpp: storage accounting over a real store folder and clearing its temporary files.
#include "server/app/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "server/core/values.h"
#include "server/data/store.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::server {
namespace {

using trovefold::testing::IsOk;
using trovefold::testing::TempDir;
using trovefold::testing::writeTextFile;

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto store = data::Store::open(m_dir / "workspace", [](auto const&) -> Result<> { return {}; });
        ASSERT_THAT(store, IsOk());
        m_store = std::move(*store);
    }

    void addItem(std::string const& id, bool deleted, bool purged = false)
    {
        ASSERT_THAT(m_store->update([&](data::State& state) -> Result<> {
            json::Value item = json::Value::newObject();
            item.set("id", json::Value(id));
            item.set("name", json::Value(id));
            item.set("deleted", json::Value(deleted));
            item.set("purged", json::Value(purged));
            state.items[id] = item;
            return {};
        }),
            IsOk());
    }

    void addPhoto(std::string const& id, std::string const& itemId, std::size_t bytes, bool deleted = false)
    {
        ASSERT_THAT(m_store->update([&](data::State& state) -> Result<> {
            json::Value photo = json::Value::newObject();
            photo.set("id", json::Value(id));
            photo.set("itemId", json::Value(itemId));
            photo.set("deleted", json::Value(deleted));
            state.photos[id] = photo;
            return {};
        }),
            IsOk());
        ASSERT_THAT(m_store->saveImage(id, std::string(bytes, 'x')), IsOk());
    }

    std::int64_t figure(std::string_view key)
    {
        auto storage = calculateStorageSnapshot(*m_store);
        EXPECT_THAT(storage, IsOk());
        return storage ? int64Val(storage->get(key)) : -1;
    }

    TempDir m_dir;
    std::unique_ptr<data::Store> m_store;
};

TEST_F(StorageTest, EmptyWorkspaceMeasuresOnlyItsDatabase)
{
    auto storage = calculateStorageSnapshot(*m_store);
    ASSERT_THAT(storage, IsOk());
    auto const database = std::filesystem::file_size(m_store->statePath());
    EXPECT_EQ(int64Val(storage->get("databaseBytes")), static_cast<std::int64_t>(database));
    EXPECT_EQ(int64Val(storage->get("totalBytes")), static_cast<std::int64_t>(database));
    for (auto const* key :
        { "photosBytes", "cacheBytes", "trashPhotoBytes", "objectCount", "photoCount", "trashCount" })
        EXPECT_EQ(int64Val(storage->get(key)), 0) << key;
}

TEST_F(StorageTest, TrashedItemsPhotosMoveFromPhotoCountToTrashBytes)
{
    addItem("live", false);
    addItem("trashed", false);
    addItem("gone", true, true);
    addPhoto("p1", "live", 100);
    addPhoto("p2", "trashed", 300);
    addPhoto("p3", "trashed", 500);
    addPhoto("p4", "live", 700, true); // a deleted photo whose file is still there counts only in photosBytes
    EXPECT_EQ(figure("photoCount"), 3);
    EXPECT_EQ(figure("trashPhotoBytes"), 0);
    auto const photosBefore = figure("photosBytes");
    EXPECT_EQ(photosBefore, 1600);

    addItem("trashed", true);
    EXPECT_EQ(figure("photosBytes"), photosBefore);
    EXPECT_EQ(figure("trashPhotoBytes"), 800);
    EXPECT_EQ(figure("photoCount"), 1);
    EXPECT_EQ(figure("objectCount"), 1);
    EXPECT_EQ(figure("trashCount"), 1);
    EXPECT_EQ(figure("totalBytes"), figure("photosBytes") + figure("databaseBytes") + figure("cacheBytes"));
}

TEST_F(StorageTest, FolderSizesCountRegularFilesOnlyAndSkipLinks)
{
    auto const images = m_store->imagesDir();
    writeTextFile(images / "a.bin", std::string(10, 'a'));
    writeTextFile(images / "nested" / "deeper" / "b.bin", std::string(20, 'b'));
    std::filesystem::create_symlink(images / "a.bin", images / "link.bin");
    std::filesystem::create_directory_symlink(images / "nested", images / "linked-folder");
    ASSERT_EQ(::mkfifo((images / "fifo").c_str(), 0600), 0);

    EXPECT_THAT(directoryBytes(images), ::testing::Optional(30U));
    EXPECT_THAT(directoryBytes(m_dir / "missing"), ::testing::Optional(0U));
    // fileBytes follows a link to a regular file; folders, fifos and missing paths measure 0.
    EXPECT_THAT(fileBytes(images / "link.bin"), ::testing::Optional(10U));
    EXPECT_THAT(fileBytes(images / "nested"), ::testing::Optional(0U));
    EXPECT_THAT(fileBytes(images / "fifo"), ::testing::Optional(0U));
    EXPECT_THAT(fileBytes(images / "missing.bin"), ::testing::Optional(0U));
}

TEST_F(StorageTest, UnreadableFolderIsAnErrorNotZero)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    auto const locked = m_store->imagesDir() / "locked";
    writeTextFile(locked / "c.bin", "ccc");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_FALSE(directoryBytes(m_store->imagesDir()).has_value());
    EXPECT_FALSE(calculateStorageSnapshot(*m_store).has_value());
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST_F(StorageTest, ClearingEmptiesTheCacheFolderAndKeepsItThere)
{
    auto const cache = m_store->root() / "cache";
    writeTextFile(cache / "thumb.jpg", std::string(64, 't'));
    writeTextFile(cache / "sub" / "part.tmp", std::string(36, 'p'));
    EXPECT_EQ(figure("cacheBytes"), 100);

    ASSERT_THAT(clearTemporaryStorage(*m_store), IsOk());
    EXPECT_TRUE(std::filesystem::is_directory(cache));
    EXPECT_TRUE(std::filesystem::is_empty(cache));
    EXPECT_EQ(std::filesystem::status(cache).permissions() & std::filesystem::perms::all, std::filesystem::perms(0755));
    EXPECT_EQ(figure("cacheBytes"), 0);
    EXPECT_EQ(figure("databaseBytes"), static_cast<std::int64_t>(std::filesystem::file_size(m_store->statePath())));
}

} // namespace
} // namespace trovefold::server
