// webp_codec.cpp: WebP decoding through libwebp: the first frame of an animation, turned upright by its EXIF.
#include "server/inventory/image_codecs.h"

#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "server/core/c_handle.h"
#include "server/inventory/photo_processing.h"

namespace trovefold::inventory {
namespace {

/// The EXIF orientation of a WebP's "EXIF" chunk, 1 when there is none.
int webpOrientation(WebPData const& data)
{
    CHandle<WebPDemuxer, &WebPDemuxDelete> const demux(WebPDemux(&data));
    if (!demux || (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) == 0)
        return 1;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk) == 0)
        return 1;
    std::string_view exif(reinterpret_cast<char const*>(chunk.chunk.bytes), chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    // Some writers keep the "Exif\0\0" prefix of the JPEG segment; the TIFF structure follows it.
    if (exif.starts_with(std::string_view("Exif\0\0", 6)))
        exif.remove_prefix(6);
    return tiffOrientation(exif);
}

} // namespace

std::optional<RgbaImage> decodeWebP(std::string_view bytes)
{
    WebPData const data { reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size() };
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.bytes, data.size, &features) != VP8_STATUS_OK)
        return std::nullopt;
    // The animation decoder takes still images too, and composes the first frame of an animation on its canvas.
    WebPAnimDecoderOptions options;
    if (WebPAnimDecoderOptionsInit(&options) == 0)
        return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // The decoder allocates two canvases of its own as it is made, so the budget is asked first, by the header.
    if (features.width <= 0 || features.height <= 0
        || std::int64_t { features.width } * features.height > MaxDecodedPixels)
        return std::nullopt;
    std::size_t const declaredBytes = std::size_t(features.width) * std::size_t(features.height) * 4;
    auto reservation = reserveForDecode(declaredBytes, 2 * declaredBytes);
    if (!reservation)
        return std::nullopt;
    CHandle<WebPAnimDecoder, &WebPAnimDecoderDelete> const decoder(WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || WebPAnimDecoderGetInfo(decoder.get(), &info) == 0 || info.canvas_width == 0
        || info.canvas_height == 0 || std::int64_t { info.canvas_width } * info.canvas_height > MaxDecodedPixels
        || std::size_t { info.canvas_width } * info.canvas_height * 4 > declaredBytes)
        return std::nullopt;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp) == 0 || frame == nullptr)
        return std::nullopt;
    RgbaImage image = RgbaImage::blank(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
    image.reservation = std::move(reservation);
    std::memcpy(image.pixels.data(), frame, image.pixels.size());
    return applyEXIFOrientation(std::move(image), webpOrientation(data));
}

} // namespace trovefold::inventory
