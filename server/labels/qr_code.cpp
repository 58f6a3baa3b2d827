// qr_code.cpp: libqrencode for the modules, libpng's simplified writer for the files.
#include "server/labels/qr_code.h"

#include "server/core/c_handle.h"

#include <png.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace trovefold::labels {
namespace {

using QrCode = CHandle<QRcode, &QRcode_free>;

constexpr int StandardQuietZone = 4;

GreyImage drawCode(QRMatrix const& matrix, int imageSide, int moduleSize, int offset)
{
    GreyImage image { imageSide, imageSide,
        std::vector<std::uint8_t>(static_cast<std::size_t>(imageSide) * static_cast<std::size_t>(imageSide), 255) };
    for (int row = 0; row < matrix.size; ++row) {
        for (int column = 0; column < matrix.size; ++column) {
            if (!matrix.isDark(column, row))
                continue;
            for (int dy = 0; dy < moduleSize; ++dy) {
                auto const line
                    = static_cast<std::size_t>(offset + row * moduleSize + dy) * static_cast<std::size_t>(imageSide);
                auto const first = line + static_cast<std::size_t>(offset + column * moduleSize);
                std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(first), moduleSize, std::uint8_t { 0 });
            }
        }
    }
    return image;
}

} // namespace

std::string itemLink(std::string_view id) { return "trovefold://item/" + std::string(id); }

Result<QRMatrix> encodeQR(std::string_view payload)
{
    if (payload.empty() || payload.size() > static_cast<std::size_t>(INT32_MAX))
        return fail(QRBuildFailedMessage);
    // Version 0 asks for the smallest version that holds the data; encodeData always uses byte mode.
    QrCode const code(QRcode_encodeData(
        static_cast<int>(payload.size()), reinterpret_cast<unsigned char const*>(payload.data()), 0, QR_ECLEVEL_H));
    if (!code || code->width <= 0)
        return fail(QRBuildFailedMessage);

    QRMatrix matrix;
    matrix.size = code->width;
    auto const count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(count);
    // The lowest bit of each byte is the module's colour; the others describe its role in the symbol.
    for (std::size_t index = 0; index < count; ++index)
        matrix.dark[index] = code->data[index] & 1U;
    return matrix;
}

Result<GreyImage> qrImageWithOneModuleMargin(std::string_view payload, int pixels)
{
    auto const matrix = TF_TRY(encodeQR(payload));
    int const modules = matrix.size + 2;
    int const moduleSize = std::max(1, pixels / modules);
    return drawCode(matrix, modules * moduleSize, moduleSize, moduleSize);
}

Result<std::string> qrPNGWithOneModuleMargin(std::string_view payload, int pixels)
{
    auto const image = TF_TRY(qrImageWithOneModuleMargin(payload, pixels));
    return encodeGreyPNG(image);
}

Result<std::string> qrPNG(std::string_view payload, int side)
{
    auto const matrix = TF_TRY(encodeQR(payload));
    int const modules = matrix.size + 2 * StandardQuietZone;
    side = std::max(side, modules);
    int const moduleSize = side / modules;
    int const offset = (side - modules * moduleSize) / 2 + StandardQuietZone * moduleSize;
    return encodeGreyPNG(drawCode(matrix, side, moduleSize, offset));
}

Result<std::string> encodeGreyPNG(GreyImage const& image)
{
    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_GRAY;

    // The simplified API reports errors through its return value and png.message; it never longjmps into us.
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), image.width, nullptr) == 0)
        return fail(std::string("cannot encode PNG: ") + png.message);
    std::string bytes(size, '\0');
    if (png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), image.width, nullptr) == 0)
        return fail(std::string("cannot encode PNG: ") + png.message);
    bytes.resize(size);
    return bytes;
}

} // namespace trovefold::labels
