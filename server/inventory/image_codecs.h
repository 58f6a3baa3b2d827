// image_codecs.h: decoding the photo formats people have (JPEG, PNG, GIF, WebP, HEIC/HEIF, AVIF, TIFF, BMP) into
// 8-bit RGBA, and the JPEG, PNG and GIF encoders.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/result.h"
#include "server/inventory/decode_budget.h"

namespace trovefold::inventory {

/// Decoders refuse any image that declares more pixels than this: a few hundred bytes of header must not be
/// able to make us allocate gigabytes. Below it, what they allocate is reserved from the process's
/// DecodeBudget first (decode_budget.h), so parallel decodes share one bound.
inline constexpr std::int64_t MaxDecodedPixels = 100'000'000;
/// A progressive JPEG of more scans than this is refused: each scan passes over the whole image again, and a
/// small file can hold thousands of empty ones. Real encoders write about ten.
inline constexpr int MaxJPEGScans = 100;
/// Processor time one JPEG decode may take before it is given up.
inline constexpr std::chrono::milliseconds MaxJPEGDecodeTime { 5000 };

/// An 8-bit, non-premultiplied RGBA raster, rows top to bottom without padding.
struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; ///< width * height * 4 bytes
    SharedReservation reservation;    ///< the decode budget its decoder took for it, held while it lives

    /// A width x height image, every byte zero.
    [[nodiscard]] static RgbaImage blank(int width, int height);
    [[nodiscard]] std::uint8_t* pixel(int x, int y) noexcept
    {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
    }
    [[nodiscard]] std::uint8_t const* pixel(int x, int y) const noexcept
    {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
    }
};

/// Width and height of an image as stored in its file.
struct ImageSize {
    int width = 0;
    int height = 0;
};

/// Decodes a JPEG. When `fitLongSide` is positive the decoder may use libjpeg's DCT scaling, but only so far
/// that both sides stay at least as large as the image scaled to fit `fitLongSide` on its longer side; the size
/// before that scaling goes to `fileSize` when given. Returns nothing for data that is not a complete,
/// decodable JPEG within MaxDecodedPixels.
[[nodiscard]] std::optional<RgbaImage> decodeJPEG(
    std::string_view bytes, int fitLongSide = 0, ImageSize* fileSize = nullptr);
/// Decodes a PNG (any bit depth or colour type, 16-bit reduced to 8). Nothing on any failure.
[[nodiscard]] std::optional<RgbaImage> decodePNG(std::string_view bytes);
/// Decodes the first frame of a GIF as it stands, without the logical screen around it (whose declared size a
/// tiny file could make huge, while the screen's uncovered parts are transparent anyway). Nothing on failure.
[[nodiscard]] std::optional<RgbaImage> decodeGIF(std::string_view bytes);
/// Decodes a still WebP or the first frame of an animated one, turned upright by its EXIF orientation. Nothing on
/// failure.
[[nodiscard]] std::optional<RgbaImage> decodeWebP(std::string_view bytes);
/// Decodes the primary image of a HEIF file (HEIC, AVIF) with its rotation, mirroring and crop applied. Nothing
/// on failure.
[[nodiscard]] std::optional<RgbaImage> decodeHEIF(std::string_view bytes);
/// Decodes the first page of a TIFF, turned upright by its Orientation tag. Nothing on failure.
[[nodiscard]] std::optional<RgbaImage> decodeTIFF(std::string_view bytes);
/// Decodes an uncompressed or bit-field BMP (1 to 32 bits per pixel). Nothing on failure.
[[nodiscard]] std::optional<RgbaImage> decodeBMP(std::string_view bytes);
/// Decodes any of the formats above, chosen by signature; nothing when the bytes are none of them or fail to
/// decode. `fitLongSide` and `fileSize` as for decodeJPEG (only JPEGs are decoded at a reduced scale; the other
/// decoders hand out upright images, whose size `fileSize` receives).
[[nodiscard]] std::optional<RgbaImage> decodeImage(
    std::string_view bytes, int fitLongSide = 0, ImageSize* fileSize = nullptr);

/// Encodes a baseline JPEG at `quality` (clamped to 1..100, the standard table scaling) without metadata.
/// Transparent parts are put on white. Fails with "Не удалось сохранить фотографию".
[[nodiscard]] Result<std::string> encodeJPEG(RgbaImage const& image, int quality);
/// Encodes an RGBA PNG. Fails with an English message when libpng refuses.
[[nodiscard]] Result<std::string> encodePNG(RgbaImage const& image);
/// Row order of a GIF frame: top to bottom, or the four interlace passes.
enum class GifRows : std::uint8_t { Sequential, Interlaced };

/// Encodes the frames (all of the same size, each with at most 255 distinct opaque colours; alpha 0 becomes the
/// transparent index) as one GIF. Fails with an English message on too many colours or a giflib error.
[[nodiscard]] Result<std::string> encodeGIF(std::vector<RgbaImage> const& frames, GifRows rows = GifRows::Sequential);

} // namespace trovefold::inventory
