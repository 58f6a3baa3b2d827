// label_fonts_internal.h: the FreeType and cairo handles behind LabelFonts; for trovefold_labels only.
#pragma once

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <array>
#include <unordered_map>

#include "server/labels/label_fonts.h"

namespace trovefold::labels {

struct LoadedFace {
    FT_Face ft = nullptr;
    cairo_font_face_t* cairo = nullptr;
    std::unordered_map<char32_t, GlyphMetrics> glyphs;
    GlyphMetrics missing;
};

struct LabelFonts::Impl {
    FT_Library library = nullptr;
    std::array<LoadedFace, 2> faces;

    [[nodiscard]] LoadedFace const& face(FontFace which) const noexcept
    {
        return faces[which == FontFace::Bold ? 1 : 0];
    }
};

} // namespace trovefold::labels
