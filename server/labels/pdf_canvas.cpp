// pdf_canvas.cpp: the cairo PDF surface behind PdfCanvas.
#include "server/labels/pdf_canvas.h"

#include <cairo-pdf.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/core/text.h"
#include "server/labels/label_fonts_internal.h"
#include "server/labels/pdf_canvas_internal.h"

namespace trovefold::labels {
namespace {

cairo_status_t appendToString(void* closure, unsigned char const* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

void setGrey(cairo_t* context, std::uint8_t grey)
{
    double const level = grey / 255.0;
    cairo_set_source_rgb(context, level, level, level);
}

Error cairoError(std::string_view what, cairo_status_t status)
{
    return Error(std::string(what) + ": " + cairo_status_to_string(status));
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

PdfCanvas::PdfCanvas(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }
PdfCanvas::PdfCanvas(PdfCanvas&&) noexcept = default;
PdfCanvas& PdfCanvas::operator=(PdfCanvas&&) noexcept = default;
PdfCanvas::~PdfCanvas() = default;

Result<PdfCanvas> PdfCanvas::open(double width, double height)
{
    auto impl = std::make_unique<Impl>();
    impl->fonts = TF_TRY(LabelFonts::instance());
    impl->surface.reset(cairo_pdf_surface_create_for_stream(&appendToString, &impl->bytes, width, height));
    if (cairo_status_t const status = cairo_surface_status(impl->surface.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(cairoError("cannot create the PDF", status));
    cairo_pdf_surface_set_metadata(impl->surface.get(), CAIRO_PDF_METADATA_CREATOR, "Trovefold");
    impl->context.reset(cairo_create(impl->surface.get()));
    return PdfCanvas(std::move(impl));
}

LabelFonts const& PdfCanvas::fonts() const noexcept { return *m_impl->fonts; }

// Glyphs are placed by the same advance widths the layout measured with, so centring and wrapping agree with
// what is printed; the clusters keep the text searchable and copyable in the PDF.
void PdfCanvas::text(double x, double baseline, std::string_view text, FontFace face, double size, std::uint8_t grey)
{
    if (text.empty())
        return;
    cairo_t* const context = m_impl->context.get();
    cairo_set_font_face(context, m_impl->fonts->impl().face(face).cairo);
    cairo_set_font_size(context, size);
    setGrey(context, grey);

    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> clusters;
    for (std::size_t index = 0; index < text.size();) {
        std::size_t const start = index;
        auto const glyph = m_impl->fonts->glyph(face, text::decodeNext(text, index));
        glyphs.push_back({ glyph.index, x, baseline });
        clusters.push_back({ static_cast<int>(index - start), 1 });
        x += glyph.advance * size / 1000.0;
    }
    cairo_show_text_glyphs(context, text.data(), static_cast<int>(text.size()), glyphs.data(),
        static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
        cairo_text_cluster_flags_t {});
}

void PdfCanvas::centredText(Box const& box, std::string_view text, FontFace face, double size, std::uint8_t grey)
{
    double const x = box.x + (box.width - m_impl->fonts->textWidth(face, text, size)) / 2;
    this->text(x, box.y + box.height / 2 + 0.3 * size, text, face, size, grey);
}

void PdfCanvas::fillRectangle(Box const& box, std::uint8_t grey)
{
    cairo_t* const context = m_impl->context.get();
    setGrey(context, grey);
    cairo_rectangle(context, box.x, box.y, box.width, box.height);
    cairo_fill(context);
}

void PdfCanvas::line(double x0, double y0, double x1, double y1, double width, std::uint8_t grey)
{
    cairo_t* const context = m_impl->context.get();
    setGrey(context, grey);
    cairo_set_line_width(context, width);
    cairo_move_to(context, x0, y0);
    cairo_line_to(context, x1, y1);
    cairo_stroke(context);
}

Result<> PdfCanvas::jpeg(std::string_view bytes, int pixelWidth, int pixelHeight, Box const& box)
{
    // The surface's pixels are never filled: the PDF writer embeds the attached JPEG in their place, and only
    // takes the image's size from the surface.
    CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelWidth, pixelHeight));
    if (cairo_status_t const status = cairo_surface_status(image.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(cairoError("cannot create a photo image", status));
    auto* const copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
    if (copy == nullptr)
        return fail("cannot keep a photo for the PDF");
    std::memcpy(copy, bytes.data(), bytes.size());
    if (cairo_status_t const status
        = cairo_surface_set_mime_data(image.get(), CAIRO_MIME_TYPE_JPEG, copy, bytes.size(), &std::free, copy);
        status != CAIRO_STATUS_SUCCESS) {
        std::free(copy);
        return std::unexpected(cairoError("cannot attach a photo to the PDF", status));
    }
    drawImage(m_impl->context.get(), image.get(), box, CAIRO_FILTER_GOOD);
    if (cairo_status_t const status = cairo_status(m_impl->context.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(cairoError("cannot draw a photo", status));
    return {};
}

void PdfCanvas::nextPage() { cairo_show_page(m_impl->context.get()); }

Result<std::string> PdfCanvas::finish()
{
    if (cairo_status_t const status = cairo_status(m_impl->context.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(cairoError("cannot draw the PDF", status));
    m_impl->context.reset();
    // Finishing writes the last page, the font subsets and the cross-reference table; only then is the
    // document complete, and only its status tells whether it is.
    cairo_surface_finish(m_impl->surface.get());
    if (cairo_status_t const status = cairo_surface_status(m_impl->surface.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(cairoError("cannot write the PDF", status));
    m_impl->surface.reset();
    return std::move(m_impl->bytes);
}

} // namespace trovefold::labels
