// orientation_test.cpp: turning photos upright: the eight EXIF orientations, and reading the orientation from a
// TIFF structure and from a JPEG's marker segments without reading outside the bytes.
#include "server/inventory/photo_processing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/matchers.h"
#include "tests/unit/inventory/image_fixtures.h"

namespace trovefold::inventory {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(ApplyExifOrientationTest, EachOrientationMovesPixelsAsItsTableSays)
{
    // a b c
    // d e f   (the letter in the red channel)
    RgbaImage const source
        = makeImage(3, 2, [](int x, int y) { return Rgba { static_cast<std::uint8_t>('a' + y * 3 + x), 0, 0, 255 }; });
    auto letters = [](RgbaImage const& image) {
        std::string rows;
        for (int y = 0; y < image.height; ++y) {
            rows += y == 0 ? "" : "/";
            for (int x = 0; x < image.width; ++x)
                rows += static_cast<char>(image.pixel(x, y)[0]);
        }
        return rows;
    };
    std::vector<std::pair<int, std::string>> const cases {
        { 1, "abc/def" },
        { 2, "cba/fed" },
        { 3, "fed/cba" },
        { 4, "def/abc" },
        { 5, "ad/be/cf" },
        { 6, "da/eb/fc" },
        { 7, "fc/eb/da" },
        { 8, "cf/be/ad" },
        { 0, "abc/def" },
        { 9, "abc/def" },
    };
    for (auto const& [orientation, expected] : cases)
        EXPECT_EQ(letters(applyEXIFOrientation(source, orientation)), expected) << orientation;
}

TEST(ExifOrientationTest, TiffOrientationReadsOnlyAWellFormedShortEntry)
{
    std::string const pointsOutside = [] {
        std::string t = tiffWith(true, 274, 3, 1, 6);
        t[4] = '\x40'; // first IFD at offset 64, past the end
        return t;
    }();
    std::vector<std::pair<std::string, int>> const cases {
        { tiffWith(true, 274, 3, 1, 6), 6 },
        { tiffWith(false, 274, 3, 1, 8), 8 },
        { tiffWith(false, 274, 3, 1, 9), 9 },               // raw value; the JPEG walk judges the range
        { tiffWith(false, 274, 4, 1, 6), 1 },               // LONG, not SHORT
        { tiffWith(false, 274, 3, 0, 6), 1 },               // no values
        { tiffWith(false, 275, 3, 1, 6), 1 },               // another tag
        { tiffWith(false, 274, 3, 1, 6).substr(0, 21), 1 }, // entry cut short
        { std::string("MM\0\x2B", 4) + tiffWith(false, 274, 3, 1, 6).substr(4), 1 }, // not 42
        { "XX" + tiffWith(false, 274, 3, 1, 6).substr(2), 1 },
        { pointsOutside, 1 },
        { std::string("MM\0\x2A", 4), 1 },
    };
    for (auto const& [tiff, expected] : cases)
        EXPECT_EQ(tiffOrientation(tiff), expected) << ::testing::PrintToString(tiff);
}

TEST(ExifOrientationTest, JpegMarkerWalkFindsTheExifSegmentAndNeverOverreads)
{
    std::string const soi = "\xFF\xD8";
    std::string const exif6 = exifSegment(tiffWith(false, 274, 3, 1, 6));
    std::string const exif9 = exifSegment(tiffWith(false, 274, 3, 1, 9));
    std::string const app0 = jpegSegment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    std::string const xmp = jpegSegment(0xE1, "http://ns.adobe.com/xap/1.0/");
    std::string const scan = jpegSegment(0xDA, "scan");
    std::vector<std::pair<std::string, int>> const cases {
        { soi + exif6, 6 },
        { soi + app0 + xmp + exif6, 6 },
        { soi + "\xFF\x01" + exif6, 6 }, // standalone marker skipped
        { soi + exif9 + exif6, 6 },      // out of range: keep walking
        { soi + exif9, 1 },
        { soi + scan + exif6, 1 }, // image data begins: stop
        { soi + "\xFF\xD9" + exif6, 1 },
        { soi + std::string("\0\0", 2) + exif6, 1 },             // not a marker
        { soi + std::string("\xFF\xE0\x00\x01", 4) + exif6, 1 }, // length below 2
        { soi + exif6.substr(0, exif6.size() - 1), 1 },          // segment runs past the end
        { soi + jpegSegment(0xE1, std::string("Exif\0\0", 6)), 1 },
        { "\xFF\xD8\xFF", 1 },
        { exif6, 1 },
    };
    for (auto const& [bytes, expected] : cases)
        EXPECT_EQ(jpegEXIFOrientation(bytes), expected) << ::testing::PrintToString(bytes);
}

} // namespace
} // namespace trovefold::inventory
