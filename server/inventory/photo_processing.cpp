// photo_processing.cpp: upload decoding, orientation, resampling and the size-budget loops for new photos.
#include "server/inventory/photo_processing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "server/core/base64.h"
#include "server/core/image_mime.h"

namespace trovefold::inventory {
namespace {

std::uint16_t read16(std::string_view bytes, std::size_t at, bool littleEndian) noexcept
{
    auto const b0 = static_cast<unsigned char>(bytes[at]);
    auto const b1 = static_cast<unsigned char>(bytes[at + 1]);
    return littleEndian ? static_cast<std::uint16_t>(b0 | (b1 << 8)) : static_cast<std::uint16_t>((b0 << 8) | b1);
}

std::uint32_t read32(std::string_view bytes, std::size_t at, bool littleEndian) noexcept
{
    std::uint32_t const high = read16(bytes, littleEndian ? at + 2 : at, littleEndian);
    std::uint32_t const low = read16(bytes, littleEndian ? at : at + 2, littleEndian);
    return (high << 16) | low;
}

// Quality loop: from the initial quality down in steps of 5 until the budget or the quality floor is met.
Result<std::string> encodeWithinBudget(
    RgbaImage const& image, PhotoQualityProfile const& profile, std::vector<PhotoEncodeAttempt>* attempts)
{
    int quality = profile.initialJPEGQuality;
    for (;;) {
        std::string encoded = TF_TRY(encodeJPEG(image, quality));
        if (attempts != nullptr)
            attempts->push_back({ image.width, image.height, quality, encoded.size() });
        if (encoded.size() <= static_cast<std::size_t>(std::max(profile.targetBytes, 0))
            || quality <= profile.minimumJPEGQuality)
            return encoded;
        quality = std::max(quality - 5, profile.minimumJPEGQuality);
    }
}

} // namespace

RgbaImage RgbaImage::blank(int width, int height)
{
    RgbaImage image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    return image;
}

PhotoQualityProfile photoQualityProfile(PhotoQuality quality) noexcept
{
    switch (quality) {
    case PhotoQuality::Economy: return { 960, 81920, 72, 40, 480 };
    case PhotoQuality::Standard: return { 1280, 122880, 78, 45, 640 };
    case PhotoQuality::High: return { 1920, 409600, 88, 65, 960 };
    }
    return { 1280, 122880, 78, 45, 640 };
}

PhotoQuality photoQualityFromName(std::string_view name) noexcept
{
    if (name == "high")
        return PhotoQuality::High;
    if (name == "economy")
        return PhotoQuality::Economy;
    return PhotoQuality::Standard;
}

Result<std::string> decodePhotoUpload(std::string_view text)
{
    if (text.starts_with("data:")) {
        if (auto const comma = text.find(','); comma != std::string_view::npos)
            text.remove_prefix(comma + 1);
    }
    auto bytes = base64Decode(text);
    if (!bytes)
        return fail(InvalidPhotoDataMessage);
    if (bytes->empty() || bytes->size() > MaxPhotoUploadBytes)
        return fail(PhotoSizeMessage);
    return std::move(*bytes);
}

Result<std::string> prepareNewPhoto(
    std::string_view bytes, PhotoQualityProfile const& profile, std::vector<PhotoEncodeAttempt>* attempts)
{
    // JPEGs may be decoded at a reduced DCT scale, never below the size the first resize asks for; that size
    // is worked out from the file's own dimensions, so sizes and budget come out as from a full decode.
    ImageSize fileSize;
    auto decoded = decodeImage(bytes, profile.maxDimension, &fileSize);
    if (!decoded)
        return fail(NotAPhotoMessage);
    // The decode's share of the budget also pays for the scaled copies below, so it is held to the end.
    SharedReservation const held = decoded->reservation;
    int const orientation = jpegEXIFOrientation(bytes);
    RgbaImage image = applyEXIFOrientation(std::move(*decoded), orientation);
    bool const swapsSides = orientation >= 5 && orientation <= 8;
    int const width = swapsSides ? fileSize.height : fileSize.width;
    int const height = swapsSides ? fileSize.width : fileSize.height;
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0)
        return fail(InvalidPhotoDimensionsMessage);

    int const longer = std::max(width, height);
    if (longer > profile.maxDimension) {
        double const s = static_cast<double>(profile.maxDimension) / longer;
        int const newWidth = std::max(1, static_cast<int>(width * s));
        int const newHeight = std::max(1, static_cast<int>(height * s));
        image = resizeBilinear(image, newWidth, newHeight);
    }

    std::string encoded = TF_TRY(encodeWithinBudget(image, profile, attempts));
    auto const budget = static_cast<std::size_t>(std::max(profile.targetBytes, 0));
    while (
        encoded.size() > budget && image.width > profile.minimumDimension && image.height > profile.minimumDimension) {
        int const newWidth = std::max(profile.minimumDimension, static_cast<int>(image.width * 0.85));
        int const newHeight = std::max(profile.minimumDimension, static_cast<int>(image.height * 0.85));
        image = resizeBilinear(image, newWidth, newHeight);
        encoded = TF_TRY(encodeWithinBudget(image, profile, attempts));
    }
    return encoded;
}

std::uint8_t interpolateChannel(
    std::uint8_t c00, std::uint8_t c10, std::uint8_t c01, std::uint8_t c11, double dx, double dy) noexcept
{
    double const value = dy * (c11 * dx + c01 * (1 - dx)) + (1 - dy) * (c10 * dx + c00 * (1 - dx));
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

RgbaImage resizeBilinear(RgbaImage const& source, int width, int height)
{
    if (width <= 0 || height <= 0)
        return {};
    RgbaImage target = RgbaImage::blank(width, height);
    if (source.width <= 0 || source.height <= 0)
        return target;
    // Column sample positions are the same for every row; work them out once.
    struct Sample {
        int first;
        int second;
        double fraction;
    };
    auto samples = [](int count, int sourceCount) {
        std::vector<Sample> result(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            double const f = (i + 0.5) * sourceCount / count - 0.5;
            int first = static_cast<int>(std::floor(f));
            double fraction = f - first;
            if (first < 0) {
                first = 0;
                fraction = 0;
            }
            // The edge clamp: never past the last source row or column.
            first = std::min(first, sourceCount - 1);
            result[static_cast<std::size_t>(i)] = { first, std::min(first + 1, sourceCount - 1), fraction };
        }
        return result;
    };
    std::vector<Sample> const columns = samples(width, source.width);
    std::vector<Sample> const rows = samples(height, source.height);
    for (int y = 0; y < height; ++y) {
        Sample const row = rows[static_cast<std::size_t>(y)];
        std::uint8_t* out = target.pixel(0, y);
        for (int x = 0; x < width; ++x, out += 4) {
            Sample const column = columns[static_cast<std::size_t>(x)];
            std::uint8_t const* p00 = source.pixel(column.first, row.first);
            std::uint8_t const* p10 = source.pixel(column.second, row.first);
            std::uint8_t const* p01 = source.pixel(column.first, row.second);
            std::uint8_t const* p11 = source.pixel(column.second, row.second);
            for (int c = 0; c < 4; ++c)
                out[c] = interpolateChannel(p00[c], p10[c], p01[c], p11[c], column.fraction, row.fraction);
        }
    }
    return target;
}

RgbaImage applyEXIFOrientation(RgbaImage image, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return image;
    int const w = image.width;
    int const h = image.height;
    bool const swaps = orientation >= 5;
    RgbaImage out = RgbaImage::blank(swaps ? h : w, swaps ? w : h);
    out.reservation = std::move(image.reservation); // the budget of the decode pays for the turned copy too
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = 0;
            int sy = 0;
            switch (orientation) {
            case 2: sx = w - 1 - x, sy = y; break;
            case 3: sx = w - 1 - x, sy = h - 1 - y; break;
            case 4: sx = x, sy = h - 1 - y; break;
            case 5: sx = y, sy = x; break;
            case 6: sx = y, sy = h - 1 - x; break;
            case 7: sx = w - 1 - y, sy = h - 1 - x; break;
            default: sx = w - 1 - y, sy = x; break; // 8
            }
            std::copy_n(image.pixel(sx, sy), 4, out.pixel(x, y));
        }
    }
    return out;
}

int jpegEXIFOrientation(std::string_view bytes) noexcept
{
    auto const byteAt = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (bytes.size() < 4 || byteAt(0) != 0xFF || byteAt(1) != 0xD8)
        return 1;
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (byteAt(pos) != 0xFF)
            break;
        unsigned const marker = byteAt(pos + 1);
        if (marker == 0x01 || marker == 0xD8) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return 1;
        std::size_t const length = read16(bytes, pos + 2, false);
        if (length < 2)
            break;
        std::size_t const end = pos + 2 + length;
        if (end > bytes.size())
            break;
        if (marker == 0xE1 && length >= 8 && bytes.substr(pos + 4, 6) == std::string_view("Exif\0\0", 6)) {
            int const orientation = tiffOrientation(bytes.substr(pos + 10, length - 8));
            if (orientation >= 1 && orientation <= 8)
                return orientation;
        }
        pos = end;
    }
    return 1;
}

int tiffOrientation(std::string_view tiff) noexcept
{
    if (tiff.size() < 8)
        return 1;
    bool littleEndian = false;
    if (tiff.starts_with("II"))
        littleEndian = true;
    else if (!tiff.starts_with("MM"))
        return 1;
    if (read16(tiff, 2, littleEndian) != 42)
        return 1;
    std::uint64_t const ifd = read32(tiff, 4, littleEndian);
    if (tiff.size() < ifd + 2)
        return 1;
    unsigned const count = read16(tiff, static_cast<std::size_t>(ifd), littleEndian);
    for (unsigned i = 0; i < count; ++i) {
        std::uint64_t const entry = ifd + 2 + 12 * std::uint64_t { i };
        if (entry + 12 > tiff.size())
            break;
        auto const e = static_cast<std::size_t>(entry);
        if (read16(tiff, e, littleEndian) == 274 && read16(tiff, e + 2, littleEndian) == 3
            && read32(tiff, e + 4, littleEndian) != 0)
            return read16(tiff, e + 8, littleEndian);
    }
    return 1;
}

std::optional<RgbaImage> decodeImage(std::string_view bytes, int fitLongSide, ImageSize* fileSize)
{
    std::optional<RgbaImage> image;
    switch (sniffImageFormat(bytes)) {
    case ImageFormat::JPEG: return decodeJPEG(bytes, fitLongSide, fileSize);
    case ImageFormat::PNG: image = decodePNG(bytes); break;
    case ImageFormat::GIF: image = decodeGIF(bytes); break;
    case ImageFormat::WebP: image = decodeWebP(bytes); break;
    case ImageFormat::HEIF:
    case ImageFormat::AVIF: image = decodeHEIF(bytes); break;
    case ImageFormat::TIFF: image = decodeTIFF(bytes); break;
    case ImageFormat::BMP: image = decodeBMP(bytes); break;
    case ImageFormat::Unknown: break;
    }
    if (image && fileSize != nullptr)
        *fileSize = { image->width, image->height };
    return image;
}

} // namespace trovefold::inventory
