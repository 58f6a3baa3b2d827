// tiff_codec.cpp: the first page of a TIFF through libtiff, read from memory, turned upright by its Orientation tag.
#include "server/inventory/image_codecs.h"

#include <algorithm>
#include <cstring>

#include <tiffio.h>

#include "server/core/c_handle.h"
#include "server/inventory/photo_processing.h"

namespace trovefold::inventory {
namespace {

struct MemoryFile {
    std::string_view bytes;
    toff_t position = 0;
};

tmsize_t readMemory(thandle_t handle, void* out, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->position >= file->bytes.size())
        return 0;
    auto const count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file->bytes.size() - file->position);
    std::memcpy(out, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    toff_t const base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
    file->position = base + offset;
    return file->position;
}

int closeMemory(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int quiet(TIFF*, void*, char const*, char const*, va_list) { return 1; } // the caller learns "not decodable"

// libtiff allocates what a file's tags ask for; no single buffer of a photo we accept needs more than this.
constexpr tmsize_t MaxSingleAllocation = MaxDecodedPixels * 4 + 1024 * 1024;

} // namespace

std::optional<RgbaImage> decodeTIFF(std::string_view bytes)
{
    CHandle<TIFFOpenOptions, &TIFFOpenOptionsFree> const options(TIFFOpenOptionsAlloc());
    if (!options)
        return std::nullopt;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), MaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &quiet, nullptr);
    MemoryFile file { bytes, 0 };
    // "m": no memory mapping, the bytes are already in memory.
    CHandle<TIFF, &TIFFClose> const tiff(TIFFClientOpenExt("photo", "rm", &file, &readMemory, &refuseWrite, &seekMemory,
        &closeMemory, &memorySize, nullptr, nullptr, options.get()));
    if (!tiff)
        return std::nullopt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1
        || TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0
        || std::int64_t { width } * height > MaxDecodedPixels)
        return std::nullopt;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);

    // libtiff's packed raster beside ours, and its strip or tile buffers.
    auto const rasterBytes = std::size_t { width } * height * 4;
    auto reservation = reserveForDecode(rasterBytes, rasterBytes + (std::size_t { 1 } << 20));
    if (!reservation)
        return std::nullopt;
    char message[1024];
    TIFFRGBAImage reader {};
    if (TIFFRGBAImageOK(tiff.get(), message) != 1 || TIFFRGBAImageBegin(&reader, tiff.get(), 1, message) != 1)
        return std::nullopt;
    // Asking for the file's own orientation makes libtiff hand out the rows as stored (it would otherwise flip them
    // but never transpose them); the turn is then the one every other photo gets.
    reader.req_orientation = orientation;
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    int const read = TIFFRGBAImageGet(&reader, raster.data(), width, height);
    TIFFRGBAImageEnd(&reader);
    if (read != 1)
        return std::nullopt;

    RgbaImage image = RgbaImage::blank(static_cast<int>(width), static_cast<int>(height));
    image.reservation = std::move(reservation);
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t const packed : raster) {
        std::uint8_t const alpha = TIFFGetA(packed);
        // libtiff hands out premultiplied colour; ours is not.
        auto const straight = [alpha](std::uint32_t channel) {
            return alpha == 0 || alpha == 255
                ? static_cast<std::uint8_t>(channel)
                : static_cast<std::uint8_t>(std::min(255U, (channel * 255 + alpha / 2) / alpha));
        };
        *out++ = straight(TIFFGetR(packed));
        *out++ = straight(TIFFGetG(packed));
        *out++ = straight(TIFFGetB(packed));
        *out++ = alpha;
    }
    return applyEXIFOrientation(std::move(image), orientation);
}

} // namespace trovefold::inventory
