// report_test.cpp: the report's page breaks, its number and date forms and its request rules.
#include "server/reports/inventory_report.h"
#include "server/reports/report_layout.h"
#include "server/reports/report_texts.h"

#include "server/inventory/image_codecs.h"
#include "tests/unit/inventory/inventory_fixture.h"

#include <cstdlib>
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace trovefold::reports {
namespace {

// "H0 R0 R1 S0" style: a heading of section 0, rows 0 and 1, the subtotal of section 0; "h" a continued heading.
std::vector<std::string> describe(std::vector<ReportPage> const& pages)
{
    std::vector<std::string> out;
    for (auto const& page : pages) {
        std::string line;
        for (auto const& placed : page) {
            if (!line.empty())
                line += ' ';
            char const kinds[] = { 'H', 'R', 'S', 'T' };
            char kind = kinds[static_cast<int>(placed.block.kind)];
            if (placed.continued)
                kind = 'h';
            line += kind + std::to_string(placed.block.index);
        }
        out.push_back(line);
    }
    return out;
}

TEST(ReportLayoutTest, PageBreaksRepeatTheHeadingAndNeverStrandIt)
{
    using enum BlockKind;
    // Pages hold 100 points; headings 20, rows 30, subtotals and the total 10.
    struct Case {
        std::vector<FlowBlock> flow;
        std::vector<std::string> pages;
    };
    Case const cases[] = {
        { { { Heading, 0, 20 }, { Row, 0, 30 }, { Row, 1, 30 }, { Subtotal, 0, 10 }, { Total, 0, 10 } },
            { "H0 R0 R1 S0 T0" } },
        // The third row goes over: a new page that goes on with section 0 under its heading again.
        { { { Heading, 0, 20 }, { Row, 0, 30 }, { Row, 1, 30 }, { Row, 2, 30 }, { Subtotal, 0, 10 }, { Total, 0, 10 } },
            { "H0 R0 R1", "h0 R2 S0 T0" } },
        // Heading 1 would fit, its first row not: both move.
        { { { Heading, 0, 20 }, { Row, 0, 30 }, { Subtotal, 0, 10 }, { Heading, 1, 20 }, { Row, 1, 30 },
              { Subtotal, 1, 10 } },
            { "H0 R0 S0", "H1 R1 S1" } },
        // A subtotal that falls on the next page still names its section.
        { { { Heading, 0, 20 }, { Row, 0, 30 }, { Row, 1, 40 }, { Subtotal, 0, 20 } }, { "H0 R0 R1", "h0 S0" } },
        // A block taller than a page takes a page of its own instead of an endless run of empty ones.
        { { { Heading, 0, 20 }, { Row, 0, 150 }, { Subtotal, 0, 10 } }, { "H0", "h0 R0", "h0 S0" } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(describe(paginate(c.flow, 0, 100, 20)), c.pages);
}

TEST(ReportTextsTest, MoneyAndDatesByLanguage)
{
    ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
    ::tzset();
    struct Case {
        std::string_view code;
        std::string_view money;
        std::string_view date;
        std::string_view title;
    };
    // 2027-01-04 18:05 UTC
    constexpr std::int64_t When = 1'799'085'900'000;
    Case const cases[] = {
        { "ru", "1\u00A0234\u00A0567,05", "04.01.2027 18:05", "Опись имущества" },
        { "en", "1,234,567.05", "01/04/2027 6:05 PM", "Inventory report" },
        { "de", "1.234.567,05", "04.01.2027 18:05", "Inventarbericht" },
        { "fr", "1\u00A0234\u00A0567,05", "04/01/2027 18:05", "Inventaire des biens" },
        { "es", "1.234.567,05", "04/01/2027 18:05", "Inventario de bienes" },
        { "it", "1.234.567,05", "04/01/2027 18:05", "Inventario dei beni" },
        { "pt-BR", "1.234.567,05", "04/01/2027 18:05", "Inventário de bens" },
    };
    for (auto const& c : cases) {
        auto const locale = ReportLocale::find(c.code);
        ASSERT_TRUE(locale) << c.code;
        EXPECT_EQ(locale->money(123456705), c.money) << c.code;
        EXPECT_EQ(locale->dateTime(When), c.date) << c.code;
        EXPECT_EQ(locale->text(ReportText::Title), c.title) << c.code;
        for (std::size_t i = 0; i < ReportTextCount; ++i)
            EXPECT_FALSE(locale->text(static_cast<ReportText>(i)).empty()) << c.code << " " << i;
    }
    auto const ru = ReportLocale::find("ru");
    EXPECT_EQ(ru->money(0), "0,00");
    EXPECT_EQ(ru->money(99), "0,99");
    EXPECT_EQ(ru->money(9223372036854775807), "92\u00A0233\u00A0720\u00A0368\u00A0547\u00A0758,07");
    EXPECT_FALSE(ReportLocale::find("pt"));
}

TEST(ReportRequestTest, DefaultsAndRefusals)
{
    auto const defaults = readReportRequest(json::Value::newObject(), "");
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->paper.name, labels::A4Paper.name);
    EXPECT_TRUE(defaults->photos);
    EXPECT_EQ(defaults->locale.code(), "ru");
    EXPECT_TRUE(defaults->rootId.empty());

    auto const saved
        = readReportRequest(json::parse(R"({"paper":" Letter ","photos":false,"rootId":" x "})").value(), "de");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->paper.name, labels::LetterPaper.name);
    EXPECT_FALSE(saved->photos);
    EXPECT_EQ(saved->locale.code(), "de");
    EXPECT_EQ(saved->rootId, "x");

    auto const paper = readReportRequest(json::parse(R"({"paper":"a5"})").value(), "");
    ASSERT_FALSE(paper.has_value());
    EXPECT_EQ(paper.error().text(), UnknownPaperMessage);
    auto const language = readReportRequest(json::parse(R"({"language":"klingon"})").value(), "en");
    ASSERT_FALSE(language.has_value());
    EXPECT_EQ(language.error().text(), UnknownReportLanguageMessage);
}

class InventoryReportTest : public inventory::testing::InventoryFixture { };

// Thumbnails are made on several threads for a report with many photos: every item with a decodable photo gets
// exactly one image in the document, and a photo file that is not an image leaves its row without one.
TEST_F(InventoryReportTest, EveryDecodablePhotoBecomesOneThumbnail)
{
    constexpr int Items = 90;
    std::string const room = create("Склад");
    for (int i = 0; i < Items; ++i) {
        std::string const id = create("Коробка " + std::to_string(i), room, R"({"purchasePriceMinor": 100})");
        auto image = inventory::RgbaImage::blank(64 + i, 48);
        for (std::size_t p = 0; p < image.pixels.size(); p += 4) {
            image.pixels[p] = static_cast<std::uint8_t>(i * 2);
            image.pixels[p + 3] = 255;
        }
        auto const jpeg = inventory::encodeJPEG(image, 80);
        ASSERT_TRUE(jpeg.has_value());
        std::string const photo = "photo-" + std::to_string(i);
        addPhoto(id, photo, 0, false);
        ASSERT_TRUE(store().saveImage(photo, i == 0 ? std::string("not an image") : *jpeg).has_value());
    }
    auto const request = readReportRequest(json::Value::newObject(), "ru");
    ASSERT_TRUE(request.has_value());
    auto const document = inventoryReport(store(), *request, "Основное", std::chrono::system_clock::now());
    ASSERT_TRUE(document.has_value()) << document.error().text();
    std::size_t images = 0;
    for (std::size_t at = document->pdf.find("/Subtype /Image"); at != std::string::npos;
        at = document->pdf.find("/Subtype /Image", at + 1))
        ++images;
    EXPECT_EQ(images, static_cast<std::size_t>(Items - 1));
    EXPECT_GT(document->pageCount, 2);
    EXPECT_TRUE(document->fileName.starts_with("trovefold-inventory-20")) << document->fileName;
}

} // namespace
} // namespace trovefold::reports
