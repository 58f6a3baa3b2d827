// label_layout_test.cpp: where labels, codes and texts land on the page, with the real font's widths.
#include "server/labels/label_layout.h"

#include "server/core/text.h"
#include "tests/support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

namespace trovefold::labels {
namespace {

using ::testing::DoubleNear;
using ::testing::EndsWith;
using ::testing::StartsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

constexpr double Tolerance = 0.01;

json::Value makeItem(std::string const& id, std::string const& name)
{
    json::Object item;
    item.set("id", json::Value(id));
    item.set("name", json::Value(name));
    item.set("note", json::Value(""));
    return json::Value(std::move(item));
}

std::vector<json::Value> makeItems(int count)
{
    std::vector<json::Value> items;
    for (int index = 0; index < count; ++index) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", index);
        items.push_back(makeItem(id, "Item " + std::to_string(index)));
    }
    return items;
}

class LabelLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto const loaded = LabelFonts::instance();
        ASSERT_THAT(loaded, IsOk());
        m_fonts = *loaded;
    }

    [[nodiscard]] LabelSheet layOut(
        std::vector<json::Value> const& items, std::string_view layout, BrandMark brand = BrandMark::Without) const
    {
        auto sheet = layOutQRLabels(*m_fonts, items, layout, brand);
        EXPECT_THAT(sheet, IsOk());
        return sheet ? *sheet : LabelSheet {};
    }

    LabelFonts const* m_fonts = nullptr;
};

TEST_F(LabelLayoutTest, CompactFillsRowsOfThreeAndTheThirteenthStartsPageTwo)
{
    auto const sheet = layOut(makeItems(13), "compact");
    ASSERT_EQ(sheet.labels.size(), 13U);
    EXPECT_EQ(sheet.pageCount, 2);

    double const width = (547.0 - 20.0) / 3.0;
    struct Slot {
        int page;
        int column;
        int row;
    };
    // Items 0-8 fill rows 0-2, 9-11 the fourth row, 12 opens page two.
    std::vector<Slot> const expected { { 0, 0, 0 }, { 0, 1, 0 }, { 0, 2, 0 }, { 0, 0, 1 }, { 0, 1, 1 }, { 0, 2, 1 },
        { 0, 0, 2 }, { 0, 1, 2 }, { 0, 2, 2 }, { 0, 0, 3 }, { 0, 1, 3 }, { 0, 2, 3 }, { 1, 0, 0 } };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        auto const& frame = sheet.labels[index].frame;
        EXPECT_EQ(sheet.labels[index].page, expected[index].page);
        EXPECT_THAT(frame.x, DoubleNear(24 + expected[index].column * (width + 10), Tolerance));
        EXPECT_THAT(frame.y, DoubleNear(24 + expected[index].row * (191 + 10), Tolerance));
        EXPECT_THAT(frame.width, DoubleNear(175.67, Tolerance));
        EXPECT_DOUBLE_EQ(frame.height, 191);
    }
}

TEST_F(LabelLayoutTest, GridLayoutsHaveTheirCellSizesAndLabelsPerPage)
{
    struct Case {
        std::string_view layout;
        double width;
        double height;
        int pagesFor13;
    };
    for (auto const& [layout, width, height, pages] :
        { Case { "large", 268.5, 392, 4 }, Case { " Standard ", 268.5, 191, 2 }, Case { "COMPACT", 175.67, 191, 2 } }) {
        SCOPED_TRACE(layout);
        auto const sheet = layOut(makeItems(13), layout);
        ASSERT_FALSE(sheet.labels.empty());
        EXPECT_EQ(sheet.pageCount, pages);
        EXPECT_THAT(sheet.labels.back().frame.width, DoubleNear(width, Tolerance));
        EXPECT_THAT(sheet.labels.back().frame.height, DoubleNear(height, Tolerance));
        EXPECT_EQ(sheet.labels.back().page, pages - 1);
    }
}

TEST_F(LabelLayoutTest, LargeLabelPlacesHeaderTitleCodeBrandAndCodeLine)
{
    auto const items = std::vector { makeItem("abcdef12-3456-4789-8abc-def012345678", "Шкаф") };
    auto const sheet = layOut(items, "large", BrandMark::With);
    ASSERT_EQ(sheet.labels.size(), 1U);
    auto const& label = sheet.labels.front();
    ASSERT_EQ(label.texts.size(), 3U);

    auto const& header = label.texts[0];
    EXPECT_EQ(header.text, "Trovefold Pro");
    EXPECT_EQ(header.face, FontFace::Bold);
    EXPECT_DOUBLE_EQ(header.box.x, 38);
    EXPECT_DOUBLE_EQ(header.box.width, 240.5);
    EXPECT_THAT(header.box.height, DoubleNear(13.2, Tolerance));

    auto const& title = label.texts[1];
    EXPECT_EQ(title.text, "Шкаф");
    EXPECT_DOUBLE_EQ(title.size, 17);
    EXPECT_THAT(title.box.y, DoubleNear(24 + 14 + 1.45 * 11, Tolerance));

    // One title line: the code gets the whole usable width and is centred in the room below the title.
    double const titleBottom = title.box.y + 1.18 * 17 + 0.42 * 17;
    double const room = (24 + 392 - 14 - 15) - titleBottom;
    EXPECT_DOUBLE_EQ(label.code.box.width, 240.5);
    EXPECT_DOUBLE_EQ(label.code.box.x, 38);
    EXPECT_THAT(label.code.box.y, DoubleNear(titleBottom + (room - 240.5) / 2, Tolerance));
    EXPECT_EQ(label.code.pixels, 962);
    EXPECT_EQ(label.code.payload, "trovefold://item/abcdef12-3456-4789-8abc-def012345678");
    EXPECT_EQ(label.code.imageName, "qr-abcdef12-3456-4789-8abc-def012345678");

    ASSERT_TRUE(label.brand.has_value());
    double const centreX = label.code.box.x + 120.25;
    double const centreY = label.code.box.y + 120.25;
    EXPECT_THAT(label.brand->backing.width, DoubleNear(0.205 * 240.5, Tolerance));
    EXPECT_THAT(label.brand->backing.x + label.brand->backing.width / 2, DoubleNear(centreX, Tolerance));
    EXPECT_THAT(label.brand->image.y + label.brand->image.height / 2, DoubleNear(centreY, Tolerance));
    EXPECT_THAT(label.brand->image.width, DoubleNear(0.165 * 240.5, Tolerance));

    auto const& codeLine = label.texts[2];
    EXPECT_EQ(codeLine.text, "TF · ABCDEF12-345");
    EXPECT_EQ(codeLine.grey, 70);
    EXPECT_THAT(codeLine.box.y, DoubleNear(24 + 392 - 14 - 0.55 * 15, Tolerance));
}

TEST_F(LabelLayoutTest, OneWordNameWiderThanTheLabelIsCutOverTwoLines)
{
    std::string const word = "Электрокардиографическийсамописецдлядлительногомониторинга";
    auto const sheet = layOut({ makeItem("id-1", "  " + word + "  ") }, "compact");
    ASSERT_EQ(sheet.labels.size(), 1U);
    auto const& texts = sheet.labels.front().texts;
    ASSERT_EQ(texts.size(), 4U) << "header, two title lines, code line";
    std::string const first = texts[1].text;
    std::string const second = texts[2].text;
    double const usable = 175.67 - 14;

    EXPECT_GT(m_fonts->textWidth(FontFace::Bold, word, 10.5), 2 * usable) << "the fixture must overflow two lines";
    EXPECT_THAT(second, EndsWith("…"));
    std::string const kept = first + second.substr(0, second.size() - std::string_view("…").size());
    EXPECT_THAT(word, StartsWith(kept)) << "nothing is lost between the lines";
    for (auto const& line : { first, second })
        EXPECT_LE(m_fonts->textWidth(FontFace::Bold, line, 10.5), usable) << line;
    // The first line is as long as fits: one more character would overflow.
    std::string_view const rest = std::string_view(word).substr(first.size());
    std::size_t next = 0;
    static_cast<void>(text::decodeNext(rest, next));
    EXPECT_GT(m_fonts->textWidth(FontFace::Bold, first + std::string(rest.substr(0, next)), 10.5), usable);
    EXPECT_THAT(texts[2].box.y - texts[1].box.y, DoubleNear(1.18 * 10.5, Tolerance));
}

TEST_F(LabelLayoutTest, MixedSheetHasFiveStickersOfExactSizes)
{
    std::string const name(40, 'N');
    auto const sheet = layOut({ makeItem("0123456789abcdef", name) }, "mixed", BrandMark::With);
    EXPECT_EQ(sheet.pageCount, 1);
    ASSERT_EQ(sheet.labels.size(), 5U);

    struct Sticker {
        int centimetres;
        double x;
        double top;
        double height;
        double side;
        int pixels;
    };
    std::vector<Sticker> const expected { { 2, 24, 24, 128.69, 56.69, 226 }, { 3, 24, 164.69, 157.04, 85.04, 340 },
        { 4, 24, 333.73, 185.39, 113.39, 453 }, { 5, 310, 24, 213.73, 141.73, 566 },
        { 6, 310, 249.73, 242.08, 170.08, 680 } };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        auto const& want = expected[index];
        auto const& sticker = sheet.labels[index];
        SCOPED_TRACE(want.centimetres);
        EXPECT_DOUBLE_EQ(sticker.frame.x, want.x);
        EXPECT_DOUBLE_EQ(sticker.frame.width, 260);
        EXPECT_THAT(sticker.frame.y, DoubleNear(want.top, Tolerance));
        EXPECT_THAT(sticker.frame.height, DoubleNear(want.height, Tolerance));
        EXPECT_DOUBLE_EQ(sticker.code.box.width, want.centimetres * 72.0 / 2.54) << "printed exactly n cm wide";
        EXPECT_THAT(sticker.code.box.width, DoubleNear(want.side, Tolerance));
        EXPECT_THAT(sticker.code.box.y, DoubleNear(want.top + 38, Tolerance));
        EXPECT_THAT(sticker.code.box.x + sticker.code.box.width / 2, DoubleNear(want.x + 130, Tolerance));
        EXPECT_EQ(sticker.code.pixels, want.pixels);
        EXPECT_EQ(sticker.code.imageName, "qr-mixed-0123456789abcdef-" + std::to_string(want.centimetres));
        ASSERT_EQ(sticker.texts.size(), 4U);
        EXPECT_EQ(sticker.texts[1].text, std::string(34, 'N')) << "the name is cut to 34 characters, no ellipsis";
        EXPECT_EQ(sticker.texts[2].text, "TF · 0123456789AB");
        EXPECT_EQ(
            sticker.texts[3].text, std::to_string(want.centimetres) + " × " + std::to_string(want.centimetres) + " cm");
        EXPECT_TRUE(sticker.brand.has_value());
    }
}

TEST_F(LabelLayoutTest, RefusesWhatCannotBePrinted)
{
    auto const two = makeItems(2);
    EXPECT_THAT(
        layOutQRLabels(*m_fonts, two, "huge", BrandMark::Without), FailsWithText("Неизвестный размер QR-этикеток"));
    EXPECT_THAT(layOutQRLabels(*m_fonts, two, " Mixed", BrandMark::Without),
        FailsWithText("Для листа разных размеров выберите один объект"));
    EXPECT_THAT(
        layOutQRLabels(*m_fonts, {}, "large", BrandMark::Without), FailsWithText("Не выбраны объекты для печати"));

    auto const style = labelStyle("large");
    ASSERT_TRUE(style.has_value());
    EXPECT_THAT(placeGridLabel(*m_fonts, Box { 24, 24, 120, 120 }, *style, two.front(), BrandMark::Without),
        FailsWithText("Размер QR-этикетки слишком мал"));
    // A code of exactly 48 points is still allowed: 48 + 2 * 14 of width.
    EXPECT_THAT(placeGridLabel(*m_fonts, Box { 24, 24, 76, 400 }, *style, two.front(), BrandMark::Without), IsOk());

    EXPECT_EQ(findPaper("Tabloid"), std::nullopt);
    for (auto const& [layout, paper, skip, largest] :
        { std::tuple { "standard", A4Paper, 8, "7" }, std::tuple { "standard", A4Paper, -1, "7" },
            std::tuple { "large", LetterPaper, 2, "1" }, std::tuple { "mixed", A4Paper, 1, "0" } }) {
        EXPECT_THAT(layOutQRLabels(*m_fonts, makeItems(1), layout, BrandMark::Without, { paper, skip }),
            FailsWithText(std::string("Пропустить можно от 0 до ") + largest + " этикеток"))
            << layout << " " << paper.name << " " << skip;
    }
}

// A label keeps its size on every paper; the grid takes as many as fit within the margins and is centred.
TEST_F(LabelLayoutTest, LetterPaperKeepsTheLabelSizesAndFitsTheirGridToThePage)
{
    struct Case {
        std::string_view layout;
        Paper paper;
        int columns;
        int rows;
    };
    for (auto const& [layout, paper, columns, rows] : { Case { "large", A4Paper, 2, 2 },
             Case { "standard", A4Paper, 2, 4 }, Case { "compact", A4Paper, 3, 4 }, Case { "large", LetterPaper, 2, 1 },
             Case { "standard", LetterPaper, 2, 3 }, Case { "compact", LetterPaper, 3, 3 } }) {
        SCOPED_TRACE(std::string(layout) + " on " + std::string(paper.name));
        auto const found = findQRLabelLayout(layout);
        ASSERT_TRUE(found.has_value());
        LabelGrid const onA4 = labelGrid(*found, A4Paper);
        LabelGrid const grid = labelGrid(*found, paper);
        EXPECT_EQ(grid.columns, columns);
        EXPECT_EQ(grid.rows, rows);
        EXPECT_DOUBLE_EQ(grid.cellWidth, onA4.cellWidth);
        EXPECT_DOUBLE_EQ(grid.cellHeight, onA4.cellHeight);
        double const right = grid.left + columns * grid.cellWidth + (columns - 1) * 10;
        double const bottom = grid.top + rows * grid.cellHeight + (rows - 1) * 10;
        EXPECT_NEAR(grid.left, paper.width - right, Tolerance);
        EXPECT_NEAR(grid.top, paper.height - bottom, Tolerance);
        EXPECT_GE(grid.left, 24 - Tolerance);
        EXPECT_GE(grid.top, 24 - Tolerance);
    }
    EXPECT_EQ(findPaper(" LETTER ")->width, 612);
    EXPECT_EQ(findPaper("")->height, 842);
}

// A partly used sheet: the first `skip` cells of page one stay empty, and the labels after them run on as usual.
TEST_F(LabelLayoutTest, SkippedCellsStayEmptyOnTheFirstPageOnly)
{
    auto const sheet = layOutQRLabels(*m_fonts, makeItems(5), "standard", BrandMark::Without, { A4Paper, 5 });
    ASSERT_THAT(sheet, IsOk());
    ASSERT_EQ(sheet->labels.size(), 5U);
    LabelGrid const grid = labelGrid(*findQRLabelLayout("standard"), A4Paper);
    // Cell 5 of a 2 × 4 grid is the second column of the third row.
    EXPECT_NEAR(sheet->labels[0].frame.x, grid.left + grid.cellWidth + 10, Tolerance);
    EXPECT_NEAR(sheet->labels[0].frame.y, grid.top + 2 * (grid.cellHeight + 10), Tolerance);
    EXPECT_EQ(sheet->labels[2].page, 0);
    EXPECT_EQ(sheet->labels[3].page, 1);
    EXPECT_NEAR(sheet->labels[3].frame.x, grid.left, Tolerance);
    EXPECT_NEAR(sheet->labels[3].frame.y, grid.top, Tolerance);
    EXPECT_EQ(sheet->pageCount, 2);
}

} // namespace
} // namespace trovefold::labels
