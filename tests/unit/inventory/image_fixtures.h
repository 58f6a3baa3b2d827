// image_fixtures.h: images made in the tests with the codecs themselves, and the byte pieces (EXIF, JPEG segments)
// that the orientation tests put into them.
#pragma once

#include <gmock/gmock.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "server/inventory/image_codecs.h"

namespace trovefold::inventory {

using Rgba = std::array<std::uint8_t, 4>;

/// A width × height image whose pixel (x, y) is colour(x, y).
[[nodiscard]] RgbaImage makeImage(int width, int height, std::function<Rgba(int, int)> const& colour);
[[nodiscard]] Rgba pixelAt(RgbaImage const& image, int x, int y);

/// The image as a JPEG (quality 92 unless given) or a PNG; fails the test when encoding fails.
[[nodiscard]] std::string jpegOf(RgbaImage const& image, int quality = 92);
[[nodiscard]] std::string pngOf(RgbaImage const& image);

/// A TIFF structure with one IFD entry (tag, type, count, value), as cameras write into APP1.
[[nodiscard]] std::string tiffWith(
    bool littleEndian, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint16_t value);
/// A JPEG marker segment with its length.
[[nodiscard]] std::string jpegSegment(std::uint8_t marker, std::string const& data);
/// An APP1 segment holding `tiff` after the "Exif" header.
[[nodiscard]] std::string exifSegment(std::string const& tiff);
/// The JPEG with an EXIF APP1 segment (this orientation) right after its start marker.
[[nodiscard]] std::string withExifOrientation(std::string const& jpeg, std::uint16_t orientation);

// Colours survive lossy coding only approximately.
MATCHER_P(NearColour, expected, "is close to the colour")
{
    for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(int { arg[c] } - int { expected[c] }) > 12) {
            *result_listener << "got " << int { arg[0] } << "," << int { arg[1] } << "," << int { arg[2] };
            return false;
        }
    }
    return true;
}

} // namespace trovefold::inventory
