// gif_codec.cpp: first-frame GIF decoding and a small GIF writer through giflib (which reports errors by code).
#include "server/inventory/image_codecs.h"

#include "server/core/c_handle.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <gif_lib.h>

namespace trovefold::inventory {
namespace {

// Decodes the first image of an in-memory GIF to RGBA and writes RGBA frames out as a GIF, with
// giflib doing its I/O through two callbacks that find their buffer in UserData. Decoding checks
// signature and screen size, then walks the records: extensions update the current transparent
// index, and the first image is painted with it onto a blank canvas. Encoding goes over the frames
// twice, first to build one shared palette, then to write index lines, because the palette
// precedes the pixels in the file. Both directions share the interlace tables. Handles own the
// giflib objects, so early returns still close them.
struct MemoryReader {
    std::string_view bytes;
    std::size_t position = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int length)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    std::size_t const count
        = std::min(static_cast<std::size_t>(std::max(length, 0)), reader->bytes.size() - reader->position);
    std::memcpy(out, reader->bytes.data() + reader->position, count);
    reader->position += count;
    return static_cast<int>(count);
}

int writeToString(GifFileType* gif, GifByteType const* data, int length)
{
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<char const*>(data), static_cast<std::size_t>(length));
    return length;
}

void closeDecoder(GifFileType* gif) noexcept
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

// Serves the early error returns of encodeGIF. On success the handle is released first and the
// file closed by hand, so that the result of closing can be checked.
void closeEncoder(GifFileType* gif) noexcept
{
    int error = 0;
    EGifCloseFile(gif, &error);
}

using GifDecoder = CHandle<GifFileType, &closeDecoder>;
using GifEncoder = CHandle<GifFileType, &closeEncoder>;
using GifColorMap = CHandle<ColorMapObject, &GifFreeMapObject>;

// Pixel indices are unsigned bytes, so -1 matches none of them and no pixel is skipped.
constexpr int NoTransparency = -1;
// The four passes of an interlaced GIF: first row and row step of each.
constexpr int InterlaceOffsets[] = { 0, 4, 2, 1 };
constexpr int InterlaceSteps[] = { 8, 8, 4, 2 };

// Reads extension blocks up to the first image; returns the transparent colour index its graphic control block
// names (or NoTransparency), or nothing on a read error.
std::optional<int> skipExtension(GifFileType* gif, int transparent)
{
    // One call consumes one extension record; decodeGIF calls again for the next and passes the
    // current index back in, so extensions of other kinds leave it unchanged.
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK)
        return std::nullopt;
    // block[0] is the payload length, so the payload starts at block[1]: bit 0 there says whether
    // block[4] names a transparent index. A later control block without that bit resets an earlier
    // index.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
        transparent = (block[1] & 0x01) != 0 ? block[4] : NoTransparency;
    // giflib sets block to null at the terminator. The remaining sub-blocks must be read even when
    // unused, or the next record type would be read from the middle of this extension.
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK)
            return std::nullopt;
    }
    return transparent;
}

// The canvas is the frame itself: the logical screen's declared size costs a tiny file nothing, and its parts that
// the first frame leaves uncovered would only be transparent.
std::optional<RgbaImage> readFrame(GifFileType* gif, int transparent, std::size_t bytesLeft)
{
    if (DGifGetImageDesc(gif) != GIF_OK)
        return std::nullopt;
    GifImageDesc const& frame = gif->Image;
    ColorMapObject const* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    auto const pixels = static_cast<std::int64_t>(frame.Width) * frame.Height;
    if (colors == nullptr || frame.Width <= 0 || frame.Height <= 0 || pixels > MaxDecodedPixels)
        return std::nullopt;
    // An LZW code takes at least 3 bits and stands for at most 4096 pixels, so the bytes left in the file bound
    // the pixels they can hold: a frame declared larger cannot be complete, and is refused before its raster.
    if (pixels > static_cast<std::int64_t>(bytesLeft) * 8 / 3 * 4096)
        return std::nullopt;
    auto const width = static_cast<std::size_t>(frame.Width);
    auto reservation = reserveForDecode(width * static_cast<std::size_t>(frame.Height) * 4, width);
    if (!reservation)
        return std::nullopt;
    RgbaImage canvas = RgbaImage::blank(frame.Width, frame.Height);
    canvas.reservation = std::move(reservation);
    std::vector<GifPixelType> line(width);
    auto paintRow = [&](int y) {
        for (int x = 0; x < frame.Width; ++x) {
            int const index = line[static_cast<std::size_t>(x)];
            if (index == transparent)
                continue;
            std::uint8_t* p = canvas.pixel(x, y);
            if (index < colors->ColorCount) {
                p[0] = colors->Colors[index].Red;
                p[1] = colors->Colors[index].Green;
                p[2] = colors->Colors[index].Blue;
            }
            p[3] = 255; // an index past the palette paints black, as browsers do
        }
    };
    if (frame.Interlace) {
        for (int pass = 0; pass < 4; ++pass) {
            for (int row = InterlaceOffsets[pass]; row < frame.Height; row += InterlaceSteps[pass]) {
                if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK)
                    return std::nullopt;
                paintRow(row);
            }
        }
        return canvas;
    }
    for (int row = 0; row < frame.Height; ++row) {
        if (DGifGetLine(gif, line.data(), frame.Width) != GIF_OK)
            return std::nullopt;
        paintRow(row);
    }
    return canvas;
}

} // namespace

std::optional<RgbaImage> decodeGIF(std::string_view bytes)
{
    if (bytes.size() < 6 || (bytes.substr(0, 6) != "GIF87a" && bytes.substr(0, 6) != "GIF89a"))
        return std::nullopt;
    MemoryReader reader { bytes };
    int error = 0;
    GifDecoder gif(DGifOpen(&reader, readFromMemory, &error));
    // A screen beyond the pixel limit is refused as before, though only the first frame is ever allocated.
    if (!gif || gif->SWidth <= 0 || gif->SHeight <= 0
        || static_cast<std::int64_t>(gif->SWidth) * gif->SHeight > MaxDecodedPixels)
        return std::nullopt;
    int transparent = NoTransparency;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) != GIF_OK)
            return std::nullopt;
        if (record == IMAGE_DESC_RECORD_TYPE)
            return readFrame(gif.get(), transparent, bytes.size() - reader.position);
        if (record != EXTENSION_RECORD_TYPE)
            return std::nullopt; // the file ended before any image
        auto const next = skipExtension(gif.get(), transparent);
        if (!next)
            return std::nullopt;
        transparent = *next;
    }
}

Result<std::string> encodeGIF(std::vector<RgbaImage> const& frames, GifRows rows)
{
    if (frames.empty() || frames[0].width <= 0 || frames[0].height <= 0)
        return fail("GIF encoder: no frames");
    int const width = frames[0].width;
    int const height = frames[0].height;
    // Index 0 is kept for transparency; every other distinct colour gets the next index.
    std::map<std::uint32_t, int> palette;
    std::vector<GifColorType> colors(256, GifColorType { 0, 0, 0 });
    for (RgbaImage const& frame : frames) {
        if (frame.width != width || frame.height != height)
            return fail("GIF encoder: frames differ in size");
        for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
            std::uint8_t const* p = frame.pixels.data() + i;
            if (p[3] == 0)
                continue;
            std::uint32_t const key = (std::uint32_t { p[0] } << 16) | (std::uint32_t { p[1] } << 8) | p[2];
            if (palette.contains(key))
                continue;
            int const index = static_cast<int>(palette.size()) + 1;
            if (index > 255)
                return fail("GIF encoder: more than 255 colours");
            palette.emplace(key, index);
            colors[static_cast<std::size_t>(index)] = GifColorType { p[0], p[1], p[2] };
        }
    }
    GifColorMap colorMap(GifMakeMapObject(256, colors.data()));
    if (!colorMap)
        return fail("GIF encoder: out of memory");

    std::string bytes;
    int error = 0;
    GifEncoder gif(EGifOpen(&bytes, writeToString, &error));
    if (!gif)
        return fail(std::string("GIF encoder: ") + GifErrorString(error));
    EGifSetGifVersion(gif.get(), true);
    if (EGifPutScreenDesc(gif.get(), width, height, 8, 0, colorMap.get()) != GIF_OK)
        return fail(std::string("GIF encoder: ") + GifErrorString(gif->Error));
    std::vector<GifPixelType> line(static_cast<std::size_t>(width));
    for (RgbaImage const& frame : frames) {
        // Graphic control block: transparent index 0, one-second delay.
        GifByteType const control[4] = { 0x01, 100, 0, 0 };
        bool const interlaced = rows == GifRows::Interlaced;
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_OK
            || EGifPutImageDesc(gif.get(), 0, 0, width, height, interlaced, nullptr) != GIF_OK)
            return fail(std::string("GIF encoder: ") + GifErrorString(gif->Error));
        // giflib writes lines in the order given; an interlaced frame must be handed over pass by pass.
        std::vector<int> order;
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
            for (int y = interlaced ? InterlaceOffsets[pass] : 0; y < height;
                y += interlaced ? InterlaceSteps[pass] : 1)
                order.push_back(y);
        }
        for (int const y : order) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t const* p = frame.pixel(x, y);
                std::uint32_t const key = (std::uint32_t { p[0] } << 16) | (std::uint32_t { p[1] } << 8) | p[2];
                auto const found = palette.find(key); // every opaque colour was entered above
                line[static_cast<std::size_t>(x)]
                    = p[3] == 0 || found == palette.end() ? 0 : static_cast<GifPixelType>(found->second);
            }
            if (EGifPutLine(gif.get(), line.data(), width) != GIF_OK)
                return fail(std::string("GIF encoder: ") + GifErrorString(gif->Error));
        }
    }
    GifFileType* finished = gif.release();
    if (EGifCloseFile(finished, &error) != GIF_OK)
        return fail(std::string("GIF encoder: ") + GifErrorString(error));
    return bytes;
}

} // namespace trovefold::inventory
