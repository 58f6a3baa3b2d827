// label_layout.h: where every frame, text, code and brand mark of a label sheet goes, in points from the top-left
// corner of the page, on A4 or US Letter. Pure geometry, so it is testable without reading a PDF.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/labels/label_fonts.h"
#include "server/labels/pdf_canvas.h"

namespace trovefold::labels {

/// A sheet of paper, in points.
struct Paper {
    std::string_view name;
    double width = 0;
    double height = 0;
};
inline constexpr Paper A4Paper { "a4", 595.0, 842.0 };
inline constexpr Paper LetterPaper { "letter", 612.0, 792.0 };

inline constexpr std::string_view UnknownLayoutMessage = "Неизвестный размер QR-этикеток";
inline constexpr std::string_view NothingSelectedMessage = "Не выбраны объекты для печати";
inline constexpr std::string_view MixedNeedsOneItemMessage = "Для листа разных размеров выберите один объект";
inline constexpr std::string_view LabelTooSmallMessage = "Размер QR-этикетки слишком мал";
inline constexpr std::string_view UnknownPaperMessage = "Неизвестный формат бумаги";
inline constexpr std::string_view SkipOutOfRangeMessage = "Пропустить можно от 0 до %s этикеток";

/// A sheet layout: "mixed" is the one-item test sheet; the others are grids of `columns` × `rows` per page.
struct QRLabelLayout {
    std::string_view name;
    int columns = 1;
    int rows = 1;

    [[nodiscard]] bool isMixed() const noexcept { return name == "mixed"; }
};

/// The layout of that name after trimming and lower-casing, or nullopt.
[[nodiscard]] std::optional<QRLabelLayout> findQRLabelLayout(std::string_view name);
/// The paper of that name after trimming and lower-casing ("a4", "letter"; empty means A4), or nullopt.
[[nodiscard]] std::optional<Paper> findPaper(std::string_view name);

/// Where the cells of a grid layout lie on a paper. A label has the same size on every paper (its size on A4, where
/// the layout's grid fills the page within the margins); as many columns and rows as fit within the margins make
/// the grid, which is centred on the page.
struct LabelGrid {
    int columns = 1;
    int rows = 1;
    double cellWidth = 0;
    double cellHeight = 0;
    double left = 0;
    double top = 0;

    [[nodiscard]] int cellsPerPage() const noexcept { return columns * rows; }
};

/// The grid of a grid layout (not "mixed") on `paper`.
[[nodiscard]] LabelGrid labelGrid(QRLabelLayout const& layout, Paper const& paper);

/// How many cells a sheet of `layout` has per page on `paper` (1 for the mixed test sheet).
[[nodiscard]] int cellsPerPage(QRLabelLayout const& layout, Paper const& paper);

/// Font sizes and padding of the labels of one grid layout, in points.
struct LabelStyle {
    double header = 0;
    double title = 0;
    double code = 0;
    double padding = 0;
};

/// The style of a grid layout ("large", "standard", "compact").
[[nodiscard]] std::optional<LabelStyle> labelStyle(std::string_view layoutName);

/// One line of text, centred horizontally and vertically in `box`.
struct PlacedText {
    Box box;
    std::string text;
    FontFace face = FontFace::Regular;
    double size = 0;
    std::uint8_t grey = 0; ///< 0 is black
};

/// A QR code image drawn into `box` (square), rendered for `pixels` pixels per side.
struct PlacedCode {
    Box box;
    int pixels = 0;
    std::string payload;
    std::string imageName;
};

/// The brand mark over the centre of a code: a white rounded square and the brand image on it.
struct PlacedBrand {
    Box backing;
    double backingRadius = 0;
    Box image;
};

struct PlacedLabel {
    int page = 0; ///< from 0
    Box frame;
    double cornerRadius = 0;
    double lineWidth = 0;
    std::uint8_t frameGrey = 0;
    std::vector<PlacedText> texts;
    PlacedCode code;
    std::optional<PlacedBrand> brand;
};

struct LabelSheet {
    Paper paper = A4Paper;
    int pageCount = 0;
    std::vector<PlacedLabel> labels; ///< in drawing order, page by page
};

enum class BrandMark : std::uint8_t { Without, With };

/// The paper of a sheet and how many cells of its first page stay empty (a partly used sheet).
struct SheetOptions {
    Paper paper = A4Paper;
    int skip = 0; ///< 0 to cellsPerPage − 1
};

/// Places the labels of `items` (in the given order) on `layout`, starting `options.skip` cells into the first page.
/// Fails with UnknownLayoutMessage, NothingSelectedMessage, MixedNeedsOneItemMessage, SkipOutOfRangeMessage or
/// LabelTooSmallMessage.
[[nodiscard]] Result<LabelSheet> layOutQRLabels(LabelFonts const& fonts, std::span<json::Value const> items,
    std::string_view layout, BrandMark brand, SheetOptions const& options = {});

/// One grid label in `cell` with `style`; fails with LabelTooSmallMessage when the code would be under 48 points.
[[nodiscard]] Result<PlacedLabel> placeGridLabel(
    LabelFonts const& fonts, Box cell, LabelStyle const& style, json::Value const& item, BrandMark brand);

/// The five stickers (2 to 6 cm) of the mixed sheet for one item; the sticker texts are cut, not measured.
[[nodiscard]] std::vector<PlacedLabel> placeMixedSheet(json::Value const& item, BrandMark brand);

} // namespace trovefold::labels
