// image_mime.h: recognising the media type of stored photo bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trovefold {

/// The photo formats this program recognises by their leading bytes.
enum class ImageFormat : std::uint8_t { Unknown, JPEG, PNG, GIF, WebP, HEIF, AVIF, TIFF, BMP };

/// The format the leading bytes announce (nothing is decoded, so the rest may still be damaged). HEIF and AVIF
/// are told apart by the brands of their "ftyp" box.
[[nodiscard]] ImageFormat sniffImageFormat(std::string_view bytes) noexcept;

/// The formats of sniffImageFormat by signature; everything else by the WHATWG MIME sniffing rules
/// ("application/octet-stream" when nothing matches).
[[nodiscard]] std::string detectImageMIME(std::string_view bytes);

/// The WHATWG "rules for identifying an unknown MIME type" (with sniff-scriptable on), for bytes that no
/// file extension describes.
[[nodiscard]] std::string sniffContentType(std::string_view bytes);

} // namespace trovefold
