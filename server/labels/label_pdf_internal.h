// label_pdf_internal.h: drawing placed label sheets on the PDF canvas; for trovefold_labels only.
#pragma once

#include <string>
#include <string_view>

#include "server/core/result.h"
#include "server/labels/label_fonts.h"
#include "server/labels/label_layout.h"
#include "server/labels/pdf_canvas_internal.h"

namespace trovefold::labels {

/// Decodes the brand mark; fails (Plain) with the writer's reason when the bytes are not a PNG it can read.
[[nodiscard]] Result<CairoSurface> loadBrandImage(std::string_view png);

/// Draws `sheet` on A4 pages with compressed content and the label fonts embedded as subsets. Brand marks are
/// drawn only when `brand` is not null. Fails with the writer's error; a code image the writer cannot take fails
/// with "не удалось подготовить QR-код: %w".
[[nodiscard]] Result<std::string> renderLabelSheet(LabelSheet const& sheet, cairo_surface_t* brand);

} // namespace trovefold::labels
