// pdf_canvas_internal.h: the cairo handles behind PdfCanvas; for trovefold_labels only.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "server/core/result.h"
#include "server/labels/pdf_canvas.h"

namespace trovefold::labels {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept
    {
        if (surface != nullptr)
            cairo_surface_destroy(surface);
    }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct CairoContextDeleter {
    void operator()(cairo_t* context) const noexcept
    {
        if (context != nullptr)
            cairo_destroy(context);
    }
};
using CairoContext = std::unique_ptr<cairo_t, CairoContextDeleter>;

/// The writer's error: `what` and cairo's reason.
[[nodiscard]] Error cairoError(std::string_view what, cairo_status_t status);

struct PdfCanvas::Impl {
    LabelFonts const* fonts = nullptr;
    // The document grows in `bytes` as cairo streams it out; both live behind the pointer, so a moved canvas
    // keeps the address cairo writes to.
    std::string bytes;
    CairoSurface surface;
    CairoContext context;
};

/// Sets the source colour to a grey (0 black, 255 white).
void setGrey(cairo_t* context, std::uint8_t grey);
/// Draws `image` scaled into `box` with the given sampling filter.
void drawImage(cairo_t* context, cairo_surface_t* image, Box const& box, cairo_filter_t filter);

} // namespace trovefold::labels
