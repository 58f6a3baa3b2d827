// label_fonts.h: the label font built into the program (a regular and a bold face) and its advance widths.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "server/core/result.h"

namespace trovefold::labels {

enum class FontFace : std::uint8_t { Regular, Bold };

/// One glyph of a face: its index in the font and its advance in thousandths of an em.
struct GlyphMetrics {
    unsigned index = 0;
    int advance = 0;
};

/// Both faces, loaded once per process from the bytes built into the program. Read-only after loading, so one
/// instance serves every thread.
class LabelFonts {
public:
    LabelFonts(LabelFonts const&) = delete;
    LabelFonts& operator=(LabelFonts const&) = delete;
    ~LabelFonts();

    /// The process-wide fonts, loaded on first use; fails (Plain) when a built-in face cannot be read, and keeps
    /// failing with the same error afterwards.
    [[nodiscard]] static Result<LabelFonts const*> instance();

    /// The glyph for `codePoint`; the font's missing-glyph box when the face has none.
    [[nodiscard]] GlyphMetrics glyph(FontFace face, char32_t codePoint) const;
    /// Width in points: the sum of the glyphs' advances (thousandths of an em) times `size`, divided by 1000.
    [[nodiscard]] double textWidth(FontFace face, std::string_view text, double size) const;

    struct Impl;
    /// The loaded faces, for the PDF writer (label_fonts_internal.h).
    [[nodiscard]] Impl const& impl() const noexcept { return *m_impl; }

    /// Wraps faces loaded by instance(); other code asks instance() instead.
    explicit LabelFonts(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace trovefold::labels
