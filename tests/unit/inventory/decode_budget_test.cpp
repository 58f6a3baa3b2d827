// decode_budget_test.cpp: the shared decode budget, and the decoders' bounds on what hostile images cost.
#include "server/inventory/decode_budget.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/inventory/image_codecs.h"
#include "tests/support/hostile_images.h"
#include "tests/unit/inventory/image_fixtures.h"

namespace trovefold::inventory {
namespace {

using namespace std::chrono_literals;

TEST(DecodeBudgetTest, ReservationsShareTheCapacityAndWaitForEachOther)
{
    DecodeBudget budget(100);
    EXPECT_FALSE(budget.reserve(101, 0ms).has_value()) << "more than the whole budget never fits";
    auto first = budget.reserve(60, 0ms);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(budget.inUse(), 60u);
    EXPECT_FALSE(budget.reserve(50, 20ms).has_value()) << "the wait ends when nothing is given back";

    auto waiting = std::async(std::launch::async, [&] { return budget.reserve(50, 5s); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    // A move hands the bytes on without giving them back; only the last owner does.
    std::optional<DecodeBudget::Reservation> moved(std::move(*first));
    first.reset();
    EXPECT_EQ(budget.inUse(), 60u);
    moved.reset();
    auto second = waiting.get();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->bytes(), 50u);
    EXPECT_EQ(budget.inUse(), 50u);
    second.reset();
    EXPECT_EQ(budget.inUse(), 0u);
}

TEST(DecodeBudgetTest, ADecodedImageHoldsItsShareOfTheProcessBudgetWhileItLives)
{
    std::string const png = pngOf(makeImage(300, 200, [](int, int) { return Rgba { 1, 2, 3, 255 }; }));
    {
        auto decoded = decodeImage(png);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_NE(decoded->reservation, nullptr);
        EXPECT_GE(decoded->reservation->bytes(), std::size_t { 300 } * 200 * 4 * 2);
        EXPECT_EQ(DecodeBudget::process().inUse(), decoded->reservation->bytes());
    }
    EXPECT_EQ(DecodeBudget::process().inUse(), 0u);
}

TEST(DecodeBoundsTest, HostileImagesAreRefusedAndHonestOnesDecode)
{
    struct Case {
        char const* what;
        std::string bytes;
        std::optional<ImageSize> decoded; // nothing: refused
    };
    Case const cases[] = {
        { "progressive JPEG with a few more scans", testing::progressiveJpegWithEmptyScans(64, 48, 20),
            ImageSize { 64, 48 } },
        { "progressive JPEG with hundreds of empty scans", testing::progressiveJpegWithEmptyScans(64, 48, 500),
            std::nullopt },
        { "GIF of 35 bytes declaring 10000 x 10000", testing::gifDeclaring(10000, 10000, 1), std::nullopt },
        { "GIF whose data runs out in the first rows", testing::gifDeclaring(10000, 10000, 12000), std::nullopt },
    };
    for (auto const& [what, bytes, size] : cases) {
        SCOPED_TRACE(what);
        auto const decoded = decodeImage(bytes);
        ASSERT_EQ(decoded.has_value(), size.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->width, size->width);
            EXPECT_EQ(decoded->height, size->height);
        }
        EXPECT_EQ(DecodeBudget::process().inUse(), decoded ? decoded->reservation->bytes() : 0u);
    }
}

TEST(DecodeBoundsTest, AGifIsItsFirstFrameNotItsDeclaredScreen)
{
    auto encoded = encodeGIF({ makeImage(8, 6, [](int, int) { return Rgba { 0, 0, 255, 255 }; }) });
    ASSERT_TRUE(encoded.has_value());
    std::string gif = *encoded;
    gif[6] = gif[7] = gif[8] = gif[9] = '\x10'; // logical screen 4112 x 4112 around the 8 x 6 frame
    auto const decoded = decodeGIF(gif);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 8);
    EXPECT_EQ(decoded->height, 6);
    EXPECT_THAT(pixelAt(*decoded, 7, 5), NearColour(Rgba { 0, 0, 255, 255 }));
}

} // namespace
} // namespace trovefold::inventory
