// label_pdf.cpp: draws placed label sheets with cairo's PDF surface.
#include "server/labels/label_pdf_internal.h"

#include "server/labels/qr_code.h"

#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace trovefold::labels {
namespace {

constexpr std::string_view QRPrepareFailedPattern = "не удалось подготовить QR-код: %w";

void roundedRectangle(cairo_t* context, Box const& box, double radius)
{
    double const right = box.x + box.width;
    double const bottom = box.y + box.height;
    constexpr double Quarter = std::numbers::pi / 2;
    cairo_new_sub_path(context);
    cairo_arc(context, right - radius, box.y + radius, radius, -Quarter, 0);
    cairo_arc(context, right - radius, bottom - radius, radius, 0, Quarter);
    cairo_arc(context, box.x + radius, bottom - radius, radius, Quarter, 2 * Quarter);
    cairo_arc(context, box.x + radius, box.y + radius, radius, 2 * Quarter, 3 * Quarter);
    cairo_close_path(context);
}

Result<CairoSurface> codeSurface(PlacedCode const& code)
{
    auto const image = TF_TRY(qrImageWithOneModuleMargin(code.payload, code.pixels));
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
    if (cairo_status_t const status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(
            Error::wrap(QRPrepareFailedPattern, cairoError("cannot create image " + code.imageName, status)));

    cairo_surface_flush(surface.get());
    unsigned char* const pixels = cairo_image_surface_get_data(surface.get());
    int const stride = cairo_image_surface_get_stride(surface.get());
    for (int row = 0; row < image.height; ++row) {
        auto* const line = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(row) * stride);
        for (int column = 0; column < image.width; ++column) {
            std::uint32_t const grey
                = image.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width)
                    + static_cast<std::size_t>(column)];
            line[column] = 0xFF000000U | (grey << 16) | (grey << 8) | grey;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

Result<> drawLabel(PdfCanvas& canvas, PlacedLabel const& label, cairo_surface_t* brand)
{
    cairo_t* const context = canvas.impl().context.get();
    roundedRectangle(context, label.frame, label.cornerRadius);
    setGrey(context, label.frameGrey);
    cairo_set_line_width(context, label.lineWidth);
    cairo_stroke(context);

    for (auto const& text : label.texts)
        canvas.centredText(text.box, text.text, text.face, text.size, text.grey);

    auto const code = TF_TRY(codeSurface(label.code));
    // Nearest-neighbour keeps module edges sharp at any printer resolution.
    drawImage(context, code.get(), label.code.box, CAIRO_FILTER_NEAREST);

    if (label.brand && brand != nullptr) {
        roundedRectangle(context, label.brand->backing, label.brand->backingRadius);
        cairo_set_source_rgb(context, 1, 1, 1);
        cairo_fill(context);
        drawImage(context, brand, label.brand->image, CAIRO_FILTER_GOOD);
    }

    if (cairo_status_t const status = cairo_status(context); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(cairoError("cannot draw the label of " + label.code.payload, status));
    return {};
}

struct PngSource {
    std::string_view bytes;
    std::size_t offset = 0;
};

cairo_status_t readFromPng(void* closure, unsigned char* data, unsigned int length)
{
    auto& source = *static_cast<PngSource*>(closure);
    if (source.bytes.size() - source.offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, source.bytes.data() + source.offset, length);
    source.offset += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

Result<CairoSurface> loadBrandImage(std::string_view png)
{
    PngSource source { png };
    CairoSurface surface(cairo_image_surface_create_from_png_stream(&readFromPng, &source));
    if (cairo_status_t const status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(cairoError("cannot read the brand image trovefold-brand", status));
    return surface;
}

Result<std::string> renderLabelSheet(LabelSheet const& sheet, cairo_surface_t* brand)
{
    auto canvas = TF_TRY(PdfCanvas::open(sheet.paper.width, sheet.paper.height));
    int page = 0;
    for (auto const& label : sheet.labels) {
        for (; page < label.page; ++page)
            canvas.nextPage();
        TF_TRY(drawLabel(canvas, label, brand));
    }
    return canvas.finish();
}

} // namespace trovefold::labels
