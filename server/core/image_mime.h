// image_mime.h: recognising the media type of stored photo bytes.
#pragma once

#include <string>
#include <string_view>

namespace trovefold {

/// PNG, JPEG, GIF, WebP and BMP by signature; everything else by the WHATWG MIME sniffing rules
/// ("application/octet-stream" when nothing matches).
[[nodiscard]] std::string detectImageMIME(std::string_view bytes);

/// The WHATWG "rules for identifying an unknown MIME type" (with sniff-scriptable on), for bytes that no
/// file extension describes.
[[nodiscard]] std::string sniffContentType(std::string_view bytes);

} // namespace trovefold
