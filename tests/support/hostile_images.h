// hostile_images.h: small files that declare or demand far more than they hold, for the decoders' bounds.
#pragma once

#include <string>

namespace trovefold::testing {

/// A grey progressive JPEG of width x height written by libjpeg (its standard scan script, ten scans), with
/// `emptyScans` more scans before its end: each only a scan header for the first component's AC band, which a
/// decoder still walks over every block of the image for.
[[nodiscard]] std::string progressiveJpegWithEmptyScans(int width, int height, int emptyScans);

/// A GIF whose logical screen and first frame both declare width x height, with `dataBytes` bytes of image data
/// (zeros) that run out long before the frame is complete.
[[nodiscard]] std::string gifDeclaring(int width, int height, int dataBytes);

} // namespace trovefold::testing
