// heif_codec.cpp: HEIC/HEIF and AVIF decoding through libheif (its Debian build brings the HEVC and AV1 decoders).
#include "server/inventory/image_codecs.h"

#include <cstring>

#include <libheif/heif.h>

#include "server/core/c_handle.h"

namespace trovefold::inventory {

std::optional<RgbaImage> decodeHEIF(std::string_view bytes)
{
    CHandle<heif_context, &heif_context_free> const context(heif_context_alloc());
    if (!context
        || heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code
            != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return std::nullopt;
    CHandle<heif_image_handle, &heif_image_handle_release> const handle(primary);
    std::int64_t const declared
        = std::int64_t { heif_image_handle_get_width(handle.get()) } * heif_image_handle_get_height(handle.get());
    if (declared <= 0 || declared > MaxDecodedPixels)
        return std::nullopt;
    // libheif's own planes (the decoded YCbCr and the interleaved RGBA it converts to) beside our raster.
    auto const declaredBytes = static_cast<std::size_t>(declared) * 4;
    auto reservation = reserveForDecode(declaredBytes, 2 * declaredBytes);
    if (!reservation)
        return std::nullopt;

    // libheif applies the file's rotation, mirroring and crop itself (the default options); in a HEIF file those
    // properties, not the EXIF orientation, say which way is up.
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok)
        return std::nullopt;
    CHandle<heif_image, &heif_image_release> const image(decoded);
    int const width = heif_image_get_width(image.get(), heif_channel_interleaved);
    int const height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    std::uint8_t const* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || width <= 0 || height <= 0 || std::int64_t { width } * height > MaxDecodedPixels
        || stride < width * 4 || std::size_t(width) * std::size_t(height) * 4 > declaredBytes)
        return std::nullopt;
    RgbaImage out = RgbaImage::blank(width, height);
    out.reservation = std::move(reservation);
    for (int y = 0; y < height; ++y)
        std::memcpy(out.pixel(0, y), plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride),
            static_cast<std::size_t>(width) * 4);
    return out;
}

} // namespace trovefold::inventory
