// label_pdf.cpp: draws placed label sheets with cairo's PDF surface.
#include "server/labels/label_pdf_internal.h"

#include "server/core/text.h"
#include "server/labels/label_fonts_internal.h"
#include "server/labels/qr_code.h"

#include <cairo-pdf.h>

#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace trovefold::labels {
namespace {

struct CairoContextDeleter {
    void operator()(cairo_t* context) const noexcept
    {
        if (context != nullptr)
            cairo_destroy(context);
    }
};
using CairoContext = std::unique_ptr<cairo_t, CairoContextDeleter>;

constexpr std::string_view QRPrepareFailedPattern = "не удалось подготовить QR-код: %w";

Error cairoError(std::string_view what, cairo_status_t status)
{
    return Error(std::string(what) + ": " + cairo_status_to_string(status));
}

void setGrey(cairo_t* context, std::uint8_t grey)
{
    double const level = grey / 255.0;
    cairo_set_source_rgb(context, level, level, level);
}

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

// Glyphs are placed by the same advance widths the layout measured with, so centring and wrapping agree with
// what is printed; the clusters keep the text searchable and copyable in the PDF.
void drawText(cairo_t* context, LabelFonts const& fonts, PlacedText const& placed)
{
    if (placed.text.empty())
        return;
    cairo_set_font_face(context, fonts.impl().face(placed.face).cairo);
    cairo_set_font_size(context, placed.size);
    setGrey(context, placed.grey);

    double x = placed.box.x + (placed.box.width - fonts.textWidth(placed.face, placed.text, placed.size)) / 2;
    // Middle alignment: the baseline sits 0.3 em below the box's middle, which centres capitals and digits.
    double const baseline = placed.box.y + placed.box.height / 2 + 0.3 * placed.size;

    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    std::string_view const text = placed.text;
    for (std::size_t index = 0; index < text.size();) {
        std::size_t const start = index;
        auto const glyph = fonts.glyph(placed.face, text::decodeNext(text, index));
        glyphs.push_back({ glyph.index, x, baseline });
        clusters.push_back({ static_cast<int>(index - start), 1 });
        x += glyph.advance * placed.size / 1000.0;
    }
    cairo_show_text_glyphs(context, text.data(), static_cast<int>(text.size()), glyphs.data(),
        static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()), cairo_text_cluster_flags_t {});
}

Result<CairoSurface> codeSurface(PlacedCode const& code)
{
    auto const image = TF_TRY(qrImageWithOneModuleMargin(code.payload, code.pixels));
    CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
    if (cairo_status_t const status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(Error::wrap(QRPrepareFailedPattern, cairoError("cannot create image " + code.imageName, status)));

    cairo_surface_flush(surface.get());
    unsigned char* const pixels = cairo_image_surface_get_data(surface.get());
    int const stride = cairo_image_surface_get_stride(surface.get());
    for (int row = 0; row < image.height; ++row) {
        auto* const line = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(row) * stride);
        for (int column = 0; column < image.width; ++column) {
            std::uint32_t const grey = image.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width)
                + static_cast<std::size_t>(column)];
            line[column] = 0xFF000000U | (grey << 16) | (grey << 8) | grey;
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

void drawImage(cairo_t* context, cairo_surface_t* image, Box const& box, cairo_filter_t filter)
{
    int const width = cairo_image_surface_get_width(image);
    int const height = cairo_image_surface_get_height(image);
    if (width <= 0 || height <= 0)
        return;
    cairo_save(context);
    cairo_translate(context, box.x, box.y);
    cairo_scale(context, box.width / width, box.height / height);
    cairo_set_source_surface(context, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(context), filter);
    cairo_rectangle(context, 0, 0, width, height);
    cairo_fill(context);
    cairo_restore(context);
}

Result<> drawLabel(cairo_t* context, LabelFonts const& fonts, PlacedLabel const& label, cairo_surface_t* brand)
{
    roundedRectangle(context, label.frame, label.cornerRadius);
    setGrey(context, label.frameGrey);
    cairo_set_line_width(context, label.lineWidth);
    cairo_stroke(context);

    for (auto const& text : label.texts)
        drawText(context, fonts, text);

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

cairo_status_t appendToString(void* closure, unsigned char const* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
    return CAIRO_STATUS_SUCCESS;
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

Result<std::string> renderLabelSheet(LabelFonts const& fonts, LabelSheet const& sheet, cairo_surface_t* brand)
{
    std::string pdf;
    {
        CairoSurface surface(cairo_pdf_surface_create_for_stream(&appendToString, &pdf, PageWidth, PageHeight));
        if (cairo_status_t const status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
            return std::unexpected(cairoError("cannot create the PDF", status));
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Trovefold");
        CairoContext context(cairo_create(surface.get()));

        int page = 0;
        for (auto const& label : sheet.labels) {
            for (; page < label.page; ++page)
                cairo_show_page(context.get());
            TF_TRY(drawLabel(context.get(), fonts, label, brand));
        }
        context.reset();
        // Finishing writes the last page, the font subsets and the cross-reference table; only then is the
        // document complete, and only its status tells whether it is.
        cairo_surface_finish(surface.get());
        if (cairo_status_t const status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
            return std::unexpected(cairoError("cannot write the PDF", status));
    }
    return pdf;
}

} // namespace trovefold::labels
