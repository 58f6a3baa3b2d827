// photos_test.cpp: adding and deleting photos against a real store in a temporary folder.
#include "server/inventory/photos.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "server/core/ids.h"
#include "server/core/image_mime.h"
#include "server/inventory/image_codecs.h"
#include "server/inventory/photo_processing.h"
#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::inventory::testing {
namespace {

using ::testing::ElementsAre;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

std::string base64(std::string_view bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned const v = (static_cast<unsigned char>(bytes[i]) << 16U)
            | (static_cast<unsigned char>(bytes[i + 1]) << 8U) | static_cast<unsigned char>(bytes[i + 2]);
        out += { Alphabet[(v >> 18U) & 63U], Alphabet[(v >> 12U) & 63U], Alphabet[(v >> 6U) & 63U], Alphabet[v & 63U] };
    }
    if (bytes.size() - i == 1) {
        unsigned const v = static_cast<unsigned char>(bytes[i]) << 16U;
        out += { Alphabet[(v >> 18U) & 63U], Alphabet[(v >> 12U) & 63U], '=', '=' };
    } else if (bytes.size() - i == 2) {
        unsigned const v
            = (static_cast<unsigned char>(bytes[i]) << 16U) | (static_cast<unsigned char>(bytes[i + 1]) << 8U);
        out += { Alphabet[(v >> 18U) & 63U], Alphabet[(v >> 12U) & 63U], Alphabet[(v >> 6U) & 63U], '=' };
    }
    return out;
}

/// A 2 × 2 PNG whose colour comes from `tag`, so that different tags give different photos.
std::string tinyPhoto(char tag)
{
    RgbaImage image = RgbaImage::blank(2, 2);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = static_cast<std::uint8_t>(tag);
        image.pixels[i + 3] = 255;
    }
    return encodePNG(image).value_or("");
}

class PhotosTest : public InventoryFixture {
protected:
    std::size_t imageFileCount()
    {
        std::size_t count = 0;
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(store().imagesDir(), error)) {
            (void)entry;
            ++count;
        }
        return count;
    }

    json::Value photo(std::string_view id)
    {
        auto const snapshot = state();
        auto const found = snapshot->photos.find(id);
        return found == snapshot->photos.end() ? json::Value() : found->second;
    }
};

TEST_F(PhotosTest, LimitCountsLivePhotosAndSortOrderContinues)
{
    std::string const full = create("Полный");
    std::string const seven = create("Семь");
    for (int i = 0; i < 8; ++i)
        addPhoto(full, "full-" + std::to_string(i), i, false);
    for (int i = 0; i < 7; ++i)
        addPhoto(seven, "seven-" + std::to_string(i), i, false);
    // A deleted photo does not count toward the limit.
    seed([&](data::State& s) {
        s.photos["seven-dead"]
            = parseJson(R"({"id":"seven-dead","itemId":")" + seven + R"(","sortOrder":20,"deleted":true})");
    });
    std::vector<std::string> const three { base64(tinyPhoto('a')), base64(tinyPhoto('b')), base64(tinyPhoto('c')) };

    EXPECT_THAT(addPhotos(inventory(), full, three), FailsWithText(std::string(TooManyPhotosMessage)));
    EXPECT_EQ(imageFileCount(), 0U);

    auto added = addPhotos(inventory(), seven, three);
    ASSERT_THAT(added, IsOk());
    std::vector<std::int64_t> orders;
    for (json::Value const& record : *added) {
        orders.push_back(int64Val(record.get("sortOrder")));
        EXPECT_EQ(stringVal(record.get("itemId")), seven);
        EXPECT_TRUE(data::recordsEqual(photo(stringVal(record.get("id"))), record));
    }
    EXPECT_THAT(orders, ElementsAre(7, 8, 9));
}

TEST_F(PhotosTest, RefusesUnknownTrashedAndPurgedItems)
{
    std::string const trashed = create("В корзине");
    std::string const purged = create("Стёртый");
    ASSERT_THAT(inventory().deleteItem(trashed), IsOk());
    setField(purged, "purged", true);
    std::vector<std::string> const one { base64(tinyPhoto('a')) };
    for (std::string const& id : { std::string("missing"), trashed, purged })
        EXPECT_THAT(addPhotos(inventory(), id, one), FailsWithText("Объект не найден")) << id;
    EXPECT_EQ(imageFileCount(), 0U);
}

TEST_F(PhotosTest, ItemImageHashFollowsFirstLivePhoto)
{
    std::string const id = create("Лампа");
    auto first = addPhotos(inventory(), id, { base64(tinyPhoto('a')) });
    ASSERT_THAT(first, IsOk());
    std::string const firstId = stringVal(first->front().get("id"));
    std::string const firstHash = stringVal(first->front().get("imageHash"));
    EXPECT_EQ(firstHash, sha256Hex(store().readImage(firstId).value_or("")));
    EXPECT_EQ(stringVal(item(id).get("imageHash")), firstHash);

    auto second = addPhotos(inventory(), id, { base64(tinyPhoto('b')) });
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ(stringVal(item(id).get("imageHash")), firstHash);

    ASSERT_THAT(deletePhoto(inventory(), firstId), IsOk());
    EXPECT_EQ(stringVal(item(id).get("imageHash")), stringVal(second->front().get("imageHash")));
    ASSERT_THAT(deletePhoto(inventory(), stringVal(second->front().get("id"))), IsOk());
    EXPECT_TRUE(item(id).get("imageHash").isNull());
}

TEST_F(PhotosTest, EqualSortOrderFallsBackToId)
{
    std::string const id = create("Полка");
    seed([&](data::State& s) {
        s.photos["b"]
            = data::normalizePhoto(parseJson(R"({"id":"b","itemId":")" + id + R"(","sortOrder":1,"imageHash":"hb"})"));
        s.photos["a"]
            = data::normalizePhoto(parseJson(R"({"id":"a","itemId":")" + id + R"(","sortOrder":1,"imageHash":"ha"})"));
        s.photos["z"]
            = data::normalizePhoto(parseJson(R"({"id":"z","itemId":")" + id + R"(","sortOrder":0,"imageHash":""})"));
        refreshPrimaryLocked(s, id, Device);
    });
    EXPECT_EQ(stringVal(item(id).get("imageHash")), "ha");
}

TEST_F(PhotosTest, DeletingTwiceRestampsTheItemAndKeepsTombstone)
{
    std::string const id = create("Ваза");
    auto added = addPhotos(inventory(), id, { base64(tinyPhoto('a')) });
    ASSERT_THAT(added, IsOk());
    std::string const photoId = stringVal(added->front().get("id"));

    ASSERT_THAT(deletePhoto(inventory(), photoId), IsOk());
    EXPECT_FALSE(store().imageExists(photoId));
    json::Value const tombstone = photo(photoId);
    EXPECT_TRUE(boolVal(tombstone.get("deleted")));
    EXPECT_TRUE(tombstone.get("imageHash").isNull());
    std::int64_t const stampAfterFirst = int64Val(item(id).get("revisionCounter"));

    ASSERT_THAT(deletePhoto(inventory(), photoId), IsOk());
    EXPECT_GT(int64Val(item(id).get("revisionCounter")), stampAfterFirst);
    EXPECT_EQ(stringVal(item(id).get("revisionDeviceId")), Device);
    EXPECT_THAT(deletePhoto(inventory(), "no-such-photo"), FailsWithText("Фотография не найдена"));
}

// A file the page cannot show must not become an item's picture: random bytes, a text file named .jpg, a photo cut
// short, an image signature with nothing after it.
TEST_F(PhotosTest, AnUploadThatIsNoPhotoIsRefused)
{
    std::string const id = create("Коробка");
    std::mt19937 engine(20261215);
    std::string random(4096, '\0');
    for (char& byte : random)
        byte = static_cast<char>(engine() & 0xFFU);
    random[0] = '\x01'; // no image signature by chance
    std::string const photo = tinyPhoto('x');
    for (std::string const& bytes : { random, std::string("shopping list: milk, eggs\n"),
             photo.substr(0, photo.size() / 2), std::string("GIF87a-not-really-a-gif"),
             std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16) + std::string(40, 'a') }) {
        EXPECT_THAT(addPhotos(inventory(), id, { base64(bytes) }), FailsWithText(std::string(NotAPhotoMessage)))
            << bytes.substr(0, 12);
    }
    EXPECT_EQ(imageFileCount(), 0U);
    EXPECT_TRUE(state()->photos.empty());
}

TEST_F(PhotosTest, DataURLAndPlainBase64GiveTheSamePhoto)
{
    std::string const id = create("Часы");
    RgbaImage image {
        .width = 16, .height = 8, .pixels = std::vector<std::uint8_t>(16 * 8 * 4, 200), .reservation = {}
    };
    auto png = encodePNG(image);
    ASSERT_THAT(png, IsOk());
    auto added = addPhotos(inventory(), id, { "data:image/png;base64," + base64(*png), base64(*png) });
    ASSERT_THAT(added, IsOk());
    ASSERT_EQ(added->size(), 2U);
    EXPECT_EQ(stringVal((*added)[0].get("imageHash")), stringVal((*added)[1].get("imageHash")));
    auto stored = store().readImage(stringVal((*added)[0].get("id")));
    ASSERT_THAT(stored, IsOk());
    EXPECT_EQ(detectImageMIME(*stored), "image/jpeg"); // re-encoded, not kept as PNG
}

TEST_F(PhotosTest, FailingUploadInBatchLeavesNothing)
{
    std::string const id = create("Шкаф");
    struct Case {
        char const* name;
        std::string bad;
        std::string message;
    };
    std::vector<Case> const cases {
        { "invalid base64", "@@not base64@@", std::string(InvalidPhotoDataMessage) },
        { "empty", "", std::string(PhotoSizeMessage) },
    };
    for (Case const& c : cases) {
        auto const before = state();
        EXPECT_THAT(addPhotos(inventory(), id, { base64(tinyPhoto('a')), c.bad }), FailsWithText(c.message)) << c.name;
        EXPECT_EQ(imageFileCount(), 0U) << c.name;
        EXPECT_TRUE(state()->photos.empty()) << c.name;
        EXPECT_TRUE(data::recordsEqual(item(id), before->items.find(id)->second)) << c.name;
    }
}

TEST_F(PhotosTest, RemoveImagesForIDsRemovesFilesOfThoseItemsOnly)
{
    std::string const gone = create("Уходит");
    std::string const kept = create("Остаётся");
    addPhoto(gone, "g1", 0, true);
    addPhoto(kept, "k1", 0, true);
    seed([&](data::State& s) {
        s.photos["g2"] = parseJson(R"({"id":"g2","itemId":")" + gone + R"(","deleted":true})");
    });
    ASSERT_THAT(store().saveImage("g2", "stale"), IsOk());
    removeImagesForIds(store(), state()->photos, { gone });
    EXPECT_FALSE(store().imageExists("g1"));
    EXPECT_FALSE(store().imageExists("g2"));
    EXPECT_TRUE(store().imageExists("k1"));
}

} // namespace
} // namespace trovefold::inventory::testing
