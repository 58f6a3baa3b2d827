// thumbnail.cpp: decode at a reduced scale, turn, shrink, encode.
#include "server/reports/thumbnail.h"

#include <algorithm>
#include <cmath>

#include "server/inventory/image_codecs.h"
#include "server/inventory/photo_processing.h"

namespace trovefold::reports {

std::optional<Thumbnail> makeThumbnail(std::string_view photo)
{
    // Decoding a JPEG at a DCT scale near the thumbnail's size skips most of the work of a full decode.
    auto decoded = inventory::decodeImage(photo, ThumbnailSide);
    if (!decoded || decoded->width <= 0 || decoded->height <= 0)
        return std::nullopt;
    inventory::RgbaImage image
        = inventory::applyEXIFOrientation(std::move(*decoded), inventory::jpegEXIFOrientation(photo));
    int const longer = std::max(image.width, image.height);
    if (longer > ThumbnailSide) {
        double const scale = static_cast<double>(ThumbnailSide) / longer;
        image = inventory::resizeBilinear(image, std::max(1, static_cast<int>(std::lround(image.width * scale))),
            std::max(1, static_cast<int>(std::lround(image.height * scale))));
    }
    auto jpeg = inventory::encodeJPEG(image, ThumbnailQuality);
    if (!jpeg)
        return std::nullopt;
    return Thumbnail { std::move(*jpeg), image.width, image.height };
}

} // namespace trovefold::reports
