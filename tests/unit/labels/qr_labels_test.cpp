// qr_labels_test.cpp: item selection, the request rules and the printed PDF read back with poppler and zbar.
#include "server/labels/qr_labels.h"

#include "label_tools.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/data/store.h"
#include "server/labels/qr_code.h"
#include "server/labels/qr_label_request.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

namespace trovefold::labels {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;
using trovefold::testing::TempDir;

void addItem(
    data::State& state, std::string const& id, std::string const& name, bool deleted = false, bool purged = false)
{
    json::Object item;
    item.set("id", json::Value(id));
    item.set("name", json::Value(name));
    item.set("note", json::Value("заметка " + name));
    item.set("quantity", json::Value::integer(1));
    item.set("deleted", json::Value(deleted));
    item.set("purged", json::Value(purged));
    state.items.emplace(id, json::Value(std::move(item)));
}

std::vector<std::string> idsOf(std::vector<json::Value> const& items)
{
    std::vector<std::string> ids;
    for (auto const& item : items)
        ids.push_back(stringVal(item.get("id")));
    return ids;
}

// A dark, busy mark: the worst case for the code it covers.
std::string brandPng()
{
    GreyImage image { 48, 48, {} };
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x)
            image.pixels.push_back(((x / 6 + y / 6) % 2 == 0) ? 20 : 160);
    }
    auto png = encodeGreyPNG(image);
    EXPECT_THAT(png, IsOk());
    return png ? *png : std::string();
}

TEST(QRLabelItemsTest, EqualNamesIgnoringCaseSortById)
{
    for (auto const& [idOfUpper, expected] : { std::pair { "1", std::vector<std::string> { "A", "a", "b" } },
             std::pair { "3", std::vector<std::string> { "a", "A", "b" } } }) {
        data::State state;
        addItem(state, "0", "b");
        addItem(state, idOfUpper, "A");
        addItem(state, "2", "a");

        std::vector<std::string> names;
        for (auto const& item : printableQRItems(state))
            names.push_back(stringVal(item.get("name")));
        EXPECT_EQ(names, expected) << "A has id " << idOfUpper;

        std::vector<std::string> const ids { "0", "2", idOfUpper };
        auto const selected = selectedQRItems(ids, state);
        ASSERT_THAT(selected, IsOk());
        names.clear();
        for (auto const& item : *selected)
            names.push_back(stringVal(item.get("name")));
        EXPECT_EQ(names, expected);
    }
}

TEST(QRLabelItemsTest, PrintableItemsLeaveOutDeletedAndPurgedAndCarryOnlyIdNameNote)
{
    data::State state;
    addItem(state, "live", "Полка");
    addItem(state, "trash", "Коробка", true, false);
    addItem(state, "gone", "Ящик", false, true);

    auto const printable = printableQRItems(state);
    ASSERT_EQ(printable.size(), 1U);
    EXPECT_EQ(json::toCompact(printable.front()), R"({"id":"live","name":"Полка","note":"заметка Полка"})");
}

TEST(QRLabelItemsTest, SelectionSkipsBlankRepeatedUnknownAndUnprintableIds)
{
    data::State state;
    addItem(state, "b-id", "Банка");
    addItem(state, "a-id", "Ведро");
    addItem(state, "trash", "Коробка", true, false);
    addItem(state, "gone", "Ящик", false, true);

    std::vector<std::string> const ids { " a-id ", "", "a-id", "nope", "trash", "gone", "b-id", "  " };
    auto const selected = selectedQRItems(ids, state);
    ASSERT_THAT(selected, IsOk());
    EXPECT_THAT(idsOf(*selected), ElementsAre("b-id", "a-id"));
    EXPECT_EQ(int64Val(selected->front().get("quantity")), 1) << "the full record";

    std::vector<std::string> const nothingPrintable { "trash", "gone", "nope", " " };
    EXPECT_THAT(selectedQRItems(nothingPrintable, state), FailsWithText("Не выбраны объекты для печати"));
}

class QRLabelsRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto state = std::make_shared<data::State>();
        addItem(*state, "id-1", "Полка");
        addItem(*state, "id-2", "Ящик");
        m_state = std::move(state);
    }

    Result<QRLabelsDocument> request(json::Value const& body)
    {
        return qrLabelsDocument(
            body,
            [this] {
                ++m_snapshots;
                return m_state;
            },
            {}, m_now);
    }

    static json::Value body(json::Value ids, std::string_view layout)
    {
        json::Object object;
        object.set("ids", std::move(ids));
        object.set("layout", json::Value(layout));
        return json::Value(std::move(object));
    }

    static json::Value idList(std::size_t count)
    {
        json::Array ids;
        for (std::size_t index = 0; index < count; ++index)
            ids.emplace_back("unknown-" + std::to_string(index));
        return json::Value(std::move(ids));
    }

    std::shared_ptr<data::State const> m_state;
    int m_snapshots = 0;
    // Noon UTC, so the local date is 15 December in every time zone from UTC-11 to UTC+11.
    std::chrono::system_clock::time_point m_now
        = std::chrono::sys_days { std::chrono::year { 2026 } / 12 / 15 } + std::chrono::hours { 12 };
};

TEST_F(QRLabelsRequestTest, IdsMustBeAListOfAtMostTenThousandCheckedBeforeAnyLookup)
{
    EXPECT_THAT(request(body(json::Value("id-1"), "large")), FailsWithText("ids должно быть массивом"));
    EXPECT_THAT(request(json::Value::newObject()), FailsWithText("ids должно быть массивом"));
    EXPECT_THAT(request(body(idList(10001), "large")),
        FailsWithText("За один раз можно экспортировать не более 10000 этикеток"));
    EXPECT_EQ(m_snapshots, 0);

    // 10,000 passes the limit and reaches the lookup, which finds none of these ids.
    EXPECT_THAT(request(body(idList(10000), "large")), FailsWithText("Не выбраны объекты для печати"));
    EXPECT_EQ(m_snapshots, 1);
}

TEST_F(QRLabelsRequestTest, LayoutErrorsReachTheCaller)
{
    json::Array both { json::Value("id-1"), json::Value("id-2") };
    EXPECT_THAT(request(body(json::Value(both), "poster")), FailsWithText("Неизвестный размер QR-этикеток"));
    EXPECT_THAT(
        request(body(json::Value(both), "mixed")), FailsWithText("Для листа разных размеров выберите один объект"));

    // The paper and the first free cell are checked before any item is looked up.
    int const snapshotsBefore = m_snapshots;
    auto const with = [&](std::string_view key, json::Value value) {
        json::Value sheet = body(json::Value(both), "standard");
        sheet.set(key, std::move(value));
        return request(sheet);
    };
    EXPECT_THAT(with("paper", json::Value("A3")), FailsWithText("Неизвестный формат бумаги"));
    EXPECT_THAT(with("paper", json::Value::integer(4)), FailsWithText("Неизвестный формат бумаги"));
    for (json::Value skip :
        { json::Value::integer(8), json::Value::integer(-1), json::Value("2"), json::Value::numberText("2.5") })
        EXPECT_THAT(with("skip", skip), FailsWithText("Пропустить можно от 0 до 7 этикеток")) << json::toCompact(skip);
    EXPECT_EQ(m_snapshots, snapshotsBefore);
}

TEST_F(QRLabelsRequestTest, AnswersAPdfNamedWithTheLocalDate)
{
    json::Array ids { json::Value("id-2"), json::Value::integer(7), json::Value("id-1") };
    auto const document = request(body(json::Value(ids), " Standard "));
    ASSERT_THAT(document, IsOk());
    EXPECT_THAT(document->pdf, StartsWith("%PDF-"));
    EXPECT_EQ(document->fileName, "Trovefold-QR-2026-12-15.pdf");
    EXPECT_THAT(qrLabelsFileName(std::chrono::system_clock::now()),
        ::testing::MatchesRegex(R"(Trovefold-QR-[0-9]{4}-[0-9]{2}-[0-9]{2}\.pdf)"));
}

TEST(QRLabelsPdfTest, BrandBytesThePdfWriterCannotReadFailTheDocument)
{
    data::State state;
    addItem(state, "id-1", "Полка");
    auto const items = printableQRItems(state);
    auto const result = generateQRLabelsPDF(items, "large", "not a PNG at all");
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().text(), HasSubstr("brand"));
    EXPECT_THAT(generateQRLabelsPDF(items, "large", ""), IsOk()) << "no brand bytes: labels without the mark";
}

// Requests run on their own threads and share the process-wide fonts; documents made side by side must not
// disturb each other.
TEST(QRLabelsPdfTest, DocumentsCanBeMadeOnSeveralThreadsAtOnce)
{
    data::State state;
    for (int index = 0; index < 6; ++index)
        addItem(state, newId(), "Ящик " + std::to_string(index));
    auto const items = printableQRItems(state);
    auto const reference = generateQRLabelsPDF(items, "compact", "");
    ASSERT_THAT(reference, IsOk());

    std::vector<Result<std::string>> results(4, fail("not run"));
    {
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&result, &items] { result = generateQRLabelsPDF(items, "compact", ""); });
    }
    for (auto const& result : results) {
        ASSERT_THAT(result, IsOk());
        // Same size as a document made alone; only the creation date may differ.
        EXPECT_EQ(result->size(), reference->size());
    }
}

class PrintedLabelsTest : public ::testing::Test {
protected:
    std::vector<json::Value> makeItems(int count, std::string const& name = "Коробка")
    {
        data::State state;
        // Fixed ids: the scan of a whole page with many codes depends on the exact modules, so random ids made
        // the outcome vary from run to run.
        for (int index = 0; index < count; ++index) {
            char id[37];
            std::snprintf(id, sizeof id, "5f0c1e2a-7b3d-4c8e-9a6f-%012d", index + 1);
            addItem(state, id, name + " " + std::to_string(index));
        }
        return printableQRItems(state);
    }

    TempDir m_folder;
};

// Every printed code must scan at print resolution, with the brand mark over its centre, on every layout.
TEST_F(PrintedLabelsTest, EveryCodeOnEveryLayoutScansAsItsItemLink)
{
    std::string const brand = brandPng();
    struct Case {
        std::string_view layout;
        int items;
        int pages;
        int codesPerItem;
    };
    for (auto const& [layout, itemCount, pageCount, codesPerItem] : { Case { "large", 5, 2, 1 },
             Case { "standard", 9, 2, 1 }, Case { "compact", 13, 2, 1 }, Case { "mixed", 1, 1, 5 } }) {
        SCOPED_TRACE(layout);
        auto const items = makeItems(itemCount);
        auto const pdf = generateQRLabelsPDF(items, layout, brand);
        ASSERT_THAT(pdf, IsOk());

        TempDir folder;
        auto const pages = trovefold::testing::renderPages(*pdf, folder.path(), 300);
        EXPECT_EQ(static_cast<int>(pages.size()), pageCount);
        std::vector<std::string> scanned;
        for (auto const& page : pages) {
            auto const codes = trovefold::testing::scanQRCodes(page);
            scanned.insert(scanned.end(), codes.begin(), codes.end());
        }
        std::vector<std::string> expected;
        for (auto const& item : items) {
            for (int copy = 0; copy < codesPerItem; ++copy)
                expected.push_back("trovefold://item/" + stringVal(item.get("id")));
        }
        EXPECT_THAT(scanned, UnorderedElementsAreArray(expected));
    }
}

// A US Letter sheet started at label 5: the exact page size, every code scans, and the first page holds four fewer.
TEST_F(PrintedLabelsTest, LetterSheetStartedAtALaterLabelHasTheRightPageAndEveryCodeScans)
{
    auto const items = makeItems(7);
    auto const pdf = generateQRLabelsPDF(items, "compact", brandPng(), { LetterPaper, 4 });
    ASSERT_THAT(pdf, IsOk());
    auto const path = m_folder / "letter.pdf";
    trovefold::testing::writeTextFile(path, *pdf);
    EXPECT_THAT(trovefold::testing::runTool({ "pdfinfo", path.string() }).output, HasSubstr("612 x 792 pts (letter)"));

    auto const pages = trovefold::testing::renderPages(*pdf, m_folder.path(), 300);
    ASSERT_EQ(pages.size(), 2U); // 3 × 3 on Letter: five labels after the four skipped cells, then two
    std::vector<std::string> scanned;
    std::vector<std::size_t> perPage;
    for (auto const& page : pages) {
        auto const codes = trovefold::testing::scanQRCodes(page);
        perPage.push_back(codes.size());
        scanned.insert(scanned.end(), codes.begin(), codes.end());
    }
    EXPECT_THAT(perPage, ::testing::ElementsAre(5U, 2U));
    std::vector<std::string> expected;
    for (auto const& item : items)
        expected.push_back("trovefold://item/" + stringVal(item.get("id")));
    EXPECT_THAT(scanned, UnorderedElementsAreArray(expected));
}

TEST_F(PrintedLabelsTest, PdfIsA4WithBothFacesEmbeddedAsSubsetsAndSearchableText)
{
    auto const items = makeItems(1, "Ящик αβγ");
    auto const pdf = generateQRLabelsPDF(items, "mixed", brandPng());
    ASSERT_THAT(pdf, IsOk());
    auto const path = m_folder / "mixed.pdf";
    trovefold::testing::writeTextFile(path, *pdf);

    auto const info = trovefold::testing::runTool({ "pdfinfo", path.string() });
    EXPECT_THAT(info.output, HasSubstr("595 x 842 pts (A4)"));
    EXPECT_THAT(info.output, ::testing::ContainsRegex("Pages: +1\n"));

    // pdffonts lists name, type, encoding, then "emb sub uni" as yes/no. cairo may split a face into a simple
    // subset for Latin-1 and a CID subset for the rest; every part must be an embedded subset with a Unicode map.
    auto const fonts = trovefold::testing::runTool({ "pdffonts", path.string() });
    std::set<std::string> faces;
    std::istringstream lines(fonts.output);
    for (std::string line; std::getline(lines, line);) {
        auto const plus = line.find('+');
        if (plus != 6 || line.find("DejaVuSans") == std::string::npos)
            continue;
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            fields.push_back(word);
        ASSERT_GE(fields.size(), 7U) << line;
        faces.insert(fields.front().substr(plus + 1));
        // The last five fields are "emb sub uni" and the object number and generation.
        std::size_t const last = fields.size();
        EXPECT_EQ(fields[last - 5], "yes") << "embedded: " << line;
        EXPECT_EQ(fields[last - 4], "yes") << "subset: " << line;
        EXPECT_EQ(fields[last - 3], "yes") << "Unicode map: " << line;
    }
    EXPECT_THAT(faces, ElementsAre("DejaVuSans", "DejaVuSans-Bold")) << fonts.output;
    EXPECT_THAT(fonts.output, HasSubstr("CID TrueType")) << "Cyrillic and Greek need the Unicode font";

    auto const text = trovefold::testing::runTool({ "pdftotext", "-enc", "UTF-8", path.string(), "-" });
    std::string const id = stringVal(items.front().get("id"));
    EXPECT_THAT(text.output, HasSubstr("Trovefold Pro"));
    EXPECT_THAT(text.output, HasSubstr("Ящик αβγ 0"));
    EXPECT_THAT(text.output, HasSubstr("2 × 2 cm"));
    EXPECT_THAT(text.output, HasSubstr("6 × 6 cm"));
    std::string upper = id.substr(0, 12);
    std::transform(
        upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_THAT(text.output, HasSubstr("TF · " + upper));
}

// The 2 cm code must print 2 cm wide: measure its dark modules on a rendered page.
TEST_F(PrintedLabelsTest, TwoCentimetreCodePrintsTwoCentimetresWide)
{
    auto const items = makeItems(1);
    auto const pdf = generateQRLabelsPDF(items, "mixed", "");
    ASSERT_THAT(pdf, IsOk());
    constexpr int Dpi = 254; // 100 pixels per centimetre
    auto const page = trovefold::testing::renderFirstPageGrey(*pdf, m_folder.path(), Dpi);
    ASSERT_GT(page.width, 0);

    auto const toPixels = [](double points) { return static_cast<int>(points * Dpi / 72.0); };
    // Inside the first sticker's frame, between the name above and the code line below the code.
    int const left = toPixels(30);
    int const right = toPixels(278);
    int const top = toPixels(24 + 38);
    int const bottom = toPixels(24 + 38 + 56.69);
    int minX = page.width;
    int maxX = -1;
    int minY = page.height;
    int maxY = -1;
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            if (page.at(x, y) < 128) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    // The image is 43 modules (41 of code and a one-module margin) over 2 cm, so its dark part spans 41/43 of it.
    double const darkSpan = 200.0 * 41.0 / 43.0;
    EXPECT_NEAR(maxX - minX + 1, darkSpan, 2.0);
    EXPECT_NEAR(maxY - minY + 1, darkSpan, 2.0);
    EXPECT_NEAR((minX + maxX + 1) / 2.0, (24 + 130) * Dpi / 72.0, 2.0) << "centred in the sticker";
    EXPECT_NEAR(minY, (24 + 38 + 56.69 / 43) * Dpi / 72.0, 2.0);
}

} // namespace
} // namespace trovefold::labels
