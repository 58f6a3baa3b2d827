// thumbnail.h: the small JPEG of a stored photo that the report prints beside its item.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trovefold::reports {

/// Longer side of a report thumbnail, in pixels: about 180 dpi at the 40-point size it is printed.
inline constexpr int ThumbnailSide = 100;
inline constexpr int ThumbnailQuality = 70;

struct Thumbnail {
    std::string jpeg;
    int width = 0;
    int height = 0;
};

/// The photo turned upright by its EXIF orientation, scaled to fit ThumbnailSide and encoded as a JPEG, with the
/// photo pipeline's decoders; nothing for bytes they cannot decode (a photo stored in another format, a damaged
/// file).
[[nodiscard]] std::optional<Thumbnail> makeThumbnail(std::string_view photo);

} // namespace trovefold::reports
