// pdf_canvas.h: the program's PDF writer: pages of a fixed size, the built-in fonts embedded as subsets, text
// placed by the same advance widths it is measured with, greys, lines and JPEG images kept as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/core/result.h"
#include "server/labels/label_fonts.h"

namespace trovefold::labels {

/// A rectangle in points from the page's top-left corner.
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

class PdfCanvas {
public:
    /// A document whose pages are `width` × `height` points, with compressed content streams. Fails (Plain) when
    /// the fonts or the PDF surface cannot be created.
    [[nodiscard]] static Result<PdfCanvas> open(double width, double height);
    PdfCanvas(PdfCanvas&&) noexcept;
    PdfCanvas& operator=(PdfCanvas&&) noexcept;
    ~PdfCanvas();

    [[nodiscard]] LabelFonts const& fonts() const noexcept;

    /// One line of text whose baseline starts at (`x`, `baseline`); `grey` 0 is black. The text stays searchable
    /// and copyable in the document.
    void text(double x, double baseline, std::string_view text, FontFace face, double size, std::uint8_t grey);
    /// One line centred horizontally and vertically in `box` (the baseline 0.3 em below its middle, which centres
    /// capitals and digits).
    void centredText(Box const& box, std::string_view text, FontFace face, double size, std::uint8_t grey);
    void fillRectangle(Box const& box, std::uint8_t grey);
    void line(double x0, double y0, double x1, double y1, double width, std::uint8_t grey);
    /// A JPEG of `pixelWidth` × `pixelHeight` drawn into `box`; the document carries the JPEG's own bytes, so it
    /// is neither decoded nor compressed again. Fails (Plain) when the writer refuses the image.
    [[nodiscard]] Result<> jpeg(std::string_view bytes, int pixelWidth, int pixelHeight, Box const& box);
    /// Ends the current page; what is drawn next goes on a new one.
    void nextPage();
    /// Finishes the document (the last page, the font subsets, the cross-reference table) and returns its bytes;
    /// only now does the writer tell whether everything was written. The canvas is spent afterwards.
    [[nodiscard]] Result<std::string> finish();

    struct Impl;
    /// The writer's handles, for the label sheets (pdf_canvas_internal.h).
    [[nodiscard]] Impl& impl() noexcept { return *m_impl; }

private:
    explicit PdfCanvas(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace trovefold::labels
