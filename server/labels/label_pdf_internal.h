// label_pdf_internal.h: the cairo PDF writer of label sheets; for trovefold_labels only.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <string_view>

#include "server/core/result.h"
#include "server/labels/label_fonts.h"
#include "server/labels/label_layout.h"

namespace trovefold::labels {

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const noexcept
    {
        if (surface != nullptr)
            cairo_surface_destroy(surface);
    }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

/// Decodes the brand mark; fails (Plain) with the writer's reason when the bytes are not a PNG it can read.
[[nodiscard]] Result<CairoSurface> loadBrandImage(std::string_view png);

/// Draws `sheet` on A4 pages with compressed content and the label fonts embedded as subsets. Brand marks are
/// drawn only when `brand` is not null. Fails with the writer's error; a code image the writer cannot take fails
/// with "не удалось подготовить QR-код: %w".
[[nodiscard]] Result<std::string> renderLabelSheet(LabelFonts const& fonts, LabelSheet const& sheet, cairo_surface_t* brand);

} // namespace trovefold::labels
