// qr_code.h: QR codes of item links (error correction H, smallest version, byte mode) and their images.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/result.h"

namespace trovefold::labels {

/// "Не удалось построить QR-код": the payload gives no code (empty, or too long for any version).
inline constexpr std::string_view QRBuildFailedMessage = "Не удалось построить QR-код";

/// The link a printed code carries: "trovefold://item/" + id.
[[nodiscard]] std::string itemLink(std::string_view id);

/// The module matrix of a code, without any quiet zone.
struct QRMatrix {
    int size = 0;                   ///< modules per side
    std::vector<std::uint8_t> dark; ///< size × size, row by row; 1 for a dark module

    [[nodiscard]] bool isDark(int column, int row) const noexcept
    {
        return dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) + static_cast<std::size_t>(column)]
            != 0;
    }
};

/// Encodes `payload` at level H in byte mode with the smallest version that holds it; fails with
/// QRBuildFailedMessage.
[[nodiscard]] Result<QRMatrix> encodeQR(std::string_view payload);

/// An 8-bit greyscale image, 0 black and 255 white.
struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; ///< width × height, row by row
};

/// The code drawn with a quiet zone of exactly one module: the module size is pixels div (N + 2), at least 1, and
/// the image (N + 2) module sizes square. Fails with QRBuildFailedMessage.
[[nodiscard]] Result<GreyImage> qrImageWithOneModuleMargin(std::string_view payload, int pixels);
/// qrImageWithOneModuleMargin as a PNG file.
[[nodiscard]] Result<std::string> qrPNGWithOneModuleMargin(std::string_view payload, int pixels);
/// A `side` × `side` PNG of the code with the standard quiet zone of four modules; whole-pixel modules, the
/// remainder added evenly as white around it. Fails with QRBuildFailedMessage.
[[nodiscard]] Result<std::string> qrPNG(std::string_view payload, int side);

/// The image as an 8-bit greyscale PNG; fails (Plain) with the encoder's message.
[[nodiscard]] Result<std::string> encodeGreyPNG(GreyImage const& image);

} // namespace trovefold::labels
