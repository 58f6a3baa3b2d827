// spreadsheet_test.cpp: the CSV export and import over real stores: round trip, paths, tags, the editor's rules,
// all-or-nothing refusals and another inventory program's columns.
#include "server/reports/csv_export.h"
#include "server/reports/csv_import.h"

#include <map>
#include <set>

#include "server/inventory/new_records.h"
#include "server/inventory/tags.h"
#include "server/reports/item_tree.h"
#include "tests/unit/inventory/inventory_fixture.h"

namespace trovefold::reports {
namespace {

using inventory::testing::InventoryFixture;
using inventory::testing::parseJson;
using trovefold::testing::IsOk;

class SpreadsheetTest : public InventoryFixture {
protected:
    /// A second, empty workspace to import into.
    void SetUp() override
    {
        InventoryFixture::SetUp();
        auto store = data::Store::open(m_dir.path() / "fresh", {});
        ASSERT_TRUE(store.has_value()) << store.error().text();
        m_fresh = std::move(*store);
    }

    /// Every live item of `state` as "path | name | note | quantity | price | tags".
    static std::multiset<std::string> described(data::State const& state)
    {
        auto const listing = listTree(state, "");
        EXPECT_TRUE(listing.has_value());
        std::map<std::string_view, std::vector<std::string>> tags;
        std::map<std::string_view, std::string_view> tagNames;
        for (auto const& tag : state.tags)
            tagNames[tag.get("id").text()] = tag.get("name").text();
        for (auto const& link : state.itemTags) {
            if (!boolVal(link.get("deleted")))
                tags[link.get("itemId").text()].emplace_back(tagNames[link.get("tagId").text()]);
        }
        std::multiset<std::string> out;
        for (auto const& entry : listing->entries) {
            auto& itemTags = tags[entry.id];
            std::sort(itemTags.begin(), itemTags.end());
            std::string line = entry.path + " | " + std::string(entry.item->get("name").text()) + " | "
                + std::string(entry.item->get("note").text()) + " | " + stringVal(entry.item->get("quantity")) + " | "
                + stringVal(entry.item->get("purchasePriceMinor"));
            for (auto const& tag : itemTags)
                line += " #" + tag;
            out.insert(line);
        }
        return out;
    }

    Result<ImportOutcome> importFresh(
        std::string_view csv, ImportMode mode = ImportMode::Apply, std::string_view parent = "")
    {
        return importItemsCsv(*m_fresh, "desktop-fresh", csv, parent, mode);
    }

    std::unique_ptr<data::Store> m_fresh;
};

TEST_F(SpreadsheetTest, ExportImportRoundTripKeepsTheInventory)
{
    std::string const kitchen = create("Кухня");
    std::string const shelf = create("Полка", kitchen, R"({"note": "верхняя,\nу окна"})");
    std::string const mugs = create("Кружки", shelf, R"({"purchasePriceMinor": 1250, "quantity": 6})");
    create("Полка", kitchen); // a second shelf of the same name keeps its own children
    std::string const formula = create("=SUM(A1)", kitchen, R"({"note": "-осторожно", "purchasePriceMinor": 0})");
    create("Гараж", "", R"({"note": "@home"})");
    auto const tag = inventory().createTag(parseJson(R"({"name": "Посуда"})"));
    auto const other = inventory().createTag(parseJson(R"({"name": "+важное"})"));
    ASSERT_TRUE(tag && other);
    ASSERT_THAT(inventory().setItemTags(
                    mugs, std::vector<std::string> { stringVal(tag->get("id")), stringVal(other->get("id")) }),
        IsOk());
    ASSERT_THAT(inventory().setItemTags(formula, std::vector<std::string> { stringVal(other->get("id")) }), IsOk());

    auto const csv = exportItemsCsv(*state(), "");
    ASSERT_THAT(csv, IsOk());
    EXPECT_TRUE(csv->starts_with("\xEF\xBB\xBFid,parent id,path,name,note,quantity,unit price,value,tags,"));
    EXPECT_NE(csv->find(",'=SUM(A1),'-осторожно,"), std::string::npos) << *csv;
    EXPECT_NE(csv->find(",6,12.50,75.00,'+важное; Посуда,"), std::string::npos) << *csv;

    auto const imported = importFresh(*csv);
    ASSERT_THAT(imported, IsOk());
    EXPECT_EQ(imported->errorCount, 0U);
    EXPECT_EQ(imported->rows, 6U);
    EXPECT_EQ(imported->created, 6U);
    EXPECT_EQ(imported->tags, 2U);
    EXPECT_EQ(described(*m_fresh->snapshot()), described(*state()));

    // New records: new ids, stamped by the importing device like any local change.
    for (auto const& [id, item] : m_fresh->snapshot()->items) {
        EXPECT_FALSE(state()->items.contains(id));
        EXPECT_EQ(item.get("revisionDeviceId").text(), "desktop-fresh");
        EXPECT_GT(int64Val(item.get("revisionCounter")), 0);
    }
    for (auto const& link : m_fresh->snapshot()->itemTags)
        EXPECT_EQ(link.get("revisionDeviceId").text(), "desktop-fresh");
}

TEST_F(SpreadsheetTest, AnErrorOnLineSevenChangesNothing)
{
    std::string const csv = "name;quantity;price\n"
                            "Стол;1;100\n"
                            "Стул;4;25,5\n"
                            "\"Шкаф\n"
                            "с зеркалом\";1;\n"
                            "Лампа;;\n"
                            "Ваза;0;10\n" // line 7: the quantity rule
                            "Ковёр;1;12.345.6\n";
    auto const before = m_fresh->snapshot();
    for (auto const mode : { ImportMode::DryRun, ImportMode::Apply }) {
        auto const outcome = importFresh(csv, mode);
        ASSERT_THAT(outcome, IsOk());
        EXPECT_EQ(outcome->rows, 6U);
        ASSERT_EQ(outcome->errorCount, 2U);
        EXPECT_EQ(outcome->errors[0].line, 7U);
        EXPECT_EQ(outcome->errors[0].message, data::QuantityMessage);
        EXPECT_EQ(outcome->errors[1].line, 8U);
        EXPECT_EQ(outcome->errors[1].message, data::PriceMessage);
        EXPECT_EQ(m_fresh->snapshot(), before) << "nothing may be written";
    }
}

TEST_F(SpreadsheetTest, DryRunCountsWhatAnImportWouldMake)
{
    std::string const csv = "path,name,tags\nДом / Кухня,Чайник,Кухня; кухня\nДом / Кухня,Тостер,Техника\nДом,Кот,\n";
    auto const dry = importFresh(csv, ImportMode::DryRun);
    ASSERT_THAT(dry, IsOk());
    EXPECT_EQ(dry->rows, 3U);
    EXPECT_EQ(dry->created, 5U); // three rows and the branches Дом and Кухня
    EXPECT_EQ(dry->tags, 2U);
    EXPECT_TRUE(m_fresh->snapshot()->items.empty());

    auto const applied = importFresh(csv);
    ASSERT_THAT(applied, IsOk());
    EXPECT_EQ(applied->created, dry->created);
    EXPECT_EQ(described(*m_fresh->snapshot()),
        (std::multiset<std::string> { " | Дом |  | 1 | ", "Дом | Кухня |  | 1 | ", "Дом | Кот |  | 1 | ",
            "Дом / Кухня | Чайник |  | 1 |  #Кухня", "Дом / Кухня | Тостер |  | 1 |  #Техника" }));
}

TEST_F(SpreadsheetTest, PathsReuseLiveItemsAndNeverTouchThem)
{
    std::string const home = create("Дом");
    std::string const attic = create("Чердак", home);
    std::string const trashed = create("Подвал", home);
    ASSERT_THAT(inventory().deleteItem(trashed), IsOk());
    auto const before = state();

    // A row named like the live Дом comes first: the paths still lead into the existing one.
    auto const outcome = importItemsCsv(
        store(), "desktop-test", "location,name\n,Дом\nДом/Чердак,Ёлка\nДом/Подвал,Банки\n", "", ImportMode::Apply);
    ASSERT_THAT(outcome, IsOk());
    EXPECT_EQ(outcome->created, 4U); // and a new live Подвал: the one in the Trash is not used

    auto const after = state();
    for (auto const& [id, item] : before->items)
        EXPECT_TRUE(data::recordsEqual(after->items.at(id), item)) << "changed: " << id;
    std::size_t underAttic = 0;
    for (auto const& [id, item] : after->items)
        underAttic += item.get("parentId").text() == attic ? 1 : 0;
    EXPECT_EQ(underAttic, 1U);
}

// Big files are checked and built on several threads: every row still lands under its own branch, with an id
// and a stamp of its own.
TEST_F(SpreadsheetTest, ThousandsOfRowsLandInTheirPlaces)
{
    std::string csv = "path,name,tags\n";
    constexpr int Rows = 12000;
    for (int i = 0; i < Rows; ++i)
        csv += "Склад / Коробка " + std::to_string(i % 40) + ",Вещь " + std::to_string(i)
            + (i % 3 == 0 ? ",метка\n" : ",\n");
    auto const outcome = importFresh(csv);
    ASSERT_THAT(outcome, IsOk());
    ASSERT_EQ(outcome->errorCount, 0U);
    EXPECT_EQ(outcome->created, static_cast<std::size_t>(Rows + 41));
    auto const state = m_fresh->snapshot();
    ASSERT_EQ(state->items.size(), static_cast<std::size_t>(Rows + 41));
    std::set<std::int64_t> stamps;
    std::size_t placed = 0;
    for (auto const& [id, item] : state->items) {
        stamps.insert(int64Val(item.get("revisionCounter")));
        std::string_view const name = item.get("name").text();
        if (!name.starts_with("Вещь "))
            continue;
        int const number = std::stoi(std::string(name.substr(std::string_view("Вещь ").size())));
        auto const parent = state->items.find(item.get("parentId").text());
        ASSERT_NE(parent, state->items.end()) << name;
        EXPECT_EQ(parent->second.get("name").text(), "Коробка " + std::to_string(number % 40)) << name;
        ++placed;
    }
    EXPECT_EQ(placed, static_cast<std::size_t>(Rows));
    EXPECT_EQ(stamps.size(), state->items.size()) << "every item has a stamp of its own";
    EXPECT_EQ(state->itemTags.size(), static_cast<std::size_t>(Rows / 3));
}

TEST_F(SpreadsheetTest, ImportsUnderTheChosenParent)
{
    std::string const box = create("Коробка");
    auto const outcome = importItemsCsv(store(), "desktop-test", "Name\nКабель\n", box, ImportMode::Apply);
    ASSERT_THAT(outcome, IsOk());
    EXPECT_EQ(outcome->created, 1U);
    std::size_t inBox = 0;
    for (auto const& [id, item] : state()->items)
        inBox += item.get("parentId").text() == box ? 1 : 0;
    EXPECT_EQ(inBox, 1U);

    ASSERT_THAT(inventory().deleteItem(box), IsOk());
    auto const gone = importItemsCsv(store(), "desktop-test", "Name\nКабель\n", box, ImportMode::DryRun);
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().isOrWraps(ErrorKind::NotFound));
}

TEST_F(SpreadsheetTest, AnotherProgramsColumnsAreUnderstood)
{
    // Its columns as its documentation names them: locations as "/" paths, labels separated by ";".
    std::string const csv = "HB.import_ref,HB.location,HB.name,HB.description,HB.quantity,HB.purchase_price,HB.labels,"
                            "HB.field.Colour\n"
                            "r1,Home / Office,Desk lamp,LED,2,19.99,Electronics;Office,white\n"
                            "r2,Home,Rug,,1,,,\n";
    auto const outcome = importFresh(csv);
    ASSERT_THAT(outcome, IsOk());
    EXPECT_EQ(outcome->errorCount, 0U);
    EXPECT_EQ(described(*m_fresh->snapshot()),
        (std::multiset<std::string> { " | Home |  | 1 | ", "Home | Office |  | 1 | ",
            "Home / Office | Desk lamp | LED | 2 | 1999 #Electronics #Office", "Home | Rug |  | 1 | " }));
}

TEST_F(SpreadsheetTest, FileLevelRefusals)
{
    struct Case {
        std::string csv;
        std::size_t line;
        std::string_view message;
    };
    std::string tooMany = "name\n";
    for (std::size_t i = 0; i <= MaxImportRows; ++i)
        tooMany += "x\n";
    Case const cases[] = {
        { "", 1, NoHeaderMessage },
        { "\n\n", 1, NoHeaderMessage },
        { "note,price\nx,1\n", 1, NoNameColumnMessage },
        { "name\nA\n\"B\n", 3, UnclosedQuoteMessage },
        { "name\n\xC0\xAF\n", 2, NotUtf8Message },
        { tooMany, MaxImportRows + 2, TooManyRowsMessage },
    };
    for (auto const& c : cases) {
        auto const outcome = importFresh(c.csv);
        ASSERT_THAT(outcome, IsOk());
        ASSERT_GE(outcome->errorCount, 1U) << c.csv.substr(0, 40);
        EXPECT_EQ(outcome->errors.back().line, c.line) << c.message;
        EXPECT_EQ(outcome->errors.back().message, c.message);
        EXPECT_TRUE(m_fresh->snapshot()->items.empty());
    }
}

TEST_F(SpreadsheetTest, RowsFollowTheEditorsRules)
{
    struct Case {
        std::string_view row;
        std::string_view message; // empty: accepted
    };
    std::string const longName(101, 'x');
    std::string tooManyTags;
    for (int i = 0; i < 31; ++i)
        tooManyTags += "t" + std::to_string(i) + ";";
    Case const cases[] = {
        { "\" \",1,", inventory::EnterItemNameMessage },
        { "A,1,12.5", "" },
        { "A,1,\"12,50\"", "" },
        { "A,1,-1", data::PriceMessage },
        { "A,1,12 EUR", data::PriceMessage },
        { "A,1,99999999999999999999", data::PriceMessage },
        { "A,999999999,", "" },
        { "A,1000000000,", data::QuantityMessage },
        { "A,2.5,", data::QuantityMessage },
        { "A,,", "" },
    };
    for (auto const& c : cases) {
        auto const outcome = importFresh("name,quantity,price\n" + std::string(c.row) + "\n", ImportMode::DryRun);
        ASSERT_THAT(outcome, IsOk());
        if (c.message.empty()) {
            EXPECT_EQ(outcome->errorCount, 0U) << c.row;
            continue;
        }
        ASSERT_EQ(outcome->errorCount, 1U) << c.row;
        EXPECT_EQ(outcome->errors[0].message, c.message) << c.row;
    }
    auto const named = importFresh("name\n" + longName + "\n", ImportMode::DryRun);
    ASSERT_THAT(named, IsOk());
    ASSERT_EQ(named->errorCount, 1U);
    EXPECT_EQ(named->errors[0].message, data::NameTooLongMessage);
    auto const tagged = importFresh("name,tags\nA,\"" + tooManyTags + "\"\nB,a|b\n", ImportMode::DryRun);
    ASSERT_THAT(tagged, IsOk());
    ASSERT_EQ(tagged->errorCount, 2U);
    EXPECT_EQ(tagged->errors[0].message, inventory::TooManyTagsMessage);
    EXPECT_EQ(tagged->errors[1].line, 3U);
}

TEST(SpreadsheetRulesTest, PricesAndHeaders)
{
    struct Price {
        std::string_view text;
        std::optional<std::int64_t> minor;
    };
    Price const prices[] = { { "", std::nullopt }, { " 12 ", 1200 }, { "12.5", 1250 }, { "12,50", 1250 },
        { "0.005", 1 }, { "0.004", 0 }, { "12.", 1200 }, { "92233720368547758.07", 9223372036854775807 } };
    for (auto const& p : prices) {
        auto const minor = priceFromText(p.text);
        ASSERT_TRUE(minor.has_value()) << p.text;
        EXPECT_EQ(*minor, p.minor) << p.text;
    }
    for (std::string_view bad : { ".5", "1.2.3", "92233720368547758.08", "1e3", "１２" })
        EXPECT_FALSE(priceFromText(bad).has_value()) << bad;

    EXPECT_EQ(importColumn(" Unit_Price "), ImportColumn::UnitPrice);
    EXPECT_EQ(importColumn("НАЗВАНИЕ"), ImportColumn::Name);
    EXPECT_EQ(importColumn("HB.purchase_price"), ImportColumn::UnitPrice);
    EXPECT_EQ(importColumn("value"), std::nullopt);
    EXPECT_EQ(pathNames("AC/DC / Live"), (std::vector<std::string> { "AC/DC", "Live" }));
    EXPECT_EQ(pathNames("Home/Office//Desk "), (std::vector<std::string> { "Home", "Office", "Desk" }));
}

} // namespace
} // namespace trovefold::reports
