// qr_code_test.cpp: code symbols, the one-module-margin image and the item route's image, read back with zbar.
#include "server/labels/qr_code.h"

#include "label_tools.h"
#include "server/core/ids.h"
#include "server/data/store.h"
#include "server/labels/qr_label_request.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace trovefold::labels {
namespace {

using ::testing::ElementsAre;
using trovefold::testing::FailsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;
using trovefold::testing::TempDir;

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = -1;
};

std::uint32_t bigEndian(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + index]);
    return value;
}

// The IHDR chunk always comes first, right after the 8-byte signature.
PngHeader pngHeader(std::string_view png)
{
    if (png.size() < 26 || png.substr(1, 3) != "PNG" || png.substr(12, 4) != "IHDR")
        return {};
    return { bigEndian(png, 16), bigEndian(png, 20), static_cast<unsigned char>(png[24]),
        static_cast<unsigned char>(png[25]) };
}

std::vector<std::string> scanPng(std::string_view png, TempDir const& folder)
{
    auto const path = folder / "code.png";
    std::ofstream(path, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    return trovefold::testing::scanQRCodes(path);
}

TEST(QRCodeTest, UsesTheSmallestVersionAtLevelH)
{
    // Byte capacities at level H: version 3 holds 24 bytes, version 6 holds 58 and version 5 only 44.
    auto const shortCode = encodeQR("trovefold://item/x");
    ASSERT_THAT(shortCode, IsOk());
    EXPECT_EQ(shortCode->size, 29);

    auto const uuidCode = encodeQR(itemLink(newId()));
    ASSERT_THAT(uuidCode, IsOk());
    EXPECT_EQ(uuidCode->size, 41);
}

TEST(QRCodeTest, PayloadsWithoutACodeFail)
{
    EXPECT_THAT(encodeQR(""), FailsWithText(std::string(QRBuildFailedMessage)));
    // Version 40 at level H holds 1273 bytes.
    EXPECT_THAT(
        qrPNGWithOneModuleMargin(std::string(1274, 'x'), 500), FailsWithText(std::string(QRBuildFailedMessage)));
    EXPECT_THAT(encodeQR(std::string(1273, 'x')), IsOk());
}

TEST(QRCodeTest, OneModuleMarginImageHasWholeModulesAndAOneModuleQuietZone)
{
    std::string const link = itemLink(newId()); // 41 modules, 43 with the margin
    struct Case {
        int pixels;
        int moduleSize;
    };
    for (auto const [pixels, moduleSize] : { Case { 226, 5 }, Case { 1100, 25 }, Case { 10, 1 } }) {
        SCOPED_TRACE(pixels);
        auto const image = qrImageWithOneModuleMargin(link, pixels);
        ASSERT_THAT(image, IsOk());
        int const side = 43 * moduleSize;
        ASSERT_EQ(image->width, side);
        ASSERT_EQ(image->height, side);
        // The whole first module row and column are white; the finder pattern's dark corner starts right after.
        for (int index = 0; index < side; ++index) {
            EXPECT_EQ(image->pixels[static_cast<std::size_t>(index)], 255) << "top row at " << index;
            EXPECT_EQ(image->pixels[static_cast<std::size_t>(index) * static_cast<std::size_t>(side)], 255)
                << "left column at " << index;
        }
        auto const corner = static_cast<std::size_t>(moduleSize) * static_cast<std::size_t>(side)
            + static_cast<std::size_t>(moduleSize);
        EXPECT_EQ(image->pixels[corner], 0);
        EXPECT_EQ(image->pixels[corner - 1], 255);
    }
}

TEST(QRCodeTest, OneModuleMarginPngScans)
{
    TempDir folder;
    std::string const link = itemLink(newId());
    auto const png = qrPNGWithOneModuleMargin(link, 226);
    ASSERT_THAT(png, IsOk());
    auto const header = pngHeader(*png);
    EXPECT_EQ(header.width, 215U);
    EXPECT_EQ(header.bitDepth, 8);
    EXPECT_EQ(header.colourType, 0) << "greyscale";
    EXPECT_THAT(scanPng(*png, folder), ElementsAre(link));
}

class ItemQRImageTest : public ::testing::Test {
protected:
    void addItem(std::string const& id, bool deleted, bool purged)
    {
        json::Object item;
        item.set("id", json::Value(id));
        item.set("name", json::Value("Ящик"));
        item.set("deleted", json::Value(deleted));
        item.set("purged", json::Value(purged));
        m_state.items.emplace(id, json::Value(std::move(item)));
    }

    data::State m_state;
};

TEST_F(ItemQRImageTest, Is512SquareAndReadsAsTheItemLink)
{
    TempDir folder;
    std::string const live = newId();
    std::string const inTrash = newId();
    addItem(live, false, false);
    addItem(inTrash, true, false);

    for (auto const& id : { live, inTrash }) {
        auto const png = itemQRImage(m_state, id);
        ASSERT_THAT(png, IsOk());
        auto const header = pngHeader(*png);
        EXPECT_EQ(header.width, 512U);
        EXPECT_EQ(header.height, 512U);
        EXPECT_THAT(scanPng(*png, folder), ElementsAre("trovefold://item/" + id));
    }
}

TEST_F(ItemQRImageTest, MissingAndPurgedItemsAreNotFound)
{
    std::string const purged = newId();
    addItem(purged, false, true);
    EXPECT_THAT(itemQRImage(m_state, purged), FailsWith(ErrorKind::NotFound));
    EXPECT_THAT(itemQRImage(m_state, "no-such-item"), FailsWithText(std::string(ItemNotFoundMessage)));
}

} // namespace
} // namespace trovefold::labels
