// label_layout.h: where every frame, text, code and brand mark of a label sheet goes, in A4 points from the
// top-left corner of the page. Pure geometry, so it is testable without reading a PDF.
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

inline constexpr double PageWidth = 595.0;
inline constexpr double PageHeight = 842.0;

inline constexpr std::string_view UnknownLayoutMessage = "Неизвестный размер QR-этикеток";
inline constexpr std::string_view NothingSelectedMessage = "Не выбраны объекты для печати";
inline constexpr std::string_view MixedNeedsOneItemMessage = "Для листа разных размеров выберите один объект";
inline constexpr std::string_view LabelTooSmallMessage = "Размер QR-этикетки слишком мал";

/// A sheet layout: "mixed" is the one-item test sheet; the others are grids of `columns` × `rows` per page.
struct QRLabelLayout {
    std::string_view name;
    int columns = 1;
    int rows = 1;

    [[nodiscard]] bool isMixed() const noexcept { return name == "mixed"; }
};

/// The layout of that name after trimming and lower-casing, or nullopt.
[[nodiscard]] std::optional<QRLabelLayout> findQRLabelLayout(std::string_view name);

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
    int pageCount = 0;
    std::vector<PlacedLabel> labels; ///< in drawing order, page by page
};

enum class BrandMark : std::uint8_t { Without, With };

/// Places the labels of `items` (in the given order) on `layout`. Fails with UnknownLayoutMessage,
/// NothingSelectedMessage, MixedNeedsOneItemMessage or LabelTooSmallMessage.
[[nodiscard]] Result<LabelSheet> layOutQRLabels(
    LabelFonts const& fonts, std::span<json::Value const> items, std::string_view layout, BrandMark brand);

/// One grid label in `cell` with `style`; fails with LabelTooSmallMessage when the code would be under 48 points.
[[nodiscard]] Result<PlacedLabel> placeGridLabel(
    LabelFonts const& fonts, Box cell, LabelStyle const& style, json::Value const& item, BrandMark brand);

/// The five stickers (2 to 6 cm) of the mixed sheet for one item; the sticker texts are cut, not measured.
[[nodiscard]] std::vector<PlacedLabel> placeMixedSheet(json::Value const& item, BrandMark brand);

} // namespace trovefold::labels
