#include "tests/unit/inventory/image_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace trovefold::inventory {

RgbaImage makeImage(int width, int height, std::function<Rgba(int, int)> const& colour)
{
    RgbaImage image = RgbaImage::blank(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgba const c = colour(x, y);
            std::copy(c.begin(), c.end(), image.pixel(x, y));
        }
    }
    return image;
}

Rgba pixelAt(RgbaImage const& image, int x, int y)
{
    std::uint8_t const* p = image.pixel(x, y);
    return { p[0], p[1], p[2], p[3] };
}

std::string jpegOf(RgbaImage const& image, int quality)
{
    auto encoded = encodeJPEG(image, quality);
    EXPECT_TRUE(encoded.has_value());
    return encoded ? *encoded : std::string();
}

std::string pngOf(RgbaImage const& image)
{
    auto encoded = encodePNG(image);
    EXPECT_TRUE(encoded.has_value());
    return encoded ? *encoded : std::string();
}

std::string tiffWith(bool littleEndian, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint16_t value)
{
    std::string t;
    auto put16 = [&](std::uint16_t v) {
        char const b[2] = { static_cast<char>(v >> 8), static_cast<char>(v & 0xFF) };
        littleEndian ? t.append({ b[1], b[0] }) : t.append(b, 2);
    };
    auto put32 = [&](std::uint32_t v) {
        littleEndian ? (put16(static_cast<std::uint16_t>(v & 0xFFFF)), put16(static_cast<std::uint16_t>(v >> 16)))
                     : (put16(static_cast<std::uint16_t>(v >> 16)), put16(static_cast<std::uint16_t>(v & 0xFFFF)));
    };
    t += littleEndian ? "II" : "MM";
    put16(42);
    put32(8);
    put16(1);
    put16(tag);
    put16(type);
    put32(count);
    put16(value);
    put16(0);
    put32(0);
    return t;
}

std::string jpegSegment(std::uint8_t marker, std::string const& data)
{
    std::size_t const length = data.size() + 2;
    return std::string { '\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
        static_cast<char>(length & 0xFF) }
    + data;
}

std::string exifSegment(std::string const& tiff) { return jpegSegment(0xE1, std::string("Exif\0\0", 6) + tiff); }

std::string withExifOrientation(std::string const& jpeg, std::uint16_t orientation)
{
    return jpeg.substr(0, 2) + exifSegment(tiffWith(false, 274, 3, 1, orientation)) + jpeg.substr(2);
}

} // namespace trovefold::inventory
