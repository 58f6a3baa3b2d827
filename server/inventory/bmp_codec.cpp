// bmp_codec.cpp: a small bounded BMP decoder of our own. Debian has no BMP library short of a whole imaging
// toolkit (ImageMagick, GdkPixbuf), and the format's uncompressed forms need a page of code: 1-, 4- and 8-bit
// palettes, 16, 24 and 32 bits with the default or given channel masks, bottom-up and top-down rows. The rarely
// written run-length forms are not decoded (such a file is refused like any other undecodable upload).
#include "server/inventory/image_codecs.h"

#include <array>
#include <bit>

namespace trovefold::inventory {
namespace {

class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) { }
    [[nodiscard]] bool has(std::size_t at, std::size_t count) const noexcept
    {
        return at <= m_bytes.size() && count <= m_bytes.size() - at;
    }
    [[nodiscard]] std::uint32_t u8(std::size_t at) const noexcept { return static_cast<unsigned char>(m_bytes[at]); }
    [[nodiscard]] std::uint32_t u16(std::size_t at) const noexcept { return u8(at) | u8(at + 1) << 8; }
    [[nodiscard]] std::uint32_t u32(std::size_t at) const noexcept { return u16(at) | u16(at + 2) << 16; }

private:
    std::string_view m_bytes;
};

/// A channel mask as a shift and a width, so that any mask turns into 0–255.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m), shift(m == 0 ? 0 : std::countr_zero(m)), bits(std::popcount(m)) { }
    [[nodiscard]] std::uint8_t from(std::uint32_t pixel, std::uint8_t absent) const noexcept
    {
        if (bits == 0)
            return absent;
        std::uint64_t const value = (pixel & mask) >> shift;
        std::uint64_t const top = (std::uint64_t { 1 } << bits) - 1;
        return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
    }
};

constexpr std::uint32_t Uncompressed = 0;
constexpr std::uint32_t BitFields = 3;
constexpr std::uint32_t AlphaBitFields = 6;

} // namespace

std::optional<RgbaImage> decodeBMP(std::string_view bytes)
{
    Reader const in(bytes);
    if (!in.has(0, 18) || bytes.substr(0, 2) != "BM")
        return std::nullopt;
    std::uint32_t const dataOffset = in.u32(10);
    std::uint32_t const headerSize = in.u32(14);
    bool const core = headerSize == 12;
    if ((!core && headerSize < 40) || !in.has(14, headerSize))
        return std::nullopt;
    auto const width = static_cast<std::int64_t>(core ? in.u16(18) : static_cast<std::int32_t>(in.u32(18)));
    auto const signedHeight = static_cast<std::int64_t>(core ? in.u16(20) : static_cast<std::int32_t>(in.u32(22)));
    std::uint32_t const bitCount = core ? in.u16(24) : in.u16(28);
    std::uint32_t const compression = core ? Uncompressed : in.u32(30);
    bool const topDown = signedHeight < 0;
    std::int64_t const height = topDown ? -signedHeight : signedHeight;
    if (width <= 0 || height <= 0 || width * height > MaxDecodedPixels)
        return std::nullopt;

    // Masks: in the header from version 3 on, after a 40-byte header when it asks for them, else the defaults.
    Channel red;
    Channel green;
    Channel blue;
    Channel alpha;
    if (compression == BitFields || compression == AlphaBitFields) {
        std::size_t const at = 14 + 40;
        std::size_t const count = compression == AlphaBitFields || headerSize >= 56 ? 4 : 3;
        if (bitCount != 16 && bitCount != 32)
            return std::nullopt;
        if (!in.has(at, count * 4))
            return std::nullopt;
        red = Channel(in.u32(at));
        green = Channel(in.u32(at + 4));
        blue = Channel(in.u32(at + 8));
        if (count == 4)
            alpha = Channel(in.u32(at + 12));
    } else if (compression != Uncompressed) {
        return std::nullopt; // run-length and embedded JPEG/PNG forms
    } else if (bitCount == 16) {
        red = Channel(0x7C00);
        green = Channel(0x03E0);
        blue = Channel(0x001F);
    } else if (bitCount == 24 || bitCount == 32) {
        red = Channel(0xFF0000);
        green = Channel(0x00FF00);
        blue = Channel(0x0000FF); // the fourth byte of BI_RGB is reserved: such files are opaque
    }

    std::array<std::array<std::uint8_t, 3>, 256> palette {};
    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
        std::size_t const entrySize = core ? 3 : 4;
        std::uint32_t const used = core ? 0 : in.u32(46);
        std::size_t const count = std::min<std::size_t>(used == 0 ? 1U << bitCount : used, 256);
        std::size_t const at = 14 + headerSize;
        if (!in.has(at, count * entrySize))
            return std::nullopt;
        for (std::size_t i = 0; i < count; ++i)
            palette[i] = { static_cast<std::uint8_t>(in.u8(at + i * entrySize + 2)),
                static_cast<std::uint8_t>(in.u8(at + i * entrySize + 1)),
                static_cast<std::uint8_t>(in.u8(at + i * entrySize)) };
    } else if (bitCount != 16 && bitCount != 24 && bitCount != 32) {
        return std::nullopt;
    }

    std::size_t const rowBytes = static_cast<std::size_t>((width * bitCount + 31) / 32 * 4);
    if (!in.has(dataOffset, rowBytes * static_cast<std::size_t>(height)))
        return std::nullopt;
    auto reservation = reserveForDecode(static_cast<std::size_t>(width * height) * 4, 0);
    if (!reservation)
        return std::nullopt;
    RgbaImage image = RgbaImage::blank(static_cast<int>(width), static_cast<int>(height));
    image.reservation = std::move(reservation);
    for (std::int64_t row = 0; row < height; ++row) {
        std::size_t const start = dataOffset + static_cast<std::size_t>(row) * rowBytes;
        std::uint8_t* out = image.pixel(0, static_cast<int>(topDown ? row : height - 1 - row));
        for (std::int64_t x = 0; x < width; ++x, out += 4) {
            if (bitCount <= 8) {
                std::size_t const bit = static_cast<std::size_t>(x) * bitCount;
                std::uint32_t const index
                    = (in.u8(start + bit / 8) >> (8 - bitCount - bit % 8)) & ((1U << bitCount) - 1);
                out[0] = palette[index][0];
                out[1] = palette[index][1];
                out[2] = palette[index][2];
                out[3] = 255;
                continue;
            }
            std::size_t const at = start + static_cast<std::size_t>(x) * (bitCount / 8);
            std::uint32_t const pixel = bitCount == 16 ? in.u16(at)
                : bitCount == 24                       ? in.u16(at) | in.u8(at + 2) << 16
                                                       : in.u32(at);
            out[0] = red.from(pixel, 0);
            out[1] = green.from(pixel, 0);
            out[2] = blue.from(pixel, 0);
            out[3] = alpha.from(pixel, 255);
        }
    }
    return image;
}

} // namespace trovefold::inventory
