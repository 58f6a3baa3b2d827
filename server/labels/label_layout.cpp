// label_layout.cpp: the grid and mixed-sheet geometry of the label sheets.
#include "server/labels/label_layout.h"

#include "server/core/text.h"
#include "server/core/values.h"
#include "server/data/records.h"
#include "server/labels/label_text.h"
#include "server/labels/qr_code.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace trovefold::labels {
namespace {

constexpr std::string_view HeaderText = "Trovefold Pro";
constexpr std::string_view CodeLinePrefix = "TF · ";
constexpr std::size_t CodeLineIdCharacters = 12;
constexpr std::size_t MixedNameCharacters = 34;
constexpr std::size_t MaxTitleLines = 2;

// Every sheet keeps 24 pt clear at each edge of the page; grid cells are 10 pt apart.
constexpr double PageMargin = 24.0;
constexpr double CellGap = 10.0;
constexpr double MinCodeSide = 48.0;

// Code images carry four pixels per point of printed side, within limits that keep small codes scannable and
// large ones cheap.
constexpr int MinCodePixels = 220;
constexpr int MaxCodePixels = 1100;

constexpr std::array<QRLabelLayout, 4> Layouts { {
    { "mixed", 1, 1 },
    { "large", 2, 2 },
    { "standard", 2, 4 },
    { "compact", 3, 4 },
} };

struct NamedStyle {
    std::string_view name;
    LabelStyle style;
};
constexpr std::array<NamedStyle, 3> Styles { {
    { "large", { 11, 17, 10, 14 } },
    { "standard", { 8.5, 13, 8, 10 } },
    { "compact", { 7.2, 10.5, 7, 7 } },
} };

constexpr std::uint8_t Black = 0;

int codePixels(double side) { return std::clamp(static_cast<int>(4.0 * side), MinCodePixels, MaxCodePixels); }

std::string itemId(json::Value const& item) { return stringVal(item.get("id")); }

std::string displayName(json::Value const& item)
{
    std::string const name = stringVal(item.get("name"));
    std::string_view const trimmed = text::trim(name);
    return trimmed.empty() ? std::string(data::DefaultItemName) : std::string(trimmed);
}

std::string codeLine(std::string_view id)
{
    return std::string(CodeLinePrefix) + text::toUpper(firstCharacters(id, CodeLineIdCharacters));
}

// The white backing and the brand image, both centred on the code so they cover only its middle, which level H
// error correction restores.
PlacedBrand brandOver(Box const& code)
{
    double const centreX = code.x + code.width / 2;
    double const centreY = code.y + code.height / 2;
    double const backing = 0.205 * code.width;
    double const image = 0.165 * code.width;
    return PlacedBrand {
        { centreX - backing / 2, centreY - backing / 2, backing, backing },
        0.16 * backing,
        { centreX - image / 2, centreY - image / 2, image, image },
    };
}

PlacedLabel placeSticker(double x, double y, int centimetres, json::Value const& item, BrandMark brand)
{
    double const side = centimetres * 72.0 / 2.54;
    double const height = 72.0 + side;
    std::string const id = itemId(item);

    PlacedLabel label;
    label.frame = { x, y, 260, height };
    label.cornerRadius = 8;
    label.lineWidth = 1.1;
    label.frameGrey = 145;
    label.texts.push_back({ { x, y + 5, 260, 11 }, std::string(HeaderText), FontFace::Bold, 9, Black });
    label.texts.push_back({ { x + 6, y + 18, 248, 16 },
        std::string(firstCharacters(displayName(item), MixedNameCharacters)), FontFace::Bold, 13, Black });

    label.code.box = { x + (260 - side) / 2, y + 38, side, side };
    label.code.pixels = codePixels(side);
    label.code.payload = itemLink(id);
    label.code.imageName = "qr-mixed-" + id + "-" + std::to_string(centimetres);
    if (brand == BrandMark::With)
        label.brand = brandOver(label.code.box);

    label.texts.push_back({ { x, y + 38 + side + 3, 260, 10 }, codeLine(id), FontFace::Regular, 7.5, 65 });
    char size[32];
    std::snprintf(size, sizeof size, "%d × %d cm", centimetres, centimetres);
    label.texts.push_back({ { x, y + 72 + side - 17, 260, 10 }, size, FontFace::Regular, 7.5, 90 });
    return label;
}

} // namespace

std::optional<QRLabelLayout> findQRLabelLayout(std::string_view name)
{
    std::string const key = text::toLower(text::trim(name));
    for (auto const& layout : Layouts) {
        if (layout.name == key)
            return layout;
    }
    return std::nullopt;
}

std::optional<LabelStyle> labelStyle(std::string_view layoutName)
{
    for (auto const& named : Styles) {
        if (named.name == layoutName)
            return named.style;
    }
    return std::nullopt;
}

Result<PlacedLabel> placeGridLabel(
    LabelFonts const& fonts, Box cell, LabelStyle const& style, json::Value const& item, BrandMark brand)
{
    double const usable = cell.width - 2 * style.padding;
    double const left = cell.x + style.padding;
    std::string const id = itemId(item);

    PlacedLabel label;
    label.frame = cell;
    label.cornerRadius = 10;
    label.lineWidth = 1.2;
    label.frameGrey = 185;
    label.texts.push_back({ { left, cell.y + style.padding, usable, 1.2 * style.header }, std::string(HeaderText),
        FontFace::Bold, style.header, Black });

    auto const measureTitle = [&](std::string_view text) { return fonts.textWidth(FontFace::Bold, text, style.title); };
    auto const lines = wrapPDFText(displayName(item), MaxTitleLines, usable, measureTitle);
    double const titleTop = cell.y + style.padding + 1.45 * style.header;
    double const lineHeight = 1.18 * style.title;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        label.texts.push_back({ { left, titleTop + static_cast<double>(index) * lineHeight, usable, lineHeight },
            lines[index], FontFace::Bold, style.title, Black });
    }

    double const titleBottom = titleTop + static_cast<double>(lines.size()) * lineHeight + 0.42 * style.title;
    double const room = (cell.y + cell.height - style.padding - 1.5 * style.code) - titleBottom;
    double const side = std::min(usable, room);
    if (side < MinCodeSide)
        return fail(LabelTooSmallMessage);

    label.code.box = { cell.x + (cell.width - side) / 2, titleBottom + std::max(0.0, (room - side) / 2), side, side };
    label.code.pixels = codePixels(side);
    label.code.payload = itemLink(id);
    label.code.imageName = "qr-" + id;
    if (brand == BrandMark::With)
        label.brand = brandOver(label.code.box);

    double const codeLineHeight = 1.5 * style.code;
    label.texts.push_back(
        { { left, cell.y + cell.height - style.padding - 0.55 * codeLineHeight, usable, codeLineHeight }, codeLine(id),
            FontFace::Regular, style.code, 70 });
    return label;
}

std::vector<PlacedLabel> placeMixedSheet(json::Value const& item, BrandMark brand)
{
    struct Column {
        double x;
        std::vector<int> sizes;
    };
    std::array<Column, 2> const columns { { { 24, { 2, 3, 4 } }, { 310, { 5, 6 } } } };

    std::vector<PlacedLabel> stickers;
    for (auto const& column : columns) {
        double y = PageMargin;
        for (int const centimetres : column.sizes) {
            stickers.push_back(placeSticker(column.x, y, centimetres, item, brand));
            y += stickers.back().frame.height + 12;
        }
    }
    return stickers;
}

std::optional<Paper> findPaper(std::string_view name)
{
    std::string const wanted = text::toLower(text::trim(name));
    if (wanted.empty() || wanted == A4Paper.name)
        return A4Paper;
    if (wanted == LetterPaper.name)
        return LetterPaper;
    return std::nullopt;
}

LabelGrid labelGrid(QRLabelLayout const& layout, Paper const& paper)
{
    LabelGrid grid;
    grid.cellWidth = (A4Paper.width - 2 * PageMargin - (layout.columns - 1) * CellGap) / layout.columns;
    grid.cellHeight = (A4Paper.height - 2 * PageMargin - (layout.rows - 1) * CellGap) / layout.rows;
    // A hair of tolerance: on A4 the cells fill the printable width exactly, and rounding must not lose a column.
    auto const fitting = [](double room, double cell) {
        return std::max(1, static_cast<int>(std::floor((room + CellGap) / (cell + CellGap) + 1e-9)));
    };
    grid.columns = fitting(paper.width - 2 * PageMargin, grid.cellWidth);
    grid.rows = fitting(paper.height - 2 * PageMargin, grid.cellHeight);
    grid.left = (paper.width - (grid.columns * grid.cellWidth + (grid.columns - 1) * CellGap)) / 2;
    grid.top = (paper.height - (grid.rows * grid.cellHeight + (grid.rows - 1) * CellGap)) / 2;
    return grid;
}

int cellsPerPage(QRLabelLayout const& layout, Paper const& paper)
{
    return layout.isMixed() ? 1 : labelGrid(layout, paper).cellsPerPage();
}

Result<LabelSheet> layOutQRLabels(LabelFonts const& fonts, std::span<json::Value const> items,
    std::string_view layoutName, BrandMark brand, SheetOptions const& options)
{
    auto const layout = findQRLabelLayout(layoutName);
    if (!layout)
        return fail(UnknownLayoutMessage);
    if (items.empty())
        return fail(NothingSelectedMessage);
    int const perPage = cellsPerPage(*layout, options.paper);
    if (options.skip < 0 || options.skip >= perPage)
        return fail(formatMessage(SkipOutOfRangeMessage, std::to_string(perPage - 1)));

    LabelSheet sheet;
    sheet.paper = options.paper;
    if (layout->isMixed()) {
        if (items.size() != 1)
            return fail(MixedNeedsOneItemMessage);
        sheet.pageCount = 1;
        sheet.labels = placeMixedSheet(items.front(), brand);
        return sheet;
    }

    auto const style = labelStyle(layout->name);
    if (!style)
        return fail(UnknownLayoutMessage);
    LabelGrid const grid = labelGrid(*layout, options.paper);
    sheet.labels.reserve(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        std::size_t const position = index + static_cast<std::size_t>(options.skip);
        auto const slot = static_cast<int>(position % static_cast<std::size_t>(perPage));
        int const column = slot % grid.columns;
        int const row = slot / grid.columns;
        Box const cell { grid.left + column * (grid.cellWidth + CellGap), grid.top + row * (grid.cellHeight + CellGap),
            grid.cellWidth, grid.cellHeight };
        auto label = TF_TRY(placeGridLabel(fonts, cell, *style, items[index], brand));
        label.page = static_cast<int>(position / static_cast<std::size_t>(perPage));
        sheet.labels.push_back(std::move(label));
    }
    sheet.pageCount = sheet.labels.back().page + 1;
    return sheet;
}

} // namespace trovefold::labels
