// png_codec.cpp: PNG decoding and encoding through libpng's simplified API.
#include "server/inventory/image_codecs.h"

#include <png.h>

namespace trovefold::inventory {
namespace {

// The simplified API catches libpng's longjmp itself (png_safe_execute) and reports failure as 0, so no jump
// ever crosses our frames. This owner frees the reader's state on every path.
class PngImage {
public:
    PngImage() { m_image.version = PNG_IMAGE_VERSION; }
    PngImage(PngImage const&) = delete; // libpng keeps a pointer to the struct
    PngImage& operator=(PngImage const&) = delete;
    ~PngImage() { png_image_free(&m_image); }

    [[nodiscard]] png_image* get() noexcept { return &m_image; }

private:
    png_image m_image {};
};

} // namespace

std::optional<RgbaImage> decodePNG(std::string_view bytes)
{
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
        return std::nullopt;
    PngImage png;
    png_image* image = png.get();
    if (png_image_begin_read_from_memory(image, bytes.data(), bytes.size()) == 0)
        return std::nullopt;
    if (image->width == 0 || image->height == 0
        || static_cast<std::int64_t>(image->width) * image->height > MaxDecodedPixels)
        return std::nullopt;
    // Without this flag libpng takes a 16-bit file that names no gamma as linear light and brightens it on the
    // way down to 8 bits; such files are almost always plain sRGB.
    image->flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image->format = PNG_FORMAT_RGBA;
    auto const rasterBytes = std::size_t { image->width } * image->height * 4;
    // libpng's simplified reader works row by row into our raster; an interlaced file needs one more row set.
    auto reservation = reserveForDecode(rasterBytes, std::size_t { image->width } * 8 * 4);
    if (!reservation)
        return std::nullopt;
    RgbaImage decoded = RgbaImage::blank(static_cast<int>(image->width), static_cast<int>(image->height));
    decoded.reservation = std::move(reservation);
    if (png_image_finish_read(image, nullptr, decoded.pixels.data(), 0, nullptr) == 0)
        return std::nullopt;
    return decoded;
}

Result<std::string> encodePNG(RgbaImage const& image)
{
    if (image.width <= 0 || image.height <= 0
        || image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return fail("PNG encoder: the image has no pixels");
    PngImage png;
    png_image* header = png.get();
    header->width = static_cast<png_uint_32>(image.width);
    header->height = static_cast<png_uint_32>(image.height);
    header->format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(header, nullptr, &size, 0, image.pixels.data(), 0, nullptr) == 0)
        return fail(std::string("PNG encoder: ") + header->message);
    std::string bytes(size, '\0');
    if (png_image_write_to_memory(header, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0)
        return fail(std::string("PNG encoder: ") + header->message);
    bytes.resize(size);
    return bytes;
}

} // namespace trovefold::inventory
