// store_files_test.cpp: the store's image files and the local reset that moves everything to the Trash.
#include "tests/unit/data/store_fixture.h"

namespace trovefold::data {
namespace {

TEST_F(StoreTest, ImageNamesNeverLeaveTheImagesFolder)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    struct Case {
        std::string key;
        std::string fileName;
    };
    std::vector<Case> const cases = {
        { "3f2b9c1e-photo_1.jpg", "3f2b9c1e-photo_1.jpg.bin" },
        { "../../etc/passwd", ".._.._etc_passwd.bin" },
        { "..", "...bin" },
        { "/absolute", "_absolute.bin" },
        { "a\\b c", "a_b_c.bin" },
        { "фото", "____.bin" }, // one "_" per character, not per byte
        { "", ".bin" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        auto const path = store->imagePath(c.key);
        EXPECT_EQ(path.filename().string(), c.fileName);
        EXPECT_EQ(path.parent_path(), store->imagesDir());
        ASSERT_THAT(store->saveImage(c.key, "bytes of " + c.key), IsOk());
        EXPECT_EQ(readTextFile(path), "bytes of " + c.key);
    }
    std::size_t files = 0;
    for (auto const& entry : std::filesystem::directory_iterator(store->imagesDir())) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, cases.size());
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "etc"));
}

TEST_F(StoreTest, ImageLifecycle)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    std::string const bytes("\xFF\xD8\xFF\x00 jpeg with a NUL", 20);
    EXPECT_FALSE(store->imageExists("p1"));
    EXPECT_THAT(store->readImage("p1"), FailsWith(ErrorKind::NotFound));

    ASSERT_THAT(store->saveImage("p1", bytes), IsOk());
    EXPECT_TRUE(store->imageExists("p1"));
    EXPECT_EQ(modeOf(store->imagePath("p1")), 0600u);
    EXPECT_THAT(testing::temporariesOf(store->imagePath("p1")), ::testing::IsEmpty());
    auto read = store->readImage("p1");
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(*read, bytes);

    ASSERT_THAT(store->saveImage("p1", "replaced"), IsOk());
    EXPECT_EQ(*store->readImage("p1"), "replaced");

    store->deleteImage("p1");
    EXPECT_FALSE(store->imageExists("p1"));
    store->deleteImage("p1"); // already gone: nothing happens
    EXPECT_THAT(store->readImage("p1"), FailsWith(ErrorKind::NotFound));
}

TEST_F(StoreTest, ResetWithoutTrashIsRefusedAndChangesNothing)
{
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    ASSERT_THAT(putItem(*store, "a", "Box"), IsOk());
    std::string const text = readTextFile(statePath());
    EXPECT_THAT(store->resetLocal("desktop-new"), FailsWithText("перемещение локальных данных в Корзину недоступно"));
    EXPECT_EQ(readTextFile(statePath()), text);
    EXPECT_EQ(store->snapshot()->items.size(), 1u);
}

class ResetTest : public StoreTest {
protected:
    // A trash that really moves the files, so the test sees what a user would.
    RecyclePaths trash()
    {
        return [this](std::vector<std::filesystem::path> const& paths) -> Result<> {
            m_recycled.push_back(paths);
            std::filesystem::create_directories(m_dir.path() / "trash");
            for (auto const& path : paths) {
                std::error_code error;
                std::filesystem::rename(path, m_dir.path() / "trash" / path.filename(), error);
                if (error)
                    return fail(error.message());
            }
            return {};
        };
    }
    std::vector<std::vector<std::filesystem::path>> m_recycled;
};

TEST_F(ResetTest, MovesStateAndImagesToTheTrashAndKeepsTheDeviceId)
{
    auto store = openStore(trash());
    ASSERT_NE(store, nullptr);
    ASSERT_THAT(putItem(*store, "a", "Box"), IsOk());
    ASSERT_THAT(store->saveImage("p1", "jpeg"), IsOk());
    writeTextFile(store->logsDir() / "sync.log", "{}\n");
    writeTextFile(store->root() / "credentials.json", "{}");

    ASSERT_THAT(store->resetLocal("desktop-keep"), IsOk());

    ASSERT_EQ(m_recycled.size(), 1u);
    EXPECT_THAT(m_recycled[0], ElementsAre(statePath(), store->imagesDir()));
    EXPECT_THAT(readTextFile(m_dir.path() / "trash" / "state.json"), HasSubstr("\"Box\""));
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "trash" / "images" / "p1.bin"));
    EXPECT_TRUE(std::filesystem::is_directory(store->imagesDir()));
    EXPECT_FALSE(store->imageExists("p1"));
    EXPECT_EQ(readTextFile(store->logsDir() / "sync.log"), "{}\n");
    EXPECT_TRUE(std::filesystem::exists(store->root() / "credentials.json"));

    std::string expected(EmptyStateText);
    expected.replace(expected.find("\"meta\": {}"), 10, "\"meta\": {\n    \"device_id\": \"desktop-keep\"\n  }");
    EXPECT_EQ(readTextFile(statePath()), expected);
    EXPECT_THAT(store->snapshot()->items, IsEmpty());
    EXPECT_EQ(stringVal(store->snapshot()->meta.get("device_id")), "desktop-keep");
}

TEST_F(ResetTest, NothingPresentStillWritesAFreshFile)
{
    auto store = openStore(trash());
    ASSERT_NE(store, nullptr);
    std::filesystem::remove(statePath());
    std::filesystem::remove_all(store->imagesDir());

    ASSERT_THAT(store->resetLocal("desktop-keep"), IsOk());
    ASSERT_EQ(m_recycled.size(), 1u);
    EXPECT_THAT(m_recycled[0], IsEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(store->imagesDir()));
    EXPECT_EQ(stringVal(parsed(readTextFile(statePath())).get("meta").get("device_id")), "desktop-keep");
}

TEST_F(ResetTest, TrashFailureIsReturnedAsItIs)
{
    auto store
        = openStore([](std::vector<std::filesystem::path> const&) -> Result<> { return fail("Корзина недоступна"); });
    ASSERT_NE(store, nullptr);
    ASSERT_THAT(putItem(*store, "a", "Box"), IsOk());
    std::string const text = readTextFile(statePath());
    EXPECT_THAT(store->resetLocal("desktop-keep"), FailsWithText("Корзина недоступна"));
    EXPECT_EQ(readTextFile(statePath()), text);
    EXPECT_EQ(store->snapshot()->items.size(), 1u);
}

} // namespace
} // namespace trovefold::data
