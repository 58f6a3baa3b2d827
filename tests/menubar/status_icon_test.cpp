// status_icon_test.cpp: the drawn glyph has its roof, solid drawers and handle slots that are holes.
#include "menubar/status_icon.h"

#include <QIcon>
#include <QPixmap>

#include <gmock/gmock.h>

#include <ostream>

namespace trovefold::menubar {
namespace {

QColor const Ink(0x20, 0x40, 0x60);

/// The pixel of `image` under a point of the glyph's design box (origin bottom left), where the glyph fills
/// the square that starts at `origin` pixels and is `side` pixels wide.
QColor pixelAt(QImage const& image, double x, double y, double origin, double side)
{
    double const scale = side / GlyphBoxSize;
    return image.pixelColor(
        static_cast<int>(origin + x * scale), static_cast<int>(origin + (GlyphBoxSize - y) * scale));
}

struct GlyphPoint {
    char const* what;
    double x;
    double y;
};

// Inside each handle slot, at its centre.
GlyphPoint const Slots[]
    = { { "upper slot", 9.0, 9.725 }, { "middle slot", 9.0, 6.275 }, { "lower slot", 9.0, 2.825 } };
// Well inside a filled shape: the drawers left and right of their slots, and the roof's ridge.
GlyphPoint const Solid[] = { { "upper drawer", 4.5, 9.6 }, { "middle drawer", 13.5, 6.2 }, { "lower drawer", 4.5, 2.7 },
    { "roof ridge", 9.0, 15.9 }, { "left eave", 3.4, 12.3 } };
// Open space: under the roof's ridge above the chest, beside the chest, the corners.
GlyphPoint const Empty[] = { { "attic", 9.0, 13.2 }, { "left of the chest", 1.0, 6.0 },
    { "bottom right corner", 17.5, 0.3 }, { "top left corner", 0.5, 17.5 } };

struct Rendering {
    qreal devicePixelRatio;
    int slotAlphaAtMost; // at 18 pixels a slot is three quarters of a pixel tall, so only part of it shows
};

void PrintTo(Rendering const& rendering, std::ostream* out) { *out << rendering.devicePixelRatio << "x"; }

class StatusIconTest : public ::testing::TestWithParam<Rendering> { };

TEST_P(StatusIconTest, DrawsTheRoofAndDrawersSolidWithTheSlotsAsHoles)
{
    Rendering const rendering = GetParam();
    QImage const image = statusIconImage(QSize(18, 18), rendering.devicePixelRatio, Ink);
    double const side = 18 * rendering.devicePixelRatio;
    ASSERT_EQ(image.size(), QSize(static_cast<int>(side), static_cast<int>(side)));
    EXPECT_EQ(image.devicePixelRatio(), rendering.devicePixelRatio);

    for (GlyphPoint const& point : Solid) {
        QColor const pixel = pixelAt(image, point.x, point.y, 0, side);
        EXPECT_EQ(pixel.alpha(), 255) << point.what;
        EXPECT_EQ(pixel.rgb(), Ink.rgb()) << point.what << " is drawn in the colour asked for";
    }
    for (GlyphPoint const& point : Slots)
        EXPECT_LE(pixelAt(image, point.x, point.y, 0, side).alpha(), rendering.slotAlphaAtMost) << point.what;
    for (GlyphPoint const& point : Empty)
        EXPECT_EQ(pixelAt(image, point.x, point.y, 0, side).alpha(), 0) << point.what;
}

INSTANTIATE_TEST_SUITE_P(Scales, StatusIconTest, ::testing::Values(Rendering { 1.0, 128 }, Rendering { 2.0, 0 }),
    [](::testing::TestParamInfo<Rendering> const& rendering) {
        return rendering.param.devicePixelRatio == 1.0 ? "OneX" : "TwoX";
    });

TEST(StatusIconEngineTest, RendersAtTheRequestedScaleInTheColourReadAtThatMoment)
{
    QColor colour = Qt::black;
    QIcon const icon(new StatusIconEngine([&colour] { return colour; }));
    colour = Qt::white; // a theme change after the icon was made

    QPixmap const pixmap = icon.pixmap(QSize(18, 18), 2.0);

    ASSERT_EQ(pixmap.size(), QSize(36, 36));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
    QImage const image = pixmap.toImage();
    EXPECT_EQ(pixelAt(image, 4.5, 9.6, 0, 36).rgba(), QColor(Qt::white).rgba());
    EXPECT_EQ(pixelAt(image, 9.0, 9.725, 0, 36).alpha(), 0);
}

TEST(ApplicationIconTest, ShowsTheWhiteGlyphOnTheGreenTileWithTheTileThroughTheSlots)
{
    int const pixels = 128;
    QImage const image = applicationIconImage(pixels);
    double const inset = pixels * 0.11;
    double const side = pixels - 2 * inset;

    ASSERT_EQ(image.size(), QSize(pixels, pixels));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the tile has rounded corners";
    for (GlyphPoint const& point : Solid)
        EXPECT_EQ(pixelAt(image, point.x, point.y, inset, side).rgba(), QColor(Qt::white).rgba()) << point.what;
    for (GlyphPoint const& point : Slots) {
        QColor const pixel = pixelAt(image, point.x, point.y, inset, side);
        EXPECT_EQ(pixel.alpha(), 255) << point.what;
        EXPECT_GT(pixel.green(), pixel.red() + 60) << point.what << " shows the green tile";
    }
}

} // namespace
} // namespace trovefold::menubar
